#pragma once
// PlayerSession: what both players do around their engine, in one place, knowing no view:
// it is made from the player's options (PlayerOptions), makes the engine (exact seeks for
// the embedded player), observes it (opened: the lesson goes to where it starts; ended or
// failed: the player is told); keeps the resume position (the full-screen player under
// the address without its query, the embedded one under the file name, cleared when the
// learner stopped within 3 s of the end or played to it); records the stretches played
// under the lesson's identity (WatchRecorder); holds the lesson's chapters and captions;
// and answers what the learner may choose (choices(), as data) and carries out their
// choice (choose()). The player lays the engine's picture, the watermark, the spinner,
// the alert and the choices out itself.
//
// Thread: main thread only, made and destroyed there. Owned by its player; the client
// (the player) is held weakly.

#include "platform/media/Chapter.h"
#include "player/Captions.h"
#include "player/LessonMemory.h"
#include "player/NowPlaying.h"
#include "player/PlayerOptions.h"
#include "player/WatchRecorder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class Timer;
struct Notification;
} // namespace foundation
namespace media {
class PlaybackEngine;
class PlaybackOptions;
} // namespace media
class PlayerSession : public std::enable_shared_from_this<PlayerSession> {
public:
    using Kind = PlayerKind;
    // What the learner may choose in a player's overlay besides the speeds, as it stands.
    struct Choices {
        std::vector<std::string> captionTracks; // by label
        int captionChosen = -1;                 // -1: off
        bool skipSilenceOffered = false, skipsSilence = false;
        bool audioOnlyOffered = false, audioOnly = false;
    };
    // One thing the learner chose.
    struct Choice {
        enum class Kind { Captions, SkipSilence, AudioOnly, Speed } kind = Kind::Captions;
        int track = -1;  // Captions: the track, -1 off (remembered for the course)
        bool on = false; // the switches (skipping silence is kept in the settings)
        float rate = 1;  // Speed: remembered for the lesson
    };
    // The player: told when its media opened, played to the end, or failed.
    class Client {
    public:
        virtual ~Client() = default;
        virtual void sessionPrepared() {}
        // The media is still being opened (from the start until it opened or finished).
        virtual void sessionLoading(bool loading) { (void)loading; }
        // The lesson's remembered speed (or the cruise speed), applied as the media opens.
        virtual void sessionRestoredSpeed(float rate) { (void)rate; }
        // The chapter being played changed (also the first one, as the media opens); -1
        // before the first chapter's start.
        virtual void sessionChapterChanged(int index) { (void)index; }
        virtual void sessionEnded() {}
        // The captions to show now (Pango markup, "" for none), told whenever they may have
        // changed while a caption track is chosen, and once "" when it is let go.
        virtual void sessionCaptions(const std::string& markup) { (void)markup; }
        // The chosen caption track could not be had: the lesson plays on without.
        virtual void sessionCaptionsFailed(const std::string& why) { (void)why; }
        // The caption tracks, the one chosen or its cues changed (see captions()).
        virtual void sessionCaptionsChanged() {}
        // The first cue showing now changed (-1: none), as the captions' watch sees it.
        virtual void sessionCueChanged(int index) { (void)index; }
        // Listening without the picture began or ended: the player shows its audio picture
        // (and hides the engine's last picture).
        virtual void sessionAudioOnly(bool on) { (void)on; }
        virtual void sessionFailed() = 0;
    };

    // Takes up every option at once; the client hears of what they set (the caption tracks,
    // listening without the picture) as it would of a later change.
    static std::shared_ptr<PlayerSession> create(const PlayerOptions& options, std::weak_ptr<Client> client);
    // The engine's options for a player of this kind (also for opening a file ahead).
    static media::PlaybackOptions engineOptions(Kind kind);
    ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // None without an address.
    const std::shared_ptr<media::PlaybackEngine>& engine() const { return m_engine; }
    const std::string& lesson() const { return m_memory.lesson(); }
    const std::string& address() const { return m_address; }
    Choices choices() const;
    void choose(const Choice& choice);
    // A speed asked from outside the player (the desktop): the player shows and applies
    // it, and it is remembered as chosen.
    void applySpeed(float rate);
    // The lesson's caption tracks: the one shown from the start is the options' (its
    // language or label; none or no match: captions off) unless the learner chose in the
    // lesson's course before (see CaptionMemory). With streams, the media's own text caption
    // streams (an HLS lesson's WebVTT renditions) join the tracks once it opened (and may
    // be the one shown).
    const Captions& captions() const { return m_captions; }
    // Skipping silence, when offered: the learner's switch is kept in the settings
    // ("QvSkipSilence") for every lesson that offers it, and the engine skips from the
    // start when it is on. Listening without the picture, when offered: the engine stops
    // the video (again once the media opened) and the client shows its audio picture.
    bool isAudioOnly() const { return m_audioOnly; }
    // The captions are looked at when a cue comes or goes (by the media's clock and rate),
    // when playing starts or stops, after a seek and at a speed change; at least every
    // kCaptionLongestWait, at most every kCaptionShortestWait. The first look is
    // kCaptionLookSeconds after a track is chosen: within a picture at 25 a second.
    static constexpr double kCaptionLookSeconds = 0.04;
    static constexpr double kCaptionShortestWait = 0.02;
    static constexpr double kCaptionLongestWait = 0.5;
    static constexpr double kCaptionLateBy = 0.005; // wakes just after the change, not before
    // What the desktop's now-playing panel shows of this lesson (see NowPlaying).
    const NowPlayingInfo& nowPlaying() const { return m_nowPlaying; }
    // The options' chapters, else the media's own (once it opened); by start.
    const std::vector<media::Chapter>& chapters() const;
    // The chapter playing at `seconds`: -1 before the first one (or without chapters).
    int chapterAt(double seconds) const;

    // Observes the engine and opens the media.
    void begin();
    // Settles the resume position and shuts the engine down.
    void end();
    // Settles the resume position (once, and only for media that opened) while the engine
    // still knows where it is: once shut down it reads 0, which would wipe the entry.
    void settlePosition();
    bool isPrepared() const { return m_prepared; }
    // The media opened, whether or not its news has reached the main thread yet: a player
    // closed in between still settles its position and reports where it was.
    bool hasOpened() const;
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

private:
    PlayerSession(const PlayerOptions& options, std::weak_ptr<Client> client);
    // What the options set that tells the client or needs a weak self.
    void takeUp(const PlayerOptions& options);
    void setChapters(std::vector<media::Chapter> chapters);
    void setCaptions(std::vector<Captions::Track> tracks, const std::string& shown, bool withStreams);
    // Shows caption track `index` (-1: none).
    void chooseCaptions(int index);
    void setSkipsSilence(bool on);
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

    const Kind m_kind;
    const std::string m_address;
    std::weak_ptr<Client> m_client;
    std::shared_ptr<media::PlaybackEngine> m_engine;
    const std::optional<double> m_startAt;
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
    void scheduleCaptionLook(double delay);
    // Playing started or stopped, a seek landed, the speed changed: a look now, if watching.
    void captionsMayHaveMoved();
    void stopCaptionWatch();
    std::shared_ptr<foundation::Timer> m_playbackWatch;
    int m_chapter = -2; // none told yet
    bool m_observing = false;
    bool m_prepared = false; // the position is worth keeping only once the media has opened
    bool m_settled = false;
};
