/*
 * Drives one PlaybackCore for a player on the main thread and turns its events into state changes
 * and notifications. prepareToPlay() starts the core paused; its events hop to the main queue and
 * reach handle(), where Opened marks the engine prepared and starts playback if it was asked for.
 * Core and view share one PictureSlot, through which the pictures pass. stop() lets the core go
 * and allows another prepareToPlay(), while shutdown() is final. One engine can also be opened
 * ahead and handed over by create().
 */
#include "platform/media/PlaybackEngine.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/internal/PlaybackCore.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/VolumeView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media {

namespace {

// True while a wake-up is queued on the main run loop.
std::atomic<bool> g_wakePending{false};

// A new picture: the video must be shown again, and a host asleep in its event wait woken once.
void pictureChanged() {
    ui::markVideoDirty();
    // Three pictures that arrive before the main loop runs queue a single block. Running it clears
    // the flag, so the next picture can wake the loop again.
    if (!g_wakePending.exchange(true))
        foundation::RunLoop::main().post([] { g_wakePending = false; });
}

// The plain static flag relies on the main thread, which create() asserts before calling this.
void bindVolumeOnce() {
    static bool bound = false;
    if (bound)
        return;
    bound = true;
    // Static, so that the volume observer's owner lives as long as the program.
    static auto owner = std::make_shared<int>(0);
    AudioOutput::setVolume(ui::SystemVolume::shared().value());
    ui::SystemVolume::shared().addObserver(owner, [](float v) { AudioOutput::setVolume(v); });
}

// Joining a core's threads may wait for a network read to give up: not on the main thread,
// but on one queue that outlives every engine and drains when the program ends, so no
// engine thread outlives main(). An engine released later still in the program's exit (a
// controller kept by another static) joins on its own thread: the queue is gone by then.
std::atomic<bool> g_teardownClosed{false};

struct TeardownQueue {
    std::shared_ptr<foundation::DispatchQueue> queue = foundation::DispatchQueue::create("media.teardown");
    // A destructor's body runs before its members are destroyed, so releaseCore() sees the flag
    // before the queue goes away.
    ~TeardownQueue() { g_teardownClosed = true; }
};

} // namespace

std::int64_t PlaybackOptions::playerOption(const std::string& key, std::int64_t fallback) const {
    auto it = m_player.find(key);
    return it == m_player.end() ? fallback : it->second;
}

void PlaybackEngine::setLogReport(bool on) {
    (void)on;
} // reports go nowhere but the debug log

// For example, 7 lets only fatal messages through, 5 adds errors, and 4 or less adds warnings and
// information.
void PlaybackEngine::setLogLevel(int level) {
    // The engine's levels: 8 is silent; lower numbers say more.
    av_log_set_level(level >= 8   ? AV_LOG_QUIET
                     : level >= 6 ? AV_LOG_FATAL
                     : level >= 5 ? AV_LOG_ERROR
                                  : AV_LOG_INFO);
}

// FFmpeg packs a version as major << 16 | minor << 8 | micro, so shifting by 8 drops the micro
// part: 60.3.100 and 60.3.101 agree, 60.3.100 and 60.4.100 do not.
bool PlaybackEngine::checkIfFFmpegVersionMatch(bool showAlert) {
    struct Library {
        const char* name;
        unsigned built, loaded;
    };
    const Library libraries[] = {
        {"avutil", LIBAVUTIL_VERSION_INT, avutil_version()},
        {"avcodec", LIBAVCODEC_VERSION_INT, avcodec_version()},
        {"avformat", LIBAVFORMAT_VERSION_INT, avformat_version()},
        {"swscale", LIBSWSCALE_VERSION_INT, swscale_version()},
        {"swresample", LIBSWRESAMPLE_VERSION_INT, swresample_version()},
        {"avfilter", LIBAVFILTER_VERSION_INT, avfilter_version()},
    };
    std::string mismatches;
    for (const auto& lib : libraries) {
        // Major and minor must agree; micro versions are compatible.
        if ((lib.built >> 8) != (lib.loaded >> 8))
            mismatches += std::string(lib.name) + " " + std::to_string(lib.built >> 16) + "." +
                          std::to_string((lib.built >> 8) & 0xFF) + " ≠ " + std::to_string(lib.loaded >> 16) +
                          "." + std::to_string((lib.loaded >> 8) & 0xFF) + "\n";
    }
    if (mismatches.empty())
        return true;
    foundation::log(foundation::LogLevel::Warn, "FFmpeg libraries differ from the build: ", mismatches);
    if (showAlert) {
        // The alert waits for the main queue, so the text is captured by copy and the window is
        // looked up only then. Without a window the log entry is the only report.
        foundation::DispatchQueue::main()->async([mismatches] {
            ui::Window* key = ui::Application::shared().keyWindow();
            ui::ViewController* top = key ? key->topMostController() : nullptr;
            if (!top)
                return;
            auto alert = ui::AlertController::create(
                "FFmpeg version mismatch",
                mismatches); // i18n: a report for whoever built the program, in one language
            alert->addAction({"OK", ui::AlertActionStyle::Cancel, nullptr}); // i18n: with the report above
            top->presentViewController(alert, true);
        });
    }
    return false;
}

