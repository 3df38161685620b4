/*
 * Keeps the open player sessions in the order they began and turns the newest live one into a
 * status for the desktop. look() is the centre: the timer, engine notifications, sessions
 * beginning or ending and commands carried out all lead to it. It brings the track number, place
 * and seek count up to date, and only then calls status(), which reports those fields, and tells
 * the handlers. perform() runs the other way, from a desktop command to the front session.
 */
#include "player/NowPlaying.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/VolumeView.h"
#include "player/PlayerSession.h"
#include "player/QvControlView.h"

#include <algorithm>
#include <chrono>
#include <cmath>

using foundation::RunLoop;

NowPlaying& NowPlaying::shared() {
    static NowPlaying* instance = new NowPlaying(); // outlives every player, never destroyed
    return *instance;
}

std::string NowPlaying::titleFromAddress(const std::string& address) {
    // "/a/b.mp4?x=1" gives "b.mp4" and "/a/b/" gives "b"; an address of slashes alone gives an
    // empty title. Without a query or fragment find_first_of returns npos, and substr takes the
    // whole address.
    std::string path = address.substr(0, address.find_first_of("?#"));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NowPlaying::sessionBegan(const std::shared_ptr<PlayerSession>& session) {
    RunLoop::assertOnMainThread("NowPlaying::sessionBegan");
    if (!session || !session->engine())
        return;
    // Registered with the first session and kept from then on. The bare `this` stays valid because
    // the shared instance is never destroyed.
    if (!m_observation)
        m_observation = foundation::NotificationCenter::defaultCenter().addObserver(
            media::kPlaybackStateDidChangeNotification, {},
            [this](const foundation::Notification& n) { stateChanged(n); });
    m_sessions.push_back(session);
    if (!m_timer || !m_timer->isValid()) // a run loop that dropped its work drops the timer too
        m_timer = foundation::Timer::scheduledTimer(foundation::seconds(kLookSeconds), true,
                                                    [this](foundation::Timer&) { look(); });
    look();
}

void NowPlaying::sessionEnded(const PlayerSession* session) {
    RunLoop::assertOnMainThread("NowPlaying::sessionEnded");
    // `session` is only compared, never dereferenced. Expired entries go as well, which covers a
    // session that can no longer be locked.
    std::erase_if(m_sessions, [session](const std::weak_ptr<PlayerSession>& s) {
        auto held = s.lock();
        return !held || held.get() == session;
    });
    look();
}

void NowPlaying::setStatusHandler(std::function<void(const sys::MediaStatus&)> handler) {
    RunLoop::assertOnMainThread("NowPlaying::setStatusHandler");
    m_statusHandler = std::move(handler);
    look();
}

void NowPlaying::setPlayingHandler(std::function<void(bool)> handler) {
    RunLoop::assertOnMainThread("NowPlaying::setPlayingHandler");
    m_playingHandler = std::move(handler);
    // look() reports only changes, so a handler set in the middle of playback has to be told here.
    if (m_playingHandler && m_playing)
        m_playingHandler(true);
}

void NowPlaying::setStepHandler(const std::shared_ptr<const void>& owner, StepHandler handler) {
    RunLoop::assertOnMainThread("NowPlaying::setStepHandler");
    // Held weakly, so registering does not keep the owner alive; perform() checks it before each
    // step.
    m_stepOwner = owner;
    m_stepHandler = std::move(handler);
}

std::shared_ptr<PlayerSession> NowPlaying::front() {
    // Newest first. A session whose engine has shut down is skipped even before it ends, so the
    // one under it comes to the front.
    for (auto it = m_sessions.rbegin(); it != m_sessions.rend(); ++it)
        if (auto session = it->lock(); session && session->engine() && !session->engine()->isShutDown())
            return session;
    return nullptr;
}

void NowPlaying::stateChanged(const foundation::Notification& notification) {
    // Only the engines of the players open here; the news comes on the main thread.
    const auto* sender = notification.object.objectAs<media::PlaybackEngine>().get();
    // A change in a player behind the front one also leads to a look, which reads the front one in
    // any case.
    for (const auto& weak : m_sessions)
        if (auto session = weak.lock(); session && session->engine().get() == sender) {
            look();
            return;
        }
}

sys::MediaStatus NowPlaying::status() {
    RunLoop::assertOnMainThread("NowPlaying::status");
    sys::MediaStatus s;
    auto session = front();
    s.volume = ui::SystemVolume::shared().value();
    if (!session)
        return s;
    const auto& engine = session->engine();
    const NowPlayingInfo& info = session->nowPlaying();
    s.present = true;
    s.track = m_track;
    s.url = session->address();
    s.title = info.title.empty() ? titleFromAddress(session->address()) : info.title;
    s.album = info.course;
    if (!info.artwork.empty())
        s.artUrl = info.artwork.front() == '/' ? "file://" + info.artwork : info.artwork;
    s.canGoNext = info.hasNext;
    s.canGoPrevious = info.hasPrevious;
    s.playback = engine->isPlaying()     ? sys::MediaStatus::Playback::Playing
                 : session->isPrepared() ? sys::MediaStatus::Playback::Paused
                                         : sys::MediaStatus::Playback::Stopped;
    s.rate = engine->playbackRate();
    if (session->isPrepared()) {
        // A negative duration becomes 0, and so does NaN, since std::max keeps its first argument
        // when the comparison is false. A length of 0 leaves seeking off.
        s.length = std::max(0.0, engine->duration());
        s.canSeek = s.length > 0;
    }
    // Taken from the last look and not from the engine, so a status asked for during a seek
    // repeats the place last read.
    s.position = m_position;
    s.readAt = std::chrono::steady_clock::now();
    s.seeks = m_seeksLanded;
    return s;
}

void NowPlaying::look() {
    // Sessions gone without ending (a player dropped at once) leave with the last look.
    std::erase_if(m_sessions, [](const std::weak_ptr<PlayerSession>& s) { return s.expired(); });
    // The timer runs only while there are sessions; sessionBegan() starts a new one.
    if (m_sessions.empty() && m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    auto session = front();
    if (session != m_front.lock()) {
        // Another player came to the front: a new track for the desktop.
        m_front = session;
        ++m_track;
        // Starting from the engine's present count keeps seeks made before this session came to
        // the front from being reported as new.
        m_seeksAsked = session ? session->engine()->seekCount() : 0;
        m_seekPending = false;
        m_position = 0;
    }
    if (session) {
        const auto& engine = session->engine();
        const int state = engine->playbackState();
        const bool seeking =
            state == media::PlaybackStateSeekingForward || state == media::PlaybackStateSeekingBackward;
        // If the count goes from 3 to 4 while the engine is seeking, the seek is marked pending
        // and m_position stands. The first look after it lands reads the new place and adds one to
        // m_seeksLanded. A jump from 3 to 5 between two looks still counts as one landing.
        if (engine->seekCount() != m_seeksAsked) {
            m_seeksAsked = engine->seekCount();
            m_seekPending = true;
        }
        // While a seek is under way the engine reads the place being left: the last place
        // read stands until it lands, and then the desktop hears where it landed.
        if (!seeking) {
            const double at = engine->currentPlaybackTime();
            // A place that is not finite is ignored and the last good one stays.
            if (std::isfinite(at))
                m_position = std::max(0.0, at);
            if (m_seekPending) {
                m_seekPending = false;
                ++m_seeksLanded;
            }
        }
    }
    const sys::MediaStatus s = status();
    const bool playing = s.present && s.playback == sys::MediaStatus::Playback::Playing;
    if (playing != m_playing) {
        // Stored before the handler is called, so a handler that leads back into look() does not
        // hear the same change twice.
        m_playing = playing;
        if (m_playingHandler)
            m_playingHandler(playing);
    }
    if (m_statusHandler)
        m_statusHandler(s);
}

void NowPlaying::perform(const sys::MediaCommand& command) {
    RunLoop::assertOnMainThread("NowPlaying::perform");
    using K = sys::MediaCommand::Kind;
    // The volume is the system's, not a session's, so it is handled before the front player is
    // looked up and works with none open.
    if (command.kind == K::SetVolume) {
        ui::SystemVolume::shared().setValue(static_cast<float>(std::clamp(command.value, 0.0, 1.0)));
        look();
        return;
    }
    auto session = front();
    if (!session)
        return;
    const auto& engine = session->engine();
    switch (command.kind) {
    case K::PlayPause:
        session->togglePlayback();
        break;
    case K::Play:
        engine->play();
        break;
    // A lesson stopped from the desktop keeps its place: it pauses where it is.
    case K::Pause:
    case K::Stop:
        engine->pause();
        break;
    case K::Seek:
    case K::SetPosition: {
        if (!session->isPrepared())
            break;
        // Seek is an offset from the last place read, SetPosition a place in itself. At 50 in a
        // lesson of 60 seconds, a Seek of 15 gives 65 and is cut to 60; at 5, a Seek of -10 gives
        // 0. A duration of 0 sets no upper limit.
        double to = command.kind == K::Seek ? m_position + command.value : command.value;
        to = std::max(0.0, to);
        if (engine->duration() > 0)
            to = std::min(to, engine->duration());
        engine->setCurrentPlaybackTime(to);
        break;
    }
    case K::SetRate: {
        // The player's own speeds only: the nearest of the seven.
        float best = 1.0f;
        // A rate must be strictly nearer to replace the best so far, so a tie keeps the earlier
        // one, and a NaN request ends at 1.0.
        for (float rate : QvControlView::kSpeedRates)
            if (std::fabs(rate - command.value) < std::fabs(best - command.value))
                best = rate;
        session->applySpeed(best);
        break;
    }
    case K::Next:
    case K::Previous: {
        const NowPlayingInfo& info = session->nowPlaying();
        const bool next = command.kind == K::Next;
        // A step needs a neighbouring lesson in that direction, a handler and a living owner; if
        // one is missing, the command does nothing.
        if ((next ? info.hasNext : info.hasPrevious) && m_stepHandler && m_stepOwner.lock())
            m_stepHandler(next, session->lesson(), session->address());
        break;
    }
    // SetVolume has already returned above and is listed only to complete the switch.
    case K::Raise:
    case K::Quit:
    case K::SetVolume:
        break;
    }
    look();
}
