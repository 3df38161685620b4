/*
 * Turns key presses and wheel notches into changes to the lesson, the volume and the window around
 * the player. handle() looks the key up in the shared PlayerKeyMap and gives the action to
 * perform(), which works through the engine, the session, the overlay or a hook and then shows a
 * short message. The answer is false when a key is unbound or does not apply, so that the caller
 * can pass it on. Session and overlay are held weakly and locked anew in each call, so neither is
 * kept alive from here.
 */
#include "player/PlayerKeys.h"
#include "platform/foundation/Language.h"
#include "platform/foundation/RunLoop.h"

#include "player/PlayerKeyMap.h"

#include "platform/media/PlaybackEngine.h"
#include "platform/ui/VolumeView.h"
#include "player/PlayerSession.h"
#include "player/QvControlView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// The level the sound had before "m" muted it (the process has one output volume).
float g_levelBeforeMute = 1.0f;

} // namespace

// Rounds to the nearest whole percent, where a bare cast would cut off the fraction: 0.346 reads
// as 35, not 34.
std::string PlayerKeys::volumeMessage(float level) {
    return foundation::fill(foundation::tr("Volume {percent}%"),
                            {{"percent", std::to_string(static_cast<int>(std::lround(level * 100)))}});
}

PlayerKeys::PlayerKeys(std::weak_ptr<PlayerSession> session, std::weak_ptr<QvControlView> control,
                       Hooks hooks)
    : m_session(std::move(session))
    , m_control(std::move(control))
    , m_hooks(std::move(hooks)) {}

std::string PlayerKeys::keySheet() {
    return PlayerKeyMap::shared().sheet();
}

// Without a live engine the key is refused before the key table is even asked for. A bound key can
// still be refused, when perform() finds nothing to apply it to.
bool PlayerKeys::handle(const ui::KeyPress& key) {
    foundation::RunLoop::assertOnMainThread("PlayerKeys::handle");
    auto session = m_session.lock();
    auto engine = session ? session->engine() : nullptr;
    if (!engine)
        return false;
    const auto action = PlayerKeyMap::shared().actionFor(key);
    return action && perform(*action);
}

// Needs a live session and engine, which handle() makes sure of first: play-pause, chapter and
// frame use them with no check of their own.
bool PlayerKeys::perform(const PlayerAction& action) {
    auto session = m_session.lock();
    auto engine = session ? session->engine() : nullptr;
    // With no show hook the action is still carried out, only without a message.
    auto show = [&](const std::string& message, double seconds = kMessageSeconds) {
        if (m_hooks.show)
            m_hooks.show(message, seconds);
    };
    const double amount = action.amount;
    using Kind = PlayerAction::Kind;
    switch (action.kind) {
    case Kind::PlayPause: {
        const bool wasPlaying = engine->isPlaying();
        session->togglePlayback();
        show(wasPlaying ? foundation::tr("Paused") : foundation::tr("Playing"));
        return true;
    }
    case Kind::Seek: {
        seekBy(amount);
        char text[32];
        // The + flag writes the sign of a forward step too: 10 gives "+10 s", -5 gives "-5 s". It
        // tells the step asked for, even where seekBy() stops at an end of the lesson.
        std::snprintf(text, sizeof text, "%+g s", amount);
        show(text);
        return true;
    }
    case Kind::Volume:
        // The action counts in percent, changeVolume() in fractions: 5 becomes 0.05. The message
        // reads the level back afterwards, so it tells the rounded and limited value.
        changeVolume(amount / 100);
        show(volumeMessage(ui::SystemVolume::shared().value()));
        return true;
    case Kind::Mute: {
        toggleMute();
        const float level = ui::SystemVolume::shared().value();
        show(level > 0 ? volumeMessage(level) : foundation::tr("Muted"));
        return true;
    }
    case Kind::Speed: {
        auto control = m_control.lock();
        if (!control || amount == 0)
            return false;
        std::string title;
        // The overlay moves one speed at a time, so an amount of -2 calls it twice with -1, and
        // the title of the last step is the one shown.
        for (int i = 0; i < std::abs(static_cast<int>(amount)); ++i)
            title = control->stepPlaySpeed(amount < 0 ? -1 : 1);
        show(title);
        return true;
    }
    case Kind::Chapter: {
        // The lesson's chapters; without any the keys are the page's.
        const auto& chapters = session->chapters();
        if (chapters.empty() || amount == 0)
            return false;
        const double now = engine->currentPlaybackTime();
        const int at = session->chapterAt(now);
        // For example, with chapter 2 starting at 100 s, a step of -1 at 101 s gives 1, the
        // chapter before; at 110 s the correction below gives 2 - 1 + 1 = 2, its own start.
        int to = at + static_cast<int>(amount);
        // Just into a chapter, a step back goes to the one before, as a player's "previous" does;
        // later into it, to its own start.
        if (amount < 0 && at >= 0 &&
            now - chapters[static_cast<std::size_t>(at)].start >= kChapterRestartSeconds)
            to = at + static_cast<int>(amount) + 1;
        // Outside the list the key still counts as taken. With five chapters, +1 from index 4
        // gives 5 and nothing moves; -1 just after the start of index 0 gives -1 and goes to that
        // start.
        if (to < 0 || to >= static_cast<int>(chapters.size())) {
            if (amount < 0 && at >= 0)
                to = 0; // before the first chapter's start there is nothing earlier: its start
            else
                return true;
        }
        const auto& chapter = chapters[static_cast<std::size_t>(to)];
        engine->setCurrentPlaybackTime(chapter.start);
        show(chapter.title);
        return true;
    }
    case Kind::Frame: {
        // A step through the pictures is made standing still: a playing lesson pauses first.
        const double frame = engine->frameDuration();
        // A frame length of zero or less gives no step to make, so the key is not taken.
        if (frame <= 0 || amount == 0)
            return false;
        if (engine->isPlaying())
            session->togglePlayback();
        // The length of a frame times the count is the distance in seconds: at 0.04 s a frame, two
        // frames are 0.08 s.
        seekBy(frame * amount);
        show(amount < 0 ? foundation::tr("Previous frame") : foundation::tr("Next frame"));
        return true;
    }
    case Kind::Jump: {
        seekToFraction(amount);
        char text[16];
        // %g leaves out needless zeros: a fraction of 0.5 shows as "50%", 0.125 as "12.5%".
        std::snprintf(text, sizeof text, "%g%%", amount * 100);
        show(text);
        return true;
    }
    case Kind::FullScreen:
        if (!m_hooks.toggleFullScreen)
            return false;
        m_hooks.toggleFullScreen();
        return true;
    case Kind::Leave:
        // The hook's own answer decides: false, or no hook at all, leaves the key to others.
        return m_hooks.leave && m_hooks.leave();
    case Kind::Close:
        if (!m_hooks.close)
            return false;
        m_hooks.close();
        return true;
    case Kind::Keys:
        show(keySheet(), 6);
        return true;
    case Kind::Brightness: {
        // A missing hook and a hook that answers none come to the same here: the key is not taken.
        const auto level = m_hooks.brightness ? m_hooks.brightness(amount / 100) : std::nullopt;
        if (!level)
            return false;
        show(foundation::fill(foundation::tr("Brightness {percent}%"),
                              {{"percent", std::to_string(static_cast<int>(std::lround(*level * 100)))}}));
        return true;
    }
    }
    return false;
}

