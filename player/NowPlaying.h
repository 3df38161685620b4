#pragma once
// NowPlaying: the player in front as the desktop sees it (its now-playing panel, its
// media keys): the session begun last and not ended yet (the full-screen player over an
// embedded one; the embedded one again once it closes). It tells the status handler what
// plays, four times a second while a player is open and at once when playing starts or
// stops, tells the playing handler whether any lesson plays, and carries out what the
// desktop asks of the player in front (perform); the next or previous lesson is the
// script's to choose (the step handler).
//
// Thread: main thread only. One per process (shared()); sessions hold no reference to
// it beyond their begin and end calls.

#include "platform/system/MediaStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace foundation {
class Timer;
struct Notification;
} // namespace foundation
class PlayerSession;

// What the script tells of a lesson for the desktop: without a title the panel shows the
// media's file name.
struct NowPlayingInfo {
    std::string title, course, artwork; // artwork: an http(s) address or a file's path
    bool hasNext = false, hasPrevious = false;
};

class NowPlaying {
public:
    static NowPlaying& shared();

    void sessionBegan(const std::shared_ptr<PlayerSession>& session);
    void sessionEnded(const PlayerSession* session);

    void setStatusHandler(std::function<void(const sys::MediaStatus&)> handler);
    void setPlayingHandler(std::function<void(bool playing)> handler);
    // The handler lives as long as `owner` (the script module that forwards the steps).
    using StepHandler = std::function<void(bool next, const std::string& lesson, const std::string& url)>;
    void setStepHandler(const std::shared_ptr<const void>& owner, StepHandler handler);

    // Raise and Quit are the application's, not a player's: they are ignored here.
    void perform(const sys::MediaCommand& command);
    sys::MediaStatus status();

    static constexpr double kLookSeconds = 0.25;
    // The media's file name, without its folder and query: the title when none is given.
    static std::string titleFromAddress(const std::string& address);

    NowPlaying(const NowPlaying&) = delete;
    NowPlaying& operator=(const NowPlaying&) = delete;

private:
    NowPlaying() = default;
    std::shared_ptr<PlayerSession> front();
    void look();
    void stateChanged(const foundation::Notification& notification);

    std::vector<std::weak_ptr<PlayerSession>> m_sessions; // in the order begun
    std::function<void(const sys::MediaStatus&)> m_statusHandler;
    std::function<void(bool)> m_playingHandler;
    std::weak_ptr<const void> m_stepOwner;
    StepHandler m_stepHandler;
    std::shared_ptr<foundation::Timer> m_timer;
    std::shared_ptr<void> m_observation;
    // The front session as last looked at.
    std::weak_ptr<PlayerSession> m_front;
    std::uint64_t m_track = 0;
    std::uint64_t m_seeksAsked = 0;  // the engine's count when last looked at
    std::uint64_t m_seeksLanded = 0; // told to the desktop
    bool m_seekPending = false;
    double m_position = 0;
    bool m_playing = false;
};
