#include "player/PlayerKeys.h"

#include "platform/media/PlaybackEngine.h"
#include "platform/ui/VolumeView.h"
#include "player/PlayerSession.h"
#include "player/QvControlView.h"

#include <algorithm>
#include <cmath>

namespace {

// The level the sound had before "m" muted it (the process has one output volume).
float g_levelBeforeMute = 1.0f;

} // namespace

std::string PlayerKeys::volumeMessage(float level) {
    return "音量 " + std::to_string(static_cast<int>(std::lround(level * 100))) + "% Volume";
}

PlayerKeys::PlayerKeys(std::weak_ptr<PlayerSession> session, std::weak_ptr<QvControlView> control, Hooks hooks)
    : m_session(std::move(session))
    , m_control(std::move(control))
    , m_hooks(std::move(hooks)) {}

std::string PlayerKeys::keySheet() {
    return "空格/K 播放/暂停 Play/pause · ←/→ 5 秒 5 s · J/L 10 秒 10 s\n"
           "↑/↓ 音量 Volume · M 静音 Mute · [ ] 速度 Speed · 0–9 跳到 Jump to 0–90%\n"
           ", . 逐帧 Frame by frame · PgUp/PgDn 章节 Chapters · F 全屏 Full screen · Esc 退出全屏 Leave · Q 关闭 Close · ? 快捷键 Keys";
}

bool PlayerKeys::handle(const ui::KeyPress& key) {
    auto session = m_session.lock();
    auto engine = session ? session->engine() : nullptr;
    if (!engine || key.ctrl)
        return false;
    const std::string& k = key.name;
    auto show = [&](const std::string& message, double seconds = kMessageSeconds) {
        if (m_hooks.show)
            m_hooks.show(message, seconds);
    };
    if (key.alt) {
        if (k == "left" && m_hooks.leave)
            return m_hooks.leave();
        return false;
    }
    if (k == "space" || k == "k") {
        const bool wasPlaying = engine->isPlaying();
        session->togglePlayback();
        show(wasPlaying ? "暂停 Paused" : "播放 Playing");
    } else if (k == "left" || k == "right" || k == "j" || k == "l") {
        const double step = (k == "j" || k == "l") ? 10 : 5;
        seekBy(k == "left" || k == "j" ? -step : step);
        show((k == "left" || k == "j" ? "-" : "+") + std::to_string(static_cast<int>(step)) + " s");
    } else if (k == "up" || k == "down") {
        changeVolume(k == "up" ? kVolumeStep : -kVolumeStep);
        show(volumeMessage(ui::SystemVolume::shared().value()));
    } else if (k == "m") {
        toggleMute();
        const float level = ui::SystemVolume::shared().value();
        show(level > 0 ? volumeMessage(level) : "静音 Muted");
    } else if (k == "[" || k == "]" || k == "<" || k == ">") {
        auto control = m_control.lock();
        if (!control)
            return false;
        show(control->stepPlaySpeed(k == "[" || k == "<" ? -1 : 1));
    } else if (k == "pageup" || k == "pagedown") {
        // The lesson's chapters; without any the keys are the page's.
        const auto& chapters = session->chapters();
        if (chapters.empty())
            return false;
        const double now = engine->currentPlaybackTime();
        const int at = session->chapterAt(now);
        int to = at;
        if (k == "pagedown")
            to = at + 1;
        else if (at >= 0 && now - chapters[static_cast<std::size_t>(at)].start < kChapterRestartSeconds)
            to = at - 1; // just into a chapter: the one before, as a player's "previous" does
        if (to < 0 || to >= static_cast<int>(chapters.size())) {
            if (k == "pageup" && at >= 0)
                to = at; // before the first chapter's start there is nothing earlier: its start
            else
                return true;
        }
        const auto& chapter = chapters[static_cast<std::size_t>(to)];
        engine->setCurrentPlaybackTime(chapter.start);
        show(chapter.title);
    } else if (k == "," || k == ".") {
        // A step through the pictures is made standing still: a playing lesson pauses first.
        const double frame = engine->frameDuration();
        if (frame <= 0)
            return false;
        if (engine->isPlaying())
            session->togglePlayback();
        seekBy(k == "," ? -frame : frame);
        show(k == "," ? "上一帧 Previous frame" : "下一帧 Next frame");
    } else if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') {
        seekToFraction((k[0] - '0') / 10.0);
        show(std::to_string((k[0] - '0') * 10) + "%");
    } else if (k == "f") {
        if (!m_hooks.toggleFullScreen)
            return false;
        m_hooks.toggleFullScreen();
    } else if (k == "escape" || k == "backspace") {
        return m_hooks.leave && m_hooks.leave();
    } else if (k == "q") {
        if (!m_hooks.close)
            return false;
        m_hooks.close();
    } else if (k == "?") {
        show(keySheet(), 6);
    } else {
        return false;
    }
    return true;
}

bool PlayerKeys::wheel(double dy) {
    if (dy == 0)
        return false;
    changeVolume(dy > 0 ? kVolumeStep : -kVolumeStep);
    if (m_hooks.show)
        m_hooks.show(volumeMessage(ui::SystemVolume::shared().value()), kMessageSeconds);
    return true;
}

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
    volume.setValue(static_cast<float>(std::clamp(steps * kVolumeStep, 0.0, 1.0)));
}

void PlayerKeys::toggleMute() {
    auto& volume = ui::SystemVolume::shared();
    if (volume.value() > 0) {
        g_levelBeforeMute = volume.value();
        volume.setValue(0);
    } else {
        volume.setValue(g_levelBeforeMute > 0 ? g_levelBeforeMute : 1.0f);
    }
}
