#pragma once
// PlayerSession: what both players do around their engine, in one place: it makes the
// engine (exact seeks for the embedded player), the watermark label and the spinner the
// player lays out; observes the engine (opened: the lesson goes to where it starts;
// ended or failed: the player is told); keeps the resume position (the full-screen
// player under the address without its query, the embedded one under the file name,
// cleared when the learner stopped within 3 s of the end or played to it); records the
// stretches played under the lesson's identity (WatchRecorder); moves the
// watermark through the process's one movement (see WatermarkClaims); and shows the
// error alert.
//
// Thread: main thread only; engine() from any thread (it never changes). Owned by its
// player; the client (the player) is held weakly.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/media/Chapter.h"
#include "player/Captions.h"
#include "player/LessonMemory.h"
#include "player/NowPlaying.h"
#include "player/WatchRecorder.h"
#include "player/WatermarkClaims.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class Timer;
struct Notification;
}
namespace media {
class PlaybackEngine;
class PlaybackOptions;
}
namespace ui {
class ActivityIndicatorView;
class Label;
class View;
class ViewController;
} // namespace ui

class QvControlView;

class PlayerSession : public std::enable_shared_from_this<PlayerSession> {
public:
    enum class Kind { FullScreen, Embedded };
    struct Settings {
        Kind kind = Kind::FullScreen;
        std::string address;
        std::int64_t waterType = 0;
        std::optional<std::string> waterString;
        double waterFontSize = 14;
        ui::Color waterColor = ui::Color::lightGray();
    };
    // The player: told when its media opened, played to the end, or failed.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void sessionPrepared() {}
        // The lesson's remembered speed (or the cruise speed), applied as the media opens.
        virtual void sessionRestoredSpeed(float rate) { (void)rate; }
        // The chapter being played changed (also the first one, as the media opens); -1
        // before the first chapter's start.
        virtual void sessionChapterChanged(int index) { (void)index; }
        virtual void sessionEnded() {}
        // The captions to show now (Pango markup, "" for none), told every
        // kCaptionLookSeconds while a caption track is chosen, and once "" when it is let go.
        virtual void sessionCaptions(const std::string& markup) { (void)markup; }
        // The chosen caption track could not be had: the lesson plays on without.
        virtual void sessionCaptionsFailed(const std::string& why) { (void)why; }
        // The caption tracks, the one chosen or its cues changed (see captions()).
        virtual void sessionCaptionsChanged() {}
        // The first cue showing now changed (-1: none), as the captions' watch sees it.
        virtual void sessionCueChanged(int index) { (void)index; }
        // Listening without the picture began or ended: the player shows its audio picture.
        virtual void sessionAudioOnly(bool on) { (void)on; }
        virtual void sessionFailed() = 0;
    };

    static std::shared_ptr<PlayerSession> create(Settings settings, std::weak_ptr<Client> client);
    // The engine's options for a player of this kind (also for opening a file ahead).
    static media::PlaybackOptions engineOptions(Kind kind);
    ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // None without an address.
    const std::shared_ptr<media::PlaybackEngine>& engine() const { return m_engine; }
    const std::shared_ptr<ui::Label>& waterLabel() const { return m_waterLabel; }
    const std::shared_ptr<ui::ActivityIndicatorView>& indicator() const { return m_indicator; }
    // Where the lesson starts instead of its stored position (the script's start_at).
    void setStartAt(std::optional<double> seconds) { m_startAt = seconds; }
    // The lesson's identity (the script's "lesson"): its position and speed are kept under
    // it too, and read from it first (see LessonMemory); the stretches played are recorded
    // under it (see WatchRecorder).
    void setLesson(const std::string& lesson) {
        m_memory = LessonMemory(lesson);
        m_watched = WatchRecorder(m_memory.lesson());
    }
    const std::string& lesson() const { return m_memory.lesson(); }
    const std::string& address() const { return m_settings.address; }
    // The learner chose a speed in this player.
    void speedChosen(float rate) { m_memory.setSpeed(rate); }
    // A speed asked from outside the player (the desktop): the player shows and applies
    // it, and it is remembered as chosen.
    void applySpeed(float rate);
    // The lesson's caption files, and the one shown from the start (its language or
    // label; none or no match: captions off) unless the learner chose in the lesson's
    // course before (see CaptionMemory; set the now-playing course first).
    // With `withStreams`, the media's own text caption streams (an HLS lesson's WebVTT
    // renditions) join the tracks once it opened (and may be the one shown).
    void setCaptions(std::vector<Captions::Track> tracks, const std::string& shown, bool withStreams = false);
    const Captions& captions() const { return m_captions; }
    // Shows caption track `index` (-1: none).
    void chooseCaptions(int index);
    // The learner chose track `index` (-1: off) in the overlay: shown and remembered for
    // the course.
    void learnerChoseCaptions(int index);
    // Puts the caption tracks and the one chosen on `overlay`'s "字幕 CC" list; the
    // learner's pick there comes back to learnerChoseCaptions.
    void offerCaptions(QvControlView& overlay);
    // The script offers skipping silence ("跳过静音 Skip silence" in the speed list): the
    // learner's switch is kept in the settings ("QvSkipSilence") for every lesson that
    // offers it, and the engine skips from the start when it is on.
    void setSkipSilenceOffered(bool offered);
    void offerSkipSilence(QvControlView& overlay);
    // The learner's switch: applied at once and kept.
    void setSkipsSilence(bool on);
    // The script offers listening without the picture ("仅听声音 Audio only" in the speed
    // list), on from the start when `on`: the engine stops the video (again once the media
    // opened), its last picture is hidden and the client shows its audio picture.
    void setAudioOnlyOffered(bool offered, bool on);
    void offerAudioOnly(QvControlView& overlay);
    bool isAudioOnly() const { return m_audioOnly; }
    // A picture lasts 40 ms at 25 frames a second: cues come and go within one.
    static constexpr double kCaptionLookSeconds = 0.04;
    // What the desktop's now-playing panel shows of this lesson (see NowPlaying).
    void setNowPlaying(NowPlayingInfo info) { m_nowPlaying = std::move(info); }
    const NowPlayingInfo& nowPlaying() const { return m_nowPlaying; }
    // The script's chapters for this lesson (in place of the media's own), in any order.
    void setChapters(std::vector<media::Chapter> chapters);
    // The script's chapters, else the media's own (once it opened); by start.
    const std::vector<media::Chapter>& chapters() const;
    // The chapter playing at `seconds`: -1 before the first one (or without chapters).
    int chapterAt(double seconds) const;

    // Observes the engine and opens the media.
    void begin();
    // Settles the resume position, shuts the engine down and lets the watermark go.
    void end();
    // Settles the resume position (once, and only for media that opened) while the engine
    // still knows where it is: once shut down it reads 0, which would wipe the entry.
    void settlePosition();
    bool isPrepared() const { return m_prepared; }
    bool isSettled() const { return m_settled; }
    void togglePlayback();

    std::int64_t readPosition() const;
    // Where the lesson opens: the script's start_at, else where the learner left it.
    double startPosition() const;
    // The position kept for an address in a player of this kind (no lesson identity).
    static std::int64_t storedPosition(const std::string& address, Kind kind);
    void savePosition();
    void clearPosition();
    static std::string resumeKey(const std::string& address, Kind kind);

    // Lays the watermark out for `area` (the player's view), within it less `clear` (the
    // player's controls: the label stays off them), and claims the movement.
    void showWaterMark(const std::shared_ptr<ui::View>& area, ui::EdgeInsets clear = {});
    // The error alert ("提示", `message`, "确定") over the controller `presenter` finds
    // when the main queue gets to it; `accepted` runs on its button.
    void showAlert(std::function<std::shared_ptr<ui::ViewController>()> presenter, const std::string& message,
                   std::function<void()> accepted);

