/*
 * Gives native modules their script name and their way to send events, and view managers their
 * component name. An event passes three checks in order, that its name is declared, that a runtime
 * is attached and that the script listens; failing one drops it with a warning of its own.
 */
#include "platform/script/NativeModule.h"

#include "platform/foundation/Log.h"
#include "platform/script/ViewManager.h"

#include <algorithm>

namespace script {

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
        foundation::log(foundation::LogLevel::Warn, scriptName(), " sent \"", name,
                        "\" with no runtime; dropped");
        return;
    }
    if (channel->listeners.load() <= 0) {
        foundation::log(foundation::LogLevel::Warn, "Sending \"", name, "\" of ", scriptName(),
                        " with no listeners registered; dropped");
        return;
    }
    channel->deliver(scriptName(), name, body);
}

bool NativeModule::hasListeners() const {
    auto channel = m_channel;
    return channel && channel->deliver && channel->listeners.load() > 0;
}

// "MapManager" gives "Map", and a class without the suffix keeps its whole name. A class called
// just "Manager" also keeps it, since the name must be longer than the suffix; otherwise the
// result would be empty.
std::string ViewManager::componentName() const {
    std::string name = className();
    static const std::string suffix = "Manager";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.erase(name.size() - suffix.size());
    return name;
}

} // namespace script
