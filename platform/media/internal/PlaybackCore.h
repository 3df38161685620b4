#pragma once
// PlaybackCore: the working half of one playback engine. A reader thread demuxes into
// bounded packet queues; a video and an audio decoder thread decode; the audio output is
// the master clock (the system clock when there is no audio); a picture thread shows
// each frame when the clock reaches it, dropping frames that are too late. A seek bumps
// the queues' serial so stale packets and frames are dropped. Events (opened, load state,
// ended, failed, first picture, seek done) go to the owner through one callback, from the
// core's threads.
//
// The reader runs open, then: handle a seek request, wait while enough is read, read a
// packet. The picture thread runs: handle the end, watch for a stall, then the audio-only
// step or showing the due picture (as PictureVerdict judges the front one).
//
// Thread: the public methods from the engine (main thread); the rest on its own threads.
// Owned by shared_ptr; abort() then the destructor end the threads.

#include "platform/media/AvSync.h"
#include "platform/media/Chapter.h"
#include "platform/media/LoadState.h"
#include "platform/media/PictureSlot.h"
#include "platform/media/SubtitleCue.h"
#include "platform/media/internal/AudioOutput.h"
#include "platform/media/internal/CoreEvent.h"
#include "platform/media/internal/FFmpegHandles.h"
#include "platform/media/internal/MediaClock.h"
#include "platform/media/internal/PacketQueue.h"
#include "platform/media/internal/PictureVerdict.h"
#include "platform/media/internal/TempoFilter.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace media {

class PlaybackCore : public std::enable_shared_from_this<PlaybackCore> {
public:
    using Event = CoreEvent;
    using Listener = std::function<void(Event, int value)>;

    struct Options {
        bool accurateSeek = false;
        double networkTimeout = 10; // seconds a network read may hang before the stream counts as dead
        bool realtimeAudio = true;  // false: no audio output (benchmarks)
        bool freeRun = false;       // show each picture as soon as it is decoded (benchmarks)
    };

    PlaybackCore(std::string url, Options options, std::shared_ptr<PictureSlot> slot, Listener listener);
    ~PlaybackCore();

    void start();
    void abort();
    void setPaused(bool paused);
    void setRate(double rate);
    // `exact`: pictures (and sound) before the target are dropped even where the options
    // seek to key frames.
    void seek(double seconds, bool exact = false);
    // Off: the video's packets are no longer read (the demuxer skips them) nor decoded, and
    // the sound alone drives playback, as for media without pictures. On again: pictures
    // come back from the next seek (the engine seeks to where the media is).
    void setPicturesOn(bool on);

    double position() const;
    double duration() const { return m_duration.load(); }
    double frameDuration() const { return m_frameDuration.load(); }
    // The media's chapters: set on the reader thread before Opened is emitted, read after.
    const std::vector<Chapter>& chapters() const { return m_chapters; }
    // Its text caption streams, the same way.
    const std::vector<SubtitleStream>& subtitleStreams() const { return m_subtitleStreams; }
    bool hasVideo() const { return m_opened.load(std::memory_order_acquire) && m_videoIndex >= 0; }
    bool hasAudio() const { return m_opened.load(std::memory_order_acquire) && m_audioIndex >= 0; }
    int loadState() const { return m_loadState.load(); }
    // Frames shown and dropped so far (benchmarks).
    long framesShown() const { return m_framesShown.load(); }
    long framesDecoded() const { return m_framesDecoded.load(); }
    AvSync avSync() const;

private:
    struct Picture {
        ffmpeg::FramePtr frame;
        double pts;
        int serial;
    };
    // The reader's steps.
    struct ReadState {
        ffmpeg::PacketPtr packet;     // the next packet to read into
        bool drained = false;         // the decoders were told the end
        bool picturesSkipped = false; // the video stream is discarded by the demuxer
    };
    void readLoop();
    bool open();
    void startPlayback();
    void handleSeekRequest(ReadState& state);
    // Waits a little when enough is read ahead (or all of it); false when reading is due.
    bool waitWhileEnough();
    // False when reading ends (a read error, no memory, abort).
    bool readPacket(ReadState& state);

    void videoLoop();
    void audioLoop();

