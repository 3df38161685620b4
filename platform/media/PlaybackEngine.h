#pragma once
// PlaybackEngine: one media player on FFmpeg. Opens a media address (local path,
// file://, http(s):// progressive or HLS) asynchronously, plays it in sync (audio is the
// master clock), and tells its owner what happens through notifications posted on the
// main thread with the engine as sender. Its render view shows the picture.
//
// Thread: main thread only; the work runs on the core's threads. Made through create(),
// shared ownership; shutdown() releases the media on a background thread.

#include "platform/foundation/Value.h"
#include "platform/media/AvSync.h"
#include "platform/media/Chapter.h"
#include "platform/media/LoadState.h"
#include "platform/media/RenderView.h"
#include "platform/media/SilenceSkipper.h"
#include "platform/media/SubtitleCue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ui {
class Image;
}

namespace media {

class PlaybackCore;
enum class CoreEvent;

inline constexpr const char* kPlaybackIsPreparedToPlayDidChangeNotification =
    "PlaybackIsPreparedToPlayDidChangeNotification";
inline constexpr const char* kPlaybackLoadStateDidChangeNotification =
    "PlaybackLoadStateDidChangeNotification";
inline constexpr const char* kPlaybackStateDidChangeNotification = "PlaybackStateDidChangeNotification";
// The engine's first picture is in its render view's slot (once per prepareToPlay).
inline constexpr const char* kPlaybackFirstPictureNotification = "PlaybackFirstPictureNotification";
inline constexpr const char* kPlaybackDidFinishNotification = "PlaybackDidFinishNotification";
inline constexpr const char* kPlaybackDidFinishReasonUserInfoKey = "PlaybackDidFinishReasonUserInfoKey";

enum PlaybackState : int {
    PlaybackStateStopped = 0,
    PlaybackStatePlaying = 1,
    PlaybackStatePaused = 2,
    PlaybackStateInterrupted = 3,
    PlaybackStateSeekingForward = 4,
    PlaybackStateSeekingBackward = 5,
};
enum FinishReason : int {
    FinishReasonPlaybackEnded = 0,
    FinishReasonPlaybackError = 1,
    FinishReasonUserExited = 2
};

class PlaybackOptions {
public:
    static PlaybackOptions defaultOptions() { return {}; }
    void setPlayerOptionIntValue(std::int64_t value, const std::string& key) { m_player[key] = value; }
    std::int64_t playerOption(const std::string& key, std::int64_t fallback = 0) const;
    bool operator==(const PlaybackOptions&) const = default;

private:
    std::map<std::string, std::int64_t> m_player;
};

class PlaybackEngine : public std::enable_shared_from_this<PlaybackEngine> {
public:
    // Engine-wide settings.
    static void setLogReport(bool on);
    static void setLogLevel(int level); // 8: silent
    // Whether the FFmpeg libraries loaded are those the program was built with; a mismatch
    // shows the engine's alert when asked to.
    static bool checkIfFFmpegVersionMatch(bool showAlert);

    // None when the address is empty. The engine opened ahead for this address and these
    // options, when there is one.
    static std::shared_ptr<PlaybackEngine> create(const std::string& address, const PlaybackOptions& options);
    // Opening ahead: a program that knows at its start what it will play (a file given on
    // its command line) starts opening and decoding it at once, on the engine's threads,
    // while the rest of the program starts; the first create() of the same address and
    // options takes that engine, its news still to come. One nobody took is shut down by
    // discardOpenedAhead().
    // `startAt`: see setStartPosition.
    static void openAhead(const std::string& address, const PlaybackOptions& options, double startAt = 0);
    static void discardOpenedAhead();
    ~PlaybackEngine();

    const std::shared_ptr<RenderView>& view() const { return m_view; }
    void setScalingMode(int mode);
    bool shouldAutoplay() const { return m_autoplay; }
    void setShouldAutoplay(bool autoplay) { m_autoplay = autoplay; }

