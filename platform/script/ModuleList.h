#pragma once
// ModuleList: the native modules and view components a script runtime makes, named by
// the runtime's owner in one place (the application's delegate, a test, a benchmark).
// Each entry has the name it is known by, a factory, and, for a module, whether it must
// be set up on the main queue (it touches views or main-thread state while it is made
// or asked for its constants); the rest are set up on their own queue.
//
// Thread: plain values; the runtime reads them on the main thread when it starts.

#include "platform/foundation/ReleaseOnMainThread.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace script {

class NativeModule;
class ViewManager;

enum class SetUp { OwnQueue, MainQueue };

struct ModuleEntry {
    std::string name;
    std::function<std::shared_ptr<NativeModule>()> make;
    SetUp setUp = SetUp::OwnQueue;
};

struct ViewManagerEntry {
    std::string name;
    std::function<std::shared_ptr<ViewManager>()> make;
};

struct ModuleList {
    std::vector<ModuleEntry> modules;
    std::vector<ViewManagerEntry> viewManagers;

    // A module is destroyed on the main thread, whichever thread lets go of it last (a call
    // on its queue may hold it past the runtime's end).
    template <class Module> ModuleList& add(std::string name, SetUp setUp = SetUp::OwnQueue) {
        modules.push_back(
            {std::move(name),
             [] { return std::shared_ptr<Module>(new Module(), foundation::ReleaseOnMainThread()); }, setUp});
        return *this;
    }
    template <class Manager> ModuleList& addViewManager(std::string name) {
        viewManagers.push_back({std::move(name), [] { return std::make_shared<Manager>(); }});
        return *this;
    }
    ModuleList& append(const ModuleList& other) {
        modules.insert(modules.end(), other.modules.begin(), other.modules.end());
        viewManagers.insert(viewManagers.end(), other.viewManagers.begin(), other.viewManagers.end());
        return *this;
    }
};

} // namespace script
