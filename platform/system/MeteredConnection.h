#pragma once
// MeteredConnection: whether NetworkManager says this machine's connection is metered (its
// Metered property: yes or guessed yes), told at the start and at every change. It talks
// to NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket);
// where there is no system bus or no NetworkManager it tells nothing, and nothing changes.
//
// Thread: watch() from any thread; the handler runs on the watcher's bus thread. Owned by
// shared_ptr; the watching ends with the last owner.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sys {

class SessionBus;

class MeteredConnection {
public:
    using Handler = std::function<void(bool metered)>;
    // None (after a line in the debug log) without a bus to watch on.
    static std::shared_ptr<MeteredConnection> watch(Handler handler, const std::string& busAddress = {});
    ~MeteredConnection();
    MeteredConnection(const MeteredConnection&) = delete;
    MeteredConnection& operator=(const MeteredConnection&) = delete;

    // NetworkManager's NMMetered: 1 yes and 3 guessed yes are metered; 0 unknown, 2 no and
    // 4 guessed no are not.
    static bool isMetered(std::uint32_t value) { return value == 1 || value == 3; }

    struct State; // what the bus callbacks share (MeteredConnection.cpp)

private:
    MeteredConnection() = default;
    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<State> m_state;
};

} // namespace sys
