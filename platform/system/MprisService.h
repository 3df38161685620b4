#pragma once
// MprisService: the application as a media player on the desktop's session bus (MPRIS
// 2.2): it owns "org.mpris.MediaPlayer2.<name>" and exports the root and Player
// interfaces at /org/mpris/MediaPlayer2, so that media keys, the now-playing panel and
// playerctl see and steer the player in front. It tells what update() gave it (and
// PropertiesChanged / Seeked as it changes) and hands every request to `commands` on
// the main queue; the player's own news then comes back through update().
//
// Thread: create() and update() from the main thread; the bus's callbacks on the bus
// thread, where the status it tells is kept. Owned by the application's desktop
// services; the name is let go when the last owner does.

#include "platform/system/MediaStatus.h"

#include <functional>
#include <memory>
#include <string>

namespace sys {

class SessionBus;

class MprisService : public std::enable_shared_from_this<MprisService> {
public:
    struct Identity {
        std::string busName = "qvplayer";      // after "org.mpris.MediaPlayer2."
        std::string identity = "qvplayer";     // what the panel calls the player
        std::string desktopEntry = "qvplayer"; // the desktop file, without ".desktop"
        double minimumRate = 0.5, maximumRate = 3.0;
    };
    static std::shared_ptr<MprisService> create(std::shared_ptr<SessionBus> bus, Identity identity,
                                                std::function<void(const MediaCommand&)> commands);
    ~MprisService();
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    void update(const MediaStatus& status);

    struct Export; // the registrations on the bus (MprisService.cpp)

private:
    MprisService(std::shared_ptr<SessionBus> bus, Identity identity,
                 std::function<void(const MediaCommand&)> commands);
    void start();

    std::shared_ptr<SessionBus> m_bus;
    std::shared_ptr<Export> m_export; // touched on the bus thread only
};

} // namespace sys