    void prepareToPlay();
    bool isPreparedToPlay() const { return m_prepared; }
    void play();
    void pause();
    bool isPlaying() const;
    void stop();
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

    double currentPlaybackTime() const;
    // A seek: to the key frame before `seconds`, or exactly there when the options ask for
    // exact seeks.
    void setCurrentPlaybackTime(double seconds);
    // A seek that lands exactly at `seconds` whatever the options (a key's step must never
    // move against the key's direction).
    void seekExactly(double seconds);
    // Where playing starts, exactly: given before prepareToPlay, the media opens there and
    // the first picture shown is the one at that time; given later, an exact seek there
    // unless it is the start already given. 0 by default.
    void setStartPosition(double seconds);
    // How many seeks were asked of this engine (main thread): a position that moved
    // without one moved by playing.
    std::uint64_t seekCount() const { return m_seeks; }
    double duration() const;
    // How long one picture lasts (seconds), once prepared; 0 without pictures or when the
    // media does not say.
    double frameDuration() const;
    // Whether the media has a moving picture (not sound alone, nor sound with a cover),
    // once prepared; false before.
    bool hasPictures() const;
    // The media's own chapters, once prepared (none before, or when it has none).
    const std::vector<Chapter>& chapters() const { return m_chapters; }
    // The media's text caption streams, once prepared.
    const std::vector<SubtitleStream>& subtitleStreams() const { return m_subtitleStreams; }
    // Skips the lesson's silent stretches while it plays (see SilenceSkipper); the media
    // is judged from the first time this is turned on. Off and on take effect at once.
    void setSkipsSilence(bool on);
    bool skipsSilence() const { return m_silence && m_silence->isActive(); }
    // Media seconds skipped so far, and the silent stretches found (none without skipping).
    double silenceSkipped() const { return m_silence ? m_silence->skippedSeconds() : 0; }
    const SilenceFinder* silenceFinder() const { return m_silence ? &m_silence->finder() : nullptr; }
    // Listening without the picture: off, the video is neither read nor decoded and the
    // sound alone plays (media with sound only; once prepared); on again, the picture
    // comes back where the media is. The position, speed and skips carry over.
    void setPicturesOn(bool on);
    bool picturesOn() const { return m_picturesOn; }
    float playbackRate() const { return m_rate; }
    void setPlaybackRate(float rate);
    std::shared_ptr<ui::Image> thumbnailImageAtCurrentTime() const;
    int loadState() const { return m_loadState; }
    int playbackState() const { return m_state; }
    const std::string& address() const { return m_address; }

    // For benchmarks: play without audio output and without waiting for the clock.
    void setDecodeOnlyForBenchmark(bool on) { m_benchmark = on; }
    long framesShown() const;
    long framesDecoded() const;
    // For benchmarks: how far each picture shown while the sound drove the clock was from
    // the sound's time (seconds), outside seeks.
    AvSync avSync() const;

private:
    PlaybackEngine(std::string address, const PlaybackOptions& options);
    void startCore();
    void releaseCore();
    void handle(CoreEvent event, int value);
    void post(const char* name, foundation::Dictionary userInfo = {});
    void setState(int state);

    const std::string m_address;
    const bool m_accurateSeek;
    std::shared_ptr<PictureSlot> m_slot;
    std::shared_ptr<RenderView> m_view;
    std::shared_ptr<PlaybackCore> m_core;
    bool m_autoplay = false;
    bool m_prepared = false;
    std::vector<Chapter> m_chapters;
    std::vector<SubtitleStream> m_subtitleStreams;
    bool m_playing = false;
    bool m_shutDown = false;
    bool m_finished = false;
    bool m_benchmark = false;
    float m_rate = 1.0f;
    double m_startPosition = 0;
    void seekTo(double seconds, bool exact);
    std::uint64_t m_seeks = 0;
    std::unique_ptr<SilenceSkipper> m_silence;
    bool m_picturesOn = true;
    int m_loadState = LoadStateUnknown;
    int m_state = PlaybackStateStopped;
};

} // namespace media
