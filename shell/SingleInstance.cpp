/*
 * Decides whether this start may use the state folder. An exclusive lock on a file there marks the
 * first run; a later start tries to hand its address to that run over the bus. The lock lasts as
 * long as the descriptor given back in held, so the caller keeps it open for the whole run.
 */
#include "shell/SingleInstance.h"

#include "platform/foundation/Language.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/system/InstanceService.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>

// Derived from the state folder, as the lock's path is, so a later start can find the lock's
// holder by name.
std::string SingleInstance::busName() {
    return sys::InstanceService::nameFor(foundation::Paths::stateDirectory());
}

SingleInstance::Outcome SingleInstance::claim(const std::string& address, bool newInstance,
                                              foundation::FileDescriptor& held) {
    const std::string dir = foundation::Paths::stateDirectory();
    foundation::Paths::ensurePrivateDirectory(dir);
    const std::string path = dir + "/qvplayer.lock";
    // O_CLOEXEC keeps the descriptor out of programs started with exec, which could otherwise hold
    // the lock after this run has ended.
    foundation::FileDescriptor lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) { // nothing can tell: go on as the only one
        foundation::log(foundation::LogLevel::Warn, "qvplayer: cannot open ", path,
                        "; not checking for another run");
        return Outcome::First;
    }
    // LOCK_NB answers at once instead of waiting for the other run. The kernel drops the lock when
    // its holder ends, even by a crash, so a leftover file blocks nobody.
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
        held = std::move(lock);
        return Outcome::First;
    }
    // An empty address goes as an empty list; one empty string would be an address to open.
    if (!newInstance &&
        sys::InstanceService::handOver(busName(), address.empty() ? std::vector<std::string>{}
                                                                  : std::vector<std::string>{address})) {
        foundation::log(foundation::LogLevel::Info, "qvplayer: handed over to the run on this home");
        return Outcome::HandedOver;
    }
    const std::string home = foundation::Paths::home().empty() ? dir : foundation::Paths::home();
    std::fprintf(
        stderr, "%s\n",
        foundation::fill(foundation::tr("qvplayer: another qvplayer is running with this home ({home}); "
                                        "start this one with --home DIR for a separate one"),
                         {{"home", home}})
            .c_str());
    return Outcome::Refused;
}