// Only the sign of `dy` counts, so a large notch moves the volume by the same single step as a
// small one. No session is needed, because the volume belongs to the process.
bool PlayerKeys::wheel(double dy) {
    foundation::RunLoop::assertOnMainThread("PlayerKeys::wheel");
    if (dy == 0)
        return false;
    changeVolume(dy > 0 ? kVolumeStep : -kVolumeStep);
    if (m_hooks.show)
        m_hooks.show(volumeMessage(ui::SystemVolume::shared().value()), kMessageSeconds);
    return true;
}

// Keeps the target inside the lesson: 5 s back from 3 s gives 0, and 10 s on from 595 s of 600 s
// gives 600. While the duration is not known (0), only the lower end is held.
void PlayerKeys::seekBy(double seconds) {
    auto session = m_session.lock();
    auto engine = session ? session->engine() : nullptr;
    if (!engine)
        return;
    const double duration = engine->duration();
    double to = std::max(0.0, engine->currentPlaybackTime() + seconds);
    if (duration > 0)
        to = std::min(to, duration);
    engine->seekExactly(to); // a key frame before `to` could lie behind where it started
}

// A fraction means nothing without a duration, so nothing moves until there is one.
void PlayerKeys::seekToFraction(double fraction) {
    auto session = m_session.lock();
    auto engine = session ? session->engine() : nullptr;
    if (engine && engine->duration() > 0)
        engine->setCurrentPlaybackTime(engine->duration() * fraction);
}

void PlayerKeys::changeVolume(double delta) {
    auto& volume = ui::SystemVolume::shared();
    // Whole steps of 5 %, whatever level a drag left.
    const double steps = std::round((volume.value() + delta) / kVolumeStep);
    // From 0.52 a step up makes 0.57, which is 11.4 steps, rounded to 11 and so 0.55. The limit
    // comes after the rounding: 0.98 would reach 1.05 and is held at 1.
    volume.setValue(static_cast<float>(std::clamp(steps * kVolumeStep, 0.0, 1.0)));
}

// Muted means a level of 0; there is no flag beside it. A volume turned down to 0 by hand is
// therefore raised by the same key, to the level last remembered, or to full when none was.
void PlayerKeys::toggleMute() {
    auto& volume = ui::SystemVolume::shared();
    if (volume.value() > 0) {
        // The level must be remembered before it is set to 0, or there would be nothing to return
        // to.
        g_levelBeforeMute = volume.value();
        volume.setValue(0);
    } else {
        volume.setValue(g_levelBeforeMute > 0 ? g_levelBeforeMute : 1.0f);
    }
}
