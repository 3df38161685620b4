#pragma once
// ApplicationDelegate: what the application tells its delegate over its life. The shell's
// delegate implements it; every call comes on the main thread.

#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {

class Application;
class Window;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;

    virtual bool didFinishLaunching(Application&, const foundation::Dictionary& options) {
        (void)options;
        return true;
    }
    virtual void didEnterBackground(Application&) {}
    virtual void willTerminate(Application&) {}
    // The completion takes a fetch result (0 new data, 1 no data, 2 failed).
    virtual void performFetch(Application&, std::function<void(int)> completion) { completion(1); }
    virtual void handleEventsForBackgroundURLSession(Application&, const std::string& identifier,
                                                     std::function<void()> completionHandler) {
        (void)identifier;
        (void)completionHandler;
    }
    // The handler kept by handleEventsForBackgroundURLSession, empty when none is pending.
    virtual std::function<void()> backgroundSessionCompletionHandler() const { return {}; }
    virtual void setBackgroundSessionCompletionHandler(std::function<void()> handler) { (void)handler; }

    virtual std::shared_ptr<Window> window() const { return nullptr; }
};

} // namespace ui
