#pragma once
// NativeModule: a native object the script calls by name (qv.modules.NAME). A module
// lists its methods (each takes the call's one argument: a dictionary, or null when the
// script passed nothing), may hand over constants once at start, and, as an event
// module, declares the event names it sends. The runtime keeps one instance of each
// module for its whole life and runs its methods one at a time on a serial queue of the
// module's own; a method that touches views moves that work to the main queue itself.
//
// Thread: methods run on methodQueue(); sendEventWithName from any thread. Created by
// the runtime at its start from the owner's ModuleList (on the main thread when the
// list says so, otherwise on its own queue) and owned by it; destroyed on the main thread
// (ModuleList::add), after the last call under way on its queue returns.

#include "platform/foundation/Value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct JSContext;

namespace foundation {
class DispatchQueue;
}

namespace script::internal {
void makeModules(JSContext* cx);
}

namespace script {

class EventChannel;

class NativeModule : public std::enable_shared_from_this<NativeModule> {
public:
    using Method = std::function<void(const foundation::Value& argument)>;

    virtual ~NativeModule();
    virtual std::string className() const = 0;
    // The name the script sees; empty means the class name.
    virtual std::string moduleName() const { return {}; }
    virtual foundation::Dictionary constantsToExport() { return {}; }
    virtual std::vector<std::string> supportedEvents() const { return {}; }
    virtual std::vector<std::pair<std::string, Method>> methods() = 0;
    // The fields of a method's argument that name something (keys, paths, addresses): a
    // text with a NUL character in one of them is refused with a TypeError at the call.
    virtual std::vector<std::string> nameFields(const std::string& method) const {
        (void)method;
        return {};
    }

    std::string scriptName() const;
    // This module as its own type, weakly: work that may outlive the module (posted to
    // another queue) locks it, which keeps the module alive through the call.
    template <class Self> std::weak_ptr<Self> weakSelf() {
        return std::static_pointer_cast<Self>(shared_from_this());
    }
    // Sends an event to the script's listeners; dropped, with a warning, while there are
    // none (or the name was not declared).
    void sendEventWithName(const std::string& name, const foundation::Dictionary& body);
    // Whether the script listens to any of this module's events (an event sent now would
    // be heard).
    bool hasListeners() const;
    const std::shared_ptr<foundation::DispatchQueue>& methodQueue() const { return m_queue; }

private:
    friend void internal::makeModules(JSContext* cx);
    std::shared_ptr<EventChannel> m_channel;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
};

// Where a module's events go: the runtime that made it, and how many listeners the
// script has on the module.
class EventChannel {
public:
    std::atomic<int> listeners{0};
    std::function<void(std::string module, std::string event, foundation::Dictionary body)> deliver;
};

} // namespace script