namespace {

// The engine opened ahead, waiting for its player (main thread only).
struct OpenedAhead {
    // Address and options together are the key: create() hands the engine over only when both are
    // equal.
    std::string address;
    PlaybackOptions options;
    std::shared_ptr<PlaybackEngine> engine;
};

OpenedAhead& openedAhead() {
    static OpenedAhead ahead;
    return ahead;
}

} // namespace

std::shared_ptr<PlaybackEngine> PlaybackEngine::create(const std::string& address,
                                                       const PlaybackOptions& options) {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::create");
    if (address.empty())
        return nullptr;
    // The exchange empties the place, so a waiting engine is handed out once. When address or
    // options differ, it goes on waiting and a new engine is made.
    if (auto& ahead = openedAhead(); ahead.engine && ahead.address == address && ahead.options == options)
        return std::exchange(ahead.engine, nullptr);
    bindVolumeOnce();
    // The engine needs a shared_ptr from the start, because post() and startCore() obtain pointers
    // to it from itself.
    return std::shared_ptr<PlaybackEngine>(new PlaybackEngine(address, options));
}

void PlaybackEngine::openAhead(const std::string& address, const PlaybackOptions& options, double startAt) {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::openAhead");
    // Clearing the place first also keeps create() below from returning the engine that was
    // waiting there.
    discardOpenedAhead();
    auto engine = create(address, options);
    if (!engine)
        return;
    // Set before preparing, so that startCore() can make the seek the reader's first act.
    engine->setStartPosition(startAt);
    engine->prepareToPlay();
    openedAhead() = {address, options, std::move(engine)};
}

void PlaybackEngine::discardOpenedAhead() {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::discardOpenedAhead");
    // Shut down and not merely dropped, so its core is aborted even if something else still holds
    // the engine.
    if (auto engine = std::exchange(openedAhead().engine, nullptr))
        engine->shutdown();
}

PlaybackEngine::PlaybackEngine(std::string address, const PlaybackOptions& options)
    : m_address(std::move(address))
    , m_accurateSeek(options.playerOption("enable-accurate-seek") == 1)
    , m_slot(std::make_shared<PictureSlot>())
    , m_view(RenderView::create(m_slot)) {
    m_slot->setOnChange(&pictureChanged);
}

PlaybackEngine::~PlaybackEngine() {
    m_silence.reset(); // its looks call into the core
    releaseCore();
}

void PlaybackEngine::setScalingMode(int mode) {
    m_view->setScalingMode(static_cast<ScalingMode>(mode));
}

// Needs a living shared_ptr to the engine, so it must not be called from the destructor;
// releaseCore() posts nothing for that reason.
void PlaybackEngine::post(const char* name, foundation::Dictionary userInfo) {
    foundation::NotificationCenter::defaultCenter().post(name, foundation::Value(shared_from_this()),
                                                         std::move(userInfo));
}

void PlaybackEngine::setState(int state) {
    // Stored before posting, so an observer that reads the state finds the new one. A notification
    // goes out even when the value is unchanged.
    m_state = state;
    post(kPlaybackStateDidChangeNotification);
}

void PlaybackEngine::startCore() {
    PlaybackCore::Options options;
    options.accurateSeek = m_accurateSeek;
    options.realtimeAudio = !m_benchmark;
    options.freeRun = m_benchmark;
    // A weak pointer, since a strong one would form a cycle: the engine owns the core, and the
    // core keeps this callback. An event that arrives after the engine's death is dropped.
    std::weak_ptr<PlaybackEngine> weak = weak_from_this();
    m_core = std::make_shared<PlaybackCore>(m_address, options, m_slot, [weak](CoreEvent e, int value) {
        foundation::DispatchQueue::main()->async([weak, e, value] {
            if (auto self = weak.lock())
                self->handle(e, value);
        });
    });
    // Rate and pause are set before start(), so the core begins with them. It stays paused until
    // play() releases it, usually from the Opened event.
    m_core->setRate(m_rate);
    m_core->setPaused(true);
    // Asked before the reader starts, the seek is its first act: nothing before it shows.
    if (m_startPosition > 0) {
        ++m_seeks;
        m_core->seek(m_startPosition, true);
    }
    m_core->start();
}

