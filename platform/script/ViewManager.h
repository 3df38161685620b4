#pragma once
// ViewManager: a native view component. The script creates elements of its type
// (qv.ui.create("RNPlayerView", …), the manager's class name less a trailing "Manager");
// the manager makes one native view per element and declares the element's properties
// with a type each. The runtime converts what the script sets: an integer from a number
// (truncated) or a numeric text, a dictionary from a plain object, a bubbling event from
// a function (the view gets a block that delivers one dictionary to it).
//
// Thread: main thread only. One manager per runtime, owned by it.

#include "platform/foundation/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class View;
}

namespace script {

class ViewManager {
public:
    enum class PropType { Dictionary, Integer, BubblingEvent };
    using EventBlock = std::function<void(const foundation::Dictionary& body)>;
    struct Property {
        std::string name;
        PropType type = PropType::Dictionary;
        // Dictionary and Integer properties: the converted value (null when the script
        // sets null or undefined).
        std::function<void(ui::View&, const foundation::Value&)> setValue;
        // Bubbling events: the block, or an empty one when the script removes its handler.
        std::function<void(ui::View&, EventBlock)> setEvent;
    };

    virtual ~ViewManager() = default;
    virtual std::string className() const = 0;
    virtual std::shared_ptr<ui::View> view() = 0;
    virtual std::vector<Property> properties() = 0;
    // The element of this view left the screen for good (removed and not put back in the
    // same script turn): the component ends what it runs (playback, saving where it was).
    // Called once per view.
    virtual void viewEnded(ui::View& view) { (void)view; }

    std::string componentName() const;
};

} // namespace script