private:
    PlayerSession(Settings settings, std::weak_ptr<Client> client);
    void observe();
    void stopObserving();
    void prepared(const foundation::Notification& notification);
    void finished(const foundation::Notification& notification);
    // Twice a second while the media is open: tells the client when the chapter being
    // played changes, and the recorder where the media is.
    void watchPlayback();
    void lookAtPlayback();
    // Where the media is, NaN while a seek is under way.
    double placePlayed() const;
    bool hasWaterMark() const;
    // Starts the movement for this session's label over its area, if both are still there.
    void moveWaterMark();

    const Settings m_settings;
    std::weak_ptr<Client> m_client;
    std::shared_ptr<media::PlaybackEngine> m_engine;
    std::shared_ptr<ui::Label> m_waterLabel;
    std::shared_ptr<ui::ActivityIndicatorView> m_indicator;
    std::weak_ptr<ui::View> m_waterArea;
    ui::EdgeInsets m_waterClear;
    std::optional<double> m_startAt;
    LessonMemory m_memory;
    std::vector<media::Chapter> m_scriptChapters;
    WatchRecorder m_watched;
    NowPlayingInfo m_nowPlaying;
    Captions m_captions;
    std::shared_ptr<foundation::Timer> m_captionWatch;
    int m_cueShown = -1;
    bool m_captionStreams = false;
    bool m_skipSilenceOffered = false;
    bool m_audioOnlyOffered = false;
    bool m_audioOnly = false;
    void applyAudioOnly();
    std::string m_captionWish; // the track to show, by name, should a stream be it
    void addCaptionStreams();
    void captionTracksAdded();
    void lookAtCaptions();
    void stopCaptionWatch();
    std::shared_ptr<foundation::Timer> m_playbackWatch;
    int m_chapter = -2; // none told yet
    bool m_observing = false;
    bool m_prepared = false; // the position is worth keeping only once the media has opened
    bool m_settled = false;
};
