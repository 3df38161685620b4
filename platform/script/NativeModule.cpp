#include "platform/script/NativeModule.h"

#include "platform/foundation/Log.h"
#include "platform/script/ViewManager.h"

#include <algorithm>
#include <mutex>

namespace script {

namespace {

// All the following are protected by registryLock().
std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}
std::vector<std::pair<std::string, ModuleRegistry::ModuleFactory>>& moduleList() {
    static std::vector<std::pair<std::string, ModuleRegistry::ModuleFactory>> list;
    return list;
}
std::vector<std::pair<std::string, ModuleRegistry::ViewManagerFactory>>& managerList() {
    static std::vector<std::pair<std::string, ModuleRegistry::ViewManagerFactory>> list;
    return list;
}

} // namespace

NativeModule::~NativeModule() = default;

std::string NativeModule::scriptName() const {
    std::string name = moduleName();
    return name.empty() ? className() : name;
}

void NativeModule::sendEventWithName(const std::string& name, const foundation::Dictionary& body) {
    const auto events = supportedEvents();
    if (std::find(events.begin(), events.end(), name) == events.end()) {
        foundation::log(foundation::LogLevel::Warn, scriptName(), " sent \"", name,
                        "\", which it does not declare; dropped");
        return;
    }
    auto channel = m_channel;
    if (!channel || !channel->deliver) {
        foundation::log(foundation::LogLevel::Warn, scriptName(), " sent \"", name, "\" with no runtime; dropped");
        return;
    }
    if (channel->listeners.load() <= 0) {
        foundation::log(foundation::LogLevel::Warn, "Sending \"", name, "\" of ", scriptName(),
                        " with no listeners registered; dropped");
        return;
    }
    channel->deliver(scriptName(), name, body);
}

std::string ViewManager::componentName() const {
    std::string name = className();
    static const std::string suffix = "Manager";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return name;
}

bool ModuleRegistry::registerModule(std::string className, ModuleFactory factory) {
    std::lock_guard guard(registryLock());
    moduleList().emplace_back(std::move(className), std::move(factory));
    return true;
}

bool ModuleRegistry::registerViewManager(std::string className, ViewManagerFactory factory) {
    std::lock_guard guard(registryLock());
    managerList().emplace_back(std::move(className), std::move(factory));
    return true;
}

std::vector<std::pair<std::string, ModuleRegistry::ModuleFactory>> ModuleRegistry::modules() {
    std::lock_guard guard(registryLock());
    return moduleList();
}

std::vector<std::pair<std::string, ModuleRegistry::ViewManagerFactory>> ModuleRegistry::viewManagers() {
    std::lock_guard guard(registryLock());
    return managerList();
}

} // namespace script