    // The picture thread's steps.
    struct PictureState {
        bool firstShown = false;
        bool ended = false; // the end was told
    };
    void pictureLoop();
    // At the end of the media: tells it once, and waits for a seek, a pause or abort.
    bool handleEnd(PictureState& state);
    void watchStall(const PictureState& state);
    void audioOnlyStep();
    void showDuePicture(PictureState& state);
    // The clock to judge `front` by, starting the system clock at it when nothing else will;
    // marks the facts as waiting for the sound when the sound will start the clock.
    double clockFor(const Picture& front, PictureFacts& facts);
    void showPicture(Picture picture, PictureState& state);
    bool picturesQueued();
    double masterClock() const;
    // Logs why the media stops and tells the owner (on a failed allocation).
    void failOutOfMemory(const char* doing);
    // Seconds from the media's start of a timestamp in `timeBase` (NaN when it has none).
    double mediaTime(int64_t timestamp, double timeBase) const;
    // Whether a picture of this time and duration (in the video's time base) is dropped on
    // the way to an exact seek's target.
    bool beforeSeekTarget(double pts, int64_t duration, int serial) const;
    bool beforeSeekTarget(const AVPacket& packet, int serial) const;
    // Whether the newest seek is made and `serial` is the one it started.
    bool seekMadeFor(int serial) const;
    // Ends the seek when the newest one is made and `serial` is its; answers whether it did.
    bool finishSeekFor(int serial);
    // Applies the hold (paused by the owner, or buffering) to the clocks and the output.
    void applyHold();
    // Wakes the picture thread; passing through its lock first means a wait it is about
    // to begin sees the change that called this.
    void wakePictureThread();
    void wakeReader();
    void setLoadState(LoadState state);
    void emit(Event e, int value = 0);
    bool isNetwork() const;

    const std::string m_url;
    const Options m_options;
    std::shared_ptr<PictureSlot> m_slot;
    Listener m_listener;

    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_paused{true};
    std::atomic<bool> m_buffering{false};
    std::atomic<bool> m_picturesOff{false};
    std::atomic<double> m_rate{1.0};
    std::atomic<double> m_duration{0};
    std::atomic<double> m_frameDuration{0};
    std::vector<Chapter> m_chapters;
    std::vector<SubtitleStream> m_subtitleStreams;
    std::atomic<int> m_loadState{0};
    std::atomic<long> m_framesShown{0};
    std::atomic<long> m_framesDecoded{0};

    // Set by the reader while opening, then read-only: the threads it starts afterwards
    // read them freely; the owner's thread reads them only once m_opened says so.
    std::atomic<bool> m_opened{false};
    ffmpeg::FormatPtr m_format;
    ffmpeg::CodecPtr m_video;
    ffmpeg::CodecPtr m_audio;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    double m_videoTimeBase = 0;
    double m_audioTimeBase = 0;

    PacketQueue m_videoPackets;
    PacketQueue m_audioPackets;
    MediaClock m_audioClock;
    MediaClock m_externalClock;

    // The hold: protected by m_holdLock, so that the owner's pause and the picture
    // thread's buffering never lose each other's change. Taken before m_outputLock.
    std::mutex m_holdLock;

    // The audio output, made by the reader once the media is open; the audio thread (started
    // after it) uses it freely, the owner's thread under m_outputLock.
    std::mutex m_outputLock;
    std::unique_ptr<AudioOutput> m_output;
    std::atomic<bool> m_outputReady{false};

    // The reader sleeps here while it has read enough or all; seeks and abort wake it.
    std::mutex m_readerLock;
    std::condition_variable m_readerWake;

    // Seeking: protected by m_seekLock. Each request has a number; the reader records the
    // number it made and the serial its packets carry, and only a picture (or audio) of
    // that serial, once the newest request is made, ends the seek.
    mutable std::mutex m_seekLock;
    bool m_seekRequested = false;
    double m_seekTarget = 0;
    bool m_seekExact = false;
    std::uint64_t m_seekRequest = 0;
    std::uint64_t m_seekMade = 0;
    int m_seekMadeSerial = -1;
    std::atomic<double> m_dropBefore{-1}; // accurate seek: frames before this are dropped
    std::atomic<int> m_dropSerial{-1};
    std::atomic<bool> m_seeking{false};
    std::atomic<double> m_lastPosition{0};

    // End of stream.
    std::atomic<bool> m_readerAtEnd{false};
    std::atomic<int> m_videoFinishedSerial{-1};
    std::atomic<int> m_audioFinishedSerial{-1};

    // How far shown pictures were from the sound (benchmarks); protected by m_syncLock.
    mutable std::mutex m_syncLock;
    long m_syncPictures = 0;
    double m_syncSumAbs = 0;
    double m_syncMaxAbs = 0;

    // Decoded pictures waiting for their time; protected by m_pictureLock.
    std::mutex m_pictureLock;
    std::condition_variable m_pictureChanged;
    std::deque<Picture> m_pictures;

    TempoFilter m_tempo; // audio thread only

    std::thread m_reader, m_videoThread, m_audioThread, m_pictureThread;
};

} // namespace media