void PlaybackEngine::releaseCore() {
    if (!m_core)
        return;
    // m_core is emptied first, so handle() and the getters treat the engine as having no core from
    // here on. abort() comes before the hand-over so that the threads are already stopping when
    // the queue joins them.
    auto core = std::move(m_core);
    core->abort();
    if (g_teardownClosed)
        return; // core's last owner joins here
    static TeardownQueue teardown;
    // The block takes over this reference and lets it go on the queue, so the wait does not hold
    // up the caller.
    teardown.queue->async([core = std::move(core)]() mutable { core.reset(); });
}

void PlaybackEngine::prepareToPlay() {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::prepareToPlay");
    // A second call while a core exists does nothing; after stop() it makes a new core.
    if (m_shutDown || m_core)
        return;
    m_finished = false;
    startCore();
}

void PlaybackEngine::handle(CoreEvent event, int value) {
    if (m_shutDown || !m_core)
        return;
    switch (event) {
    case CoreEvent::Opened:
        m_prepared = true;
        m_chapters = m_core->chapters(); // written before the reader emitted Opened
        m_subtitleStreams = m_core->subtitleStreams();
        post(kPlaybackIsPreparedToPlayDidChangeNotification);
        // m_playing is already true if play() was called during opening; that request is carried
        // out here.
        if (m_autoplay || m_playing)
            play();
        break;
    case CoreEvent::OpenFailed:
    case CoreEvent::Failed:
        // m_finished lets only the first failure or end be reported, until a play, a seek or a new
        // prepareToPlay() clears it.
        if (m_finished)
            break;
        m_finished = true;
        m_playing = false;
        m_core->setPaused(true);
        setState(PlaybackStateStopped);
        post(kPlaybackDidFinishNotification,
             {{kPlaybackDidFinishReasonUserInfoKey,
               foundation::Value(static_cast<int>(FinishReasonPlaybackError))}});
        break;
    case CoreEvent::LoadState:
        m_loadState = value;
        post(kPlaybackLoadStateDidChangeNotification);
        break;
    case CoreEvent::FirstPicture:
        post(kPlaybackFirstPictureNotification);
        break;
    case CoreEvent::SeekDone:
        // Replaces the seeking state set by seekTo() with the one the user last asked for.
        setState(m_playing ? PlaybackStatePlaying : PlaybackStatePaused);
        break;
    case CoreEvent::Ended: {
        if (m_finished)
            break;
        m_finished = true;
        m_playing = false;
        m_core->setPaused(true);
        // Data that ends well before the length the media declares is a stream that died.
        double d = m_core->duration(), at = m_core->position();
        // The tolerance is 5 % of the length but at least 1 s. For 600 s it is 30 s: an end at 560
        // counts as an error, one at 580 as a normal end. For 10 s it is 1 s. With an unknown
        // length the end is taken as normal.
        bool cutShort = d > 0 && at < d - std::max(1.0, d * 0.05);
        setState(PlaybackStateStopped);
        post(kPlaybackDidFinishNotification,
             {{kPlaybackDidFinishReasonUserInfoKey,
               foundation::Value(
                   static_cast<int>(cutShort ? FinishReasonPlaybackError : FinishReasonPlaybackEnded))}});
        break;
    }
    }
}

void PlaybackEngine::play() {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::play");
    if (m_shutDown)
        return;
    // The wish is recorded before the checks, so a call made during opening is not lost: the
    // Opened event finds it.
    m_playing = true;
    if (!m_core || !m_prepared)
        return; // starts once prepared
    if (m_finished) {
        // Played to the end: play again from the start.
        m_finished = false;
        // The seek is asked for before the core is unpaused, so that playback does not resume at
        // the old end.
        m_core->seek(0);
    }
    m_core->setPaused(false);
    setState(PlaybackStatePlaying);
}

void PlaybackEngine::pause() {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::pause");
    if (m_shutDown)
        return;
    m_playing = false;
    if (!m_core || !m_prepared)
        return;
    m_core->setPaused(true);
    setState(PlaybackStatePaused);
}

bool PlaybackEngine::isPlaying() const {
    // A play() still waiting for the media to open does not count as playing.
    return !m_shutDown && m_core && m_prepared && m_playing;
}

void PlaybackEngine::stop() {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::stop");
    if (m_shutDown || !m_core)
        return;
    m_playing = false;
    // play() and seeks now wait until a new core reports Opened. The start position is kept and
    // applies again to the next core.
    m_prepared = false;
    releaseCore();
    setState(PlaybackStateStopped);
}

// Final: m_shutDown is never cleared, and the methods that act on the core return early once it is
// set. The silence skipper goes before the core because its hooks use it. No state change is
// posted.
void PlaybackEngine::shutdown() {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::shutdown");
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_playing = false;
    m_prepared = false;
    m_silence.reset();
    releaseCore();
}

