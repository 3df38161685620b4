#pragma once
// Responder: an object that touches can reach. A touch goes to the view it began on;
// what a view does not handle passes along nextResponder(): a controller's root view
// hands it to its controller, any other view to its superview.
//
// Thread: main thread only.

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Geometry.h"

#include <memory>

namespace ui {

class View;

struct Touch {
    Point locationInWindow;
    int tapCount = 1;
    std::weak_ptr<View> view; // the view the touch began on
    Point locationIn(const View* view) const;
};

class Responder : public std::enable_shared_from_this<Responder> {
public:
    // Views and controllers are made and destroyed on the main thread only: one released
    // on another thread would tear down timers and animations under the main loop.
    virtual ~Responder() { foundation::RunLoop::assertOnMainThread("destroying a view or controller"); }
    virtual Responder* nextResponder() const = 0;

    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);
    virtual void touchesCancelled(const Touch& touch);

protected:
    Responder() { foundation::RunLoop::assertOnMainThread("making a view or controller"); }
};

} // namespace ui
