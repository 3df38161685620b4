#pragma once
// InstanceService: one application per home on the desktop. The run that has a home
// answers on the session bus under that home's name (nameFor()) with Open(addresses):
// what a later start on the same home was given reaches `open` on the main queue (an
// empty list: only come to the front). handOver() is that later start's side.
//
// Thread: create() and handOver() from the main thread; the bus's work on the bus thread.
// Owned by the application's desktop services; the name is let go with the last owner.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sys {

class SessionBus;

class InstanceService {
public:
    using Open = std::function<void(const std::vector<std::string>& addresses)>;
    // The bus name of the run on `home` (a folder's path): one per home.
    static std::string nameFor(const std::string& home);
    static std::shared_ptr<InstanceService> create(std::shared_ptr<SessionBus> bus, std::string name,
                                                   Open open);
    // Gives `addresses` to the run answering under `name` on the session bus; false when no
    // session bus or no such run answers within a few seconds (one that is starting is
    // waited for).
    static bool handOver(const std::string& name, const std::vector<std::string>& addresses);
    ~InstanceService();
    InstanceService(const InstanceService&) = delete;
    InstanceService& operator=(const InstanceService&) = delete;

    struct Export; // the registration on the bus (InstanceService.cpp)

private:
    InstanceService() = default;
    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<Export> m_export;
};

} // namespace sys