double PlaybackEngine::currentPlaybackTime() const {
    if (m_shutDown || !m_core)
        return 0;
    return m_core->position();
}

void PlaybackEngine::setCurrentPlaybackTime(double seconds) {
    seekTo(seconds, false);
}

void PlaybackEngine::seekExactly(double seconds) {
    seekTo(seconds, true);
}

// Without a core the value waits for startCore(). With one, only a changed value causes a seek: an
// engine opened ahead at 90 s and given 90 again is left alone, while 95 makes it seek. NaN and
// negative values are ignored.
void PlaybackEngine::setStartPosition(double seconds) {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::setStartPosition");
    if (std::isnan(seconds) || seconds < 0)
        return;
    if (!m_core) {
        m_startPosition = seconds;
    } else if (seconds != std::exchange(m_startPosition, seconds)) {
        if (m_prepared) {
            seekExactly(seconds);
        } else { // still opening: the reader takes the request before its first read
            ++m_seeks;
            m_core->seek(seconds, true);
        }
    }
}

void PlaybackEngine::seekTo(double seconds, bool exact) {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::setCurrentPlaybackTime");
    if (m_shutDown || !m_core || !m_prepared || std::isnan(seconds))
        return;
    // 12.3456 becomes 12.345, and a negative time becomes 0.
    double target = std::floor(std::max(0.0, seconds) * 1000.0) / 1000.0; // whole milliseconds
    // Read before the seek, as it decides the direction reported below; an equal target counts as
    // forward.
    double from = m_core->position();
    // After an end, this makes the next play() continue from the target instead of the start.
    m_finished = false;
    ++m_seeks;
    m_core->seek(target, exact);
    setState(target >= from ? PlaybackStateSeekingForward : PlaybackStateSeekingBackward);
}

void PlaybackEngine::setSkipsSilence(bool on) {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::setSkipsSilence");
    // Switching off what was never switched on does not create a skipper.
    if (m_shutDown || (!on && !m_silence))
        return;
    if (!m_silence) {
        SilenceSkipper::Hooks hooks;
        // The hooks hold a plain `this`, which is sound because the engine owns the skipper and
        // resets it before the core. NAN stands for no position yet.
        hooks.position = [this] { return m_core && m_prepared ? m_core->position() : NAN; };
        hooks.playing = [this] { return m_core && m_prepared && m_playing && !m_finished; };
        hooks.jump = [this](double to) {
            // Goes straight to the core and not through seekTo(), so a skipped silence does not
            // post a seeking state.
            if (m_core)
                m_core->seek(to, true);
        };
        m_silence = std::make_unique<SilenceSkipper>(m_address, std::move(hooks));
    }
    // Once made, the skipper is kept and only switched on or off.
    m_silence->setActive(on);
}

void PlaybackEngine::setPicturesOn(bool on) {
    foundation::RunLoop::assertOnMainThread("PlaybackEngine::setPicturesOn");
    // Pictures can be switched only when the media has both video and sound; a repeated value is
    // ignored, which also avoids a needless seek.
    if (m_shutDown || !m_core || !m_prepared || on == m_picturesOn || !m_core->hasVideo() ||
        !m_core->hasAudio())
        return;
    m_picturesOn = on;
    m_core->setPicturesOn(on);
    if (on)
        m_core->seek(m_core->position(), true); // a picture for where the sound is
}

double PlaybackEngine::duration() const {
    if (m_shutDown || !m_core)
        return 0;
    return m_core->duration();
}

bool PlaybackEngine::hasPictures() const {
    return !m_shutDown && m_core && m_prepared && m_core->hasVideo();
}

double PlaybackEngine::frameDuration() const {
    if (m_shutDown || !m_core || !m_prepared)
        return 0;
    return m_core->frameDuration();
}

void PlaybackEngine::setPlaybackRate(float rate) {
    if (std::isnan(rate) || rate <= 0)
        return;
    // 8 becomes 4 and 0.1 becomes 0.25. The value is kept, so a core started later gets it too.
    m_rate = std::clamp(rate, 0.25f, 4.0f);
    if (m_core)
        m_core->setRate(m_rate);
}

std::shared_ptr<ui::Image> PlaybackEngine::thumbnailImageAtCurrentTime() const {
    // Asks the slot and not the core, so it does not depend on a running core; null when the slot
    // holds no picture.
    return m_slot->image();
}

long PlaybackEngine::framesShown() const {
    // This count and the two below come from the current core, so they read as empty without one.
    return m_core ? m_core->framesShown() : 0;
}
AvSync PlaybackEngine::avSync() const {
    return m_core ? m_core->avSync() : AvSync{};
}

long PlaybackEngine::framesDecoded() const {
    return m_core ? m_core->framesDecoded() : 0;
}

} // namespace media
