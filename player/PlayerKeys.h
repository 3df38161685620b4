#pragma once
// PlayerKeys: what the keys of the player in front do. Which key does what is
// PlayerKeyMap's (a desktop player's defaults, changed by the learner's key file); each
// action shows a short message over the player ("音量 60% Volume", "+10 s", "1.5x").
//
// Thread: main thread only. Owned by its player, which hands its keys to it while it is in
// front (Application::addKeyHandler).

#include "platform/ui/KeyPress.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct PlayerAction;
class PlayerSession;
class QvControlView;

class PlayerKeys {
public:
    struct Hooks {
        std::function<void()> toggleFullScreen;
        // Leaves full screen or closes the player; false when there is nothing to leave.
        std::function<bool()> leave;
        std::function<void()> close; // q; none: q is not taken
        std::function<void(const std::string& message, double seconds)> show;
        // The picture's brightness by `delta` (-1 to 1), as the drag on its left half
        // changes it; answers the level now (none: not taken here).
        std::function<std::optional<double>(double delta)> brightness;
    };

    PlayerKeys(std::weak_ptr<PlayerSession> session, std::weak_ptr<QvControlView> control, Hooks hooks);
    // Answers whether the key is one of the player's.
    bool handle(const ui::KeyPress& key);
    // Does what an action says; false when it does not apply here (no chapters, no
    // full-screen hook), and the key goes on to the page.
    bool perform(const PlayerAction& action);
    // The mouse wheel over the picture: the volume, a step a notch.
    bool wheel(double dy);

    static constexpr double kMessageSeconds = 1.0;
    static constexpr double kVolumeStep = 0.05;
    // PgUp this far into a chapter goes to the one before; later, to its own start.
    static constexpr double kChapterRestartSeconds = 3;
    // The key list "?" shows.
    static std::string keySheet();
    // "音量 60% Volume": the level told whenever the volume changes.
    static std::string volumeMessage(float level);

private:
    void seekBy(double seconds);
    void seekToFraction(double fraction);
    void changeVolume(double delta);
    void toggleMute();

    std::weak_ptr<PlayerSession> m_session;
    std::weak_ptr<QvControlView> m_control;
    Hooks m_hooks;
};
