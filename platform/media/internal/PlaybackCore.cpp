/*
 * Plays one media with up to four threads. The reader opens it, demuxes into a video and an audio
 * packet queue and carries out seeks; a decoder thread per stream turns packets into pictures or
 * sound; the picture thread shows pictures by the master clock and watches for stalls and the end.
 * Each seek flushes both queues and raises their serial, and the threads compare serials to drop
 * what belongs to the old position. Public calls mostly set flags and wake the threads, which run
 * until abort().
 */
#include "platform/media/internal/PlaybackCore.h"

#include "platform/media/internal/MediaInput.h"

#include "platform/foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

using foundation::log;
using foundation::LogLevel;

namespace media {

using ffmpeg::errorText;

namespace {

// The video decoder blocks once this many pictures wait, which bounds their memory. At least two
// are needed, since a late picture is dropped only when the time of the one behind it is known.
constexpr std::size_t kMaxPictures = 3;
constexpr long long kMaxQueuedBytes = 15 * 1024 * 1024;
constexpr double kEnoughBuffered = 2.0;   // seconds of packets the reader keeps ahead
constexpr double kResumeAfterStall = 1.0; // seconds buffered before a stalled stream plays on

} // namespace

PlaybackCore::PlaybackCore(std::string url, Options options, std::shared_ptr<PictureSlot> slot,
                           Listener listener)
    : m_url(std::move(url))
    , m_options(options)
    , m_slot(std::move(slot))
    , m_listener(std::move(listener)) {}

// The abort comes first, as the joins would otherwise wait on blocked threads.
PlaybackCore::~PlaybackCore() {
    abort();
    for (auto* t : {&m_reader, &m_videoThread, &m_audioThread, &m_pictureThread}) {
        if (t->joinable()) {
            // The threads hold a reference to the core, so the last one may be let go on one of
            // them and the destructor run there. A thread cannot join itself, so it is detached.
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
    }
    // The audio thread pushes into the output, so the output goes only after the joins.
    m_output.reset();
}

// The listener runs on whichever thread emits, and hears nothing more once m_abort is seen set.
void PlaybackCore::emit(Event e, int value) {
    if (!m_abort && m_listener)
        m_listener(e, value);
}

// Needs a core owned by a shared_ptr. Each thread keeps its own reference until its loop returns,
// so dropping the owner's reference does not stop playback; abort() does.
void PlaybackCore::start() {
    auto self = shared_from_this();
    m_reader = std::thread([self] { self->readLoop(); });
}

void PlaybackCore::abort() {
    // Set before anything is woken, so that a thread leaving its wait finds the flag. The same
    // flag ends an open that hangs inside FFmpeg.
    m_abort = true;
    m_videoPackets.abort();
    m_audioPackets.abort();
    {
        std::lock_guard guard(m_outputLock);
        if (m_output)
            m_output->abort();
    }
    wakePictureThread();
    wakeReader();
}

// Taking the lock and letting it go, though nothing is done under it, closes a gap: a thread that
// tested its condition before the change is already waiting when the notification comes. Without
// it the wake could be lost. The caller must not hold m_pictureLock.
void PlaybackCore::wakePictureThread() {
    { std::lock_guard guard(m_pictureLock); }
    m_pictureChanged.notify_all();
}

void PlaybackCore::wakeReader() {
    { std::lock_guard guard(m_readerLock); }
    m_readerWake.notify_all();
}

void PlaybackCore::setPaused(bool paused) {
    m_paused = paused;
    applyHold();
}

// Held means paused by the owner or stalled, so ending one does not start playback while the other
// lasts. m_holdLock makes reading the flags and applying them one step; otherwise the owner's
// setPaused() and the picture thread's watchStall() could leave the clocks and the output in
// different states. It is taken before m_outputLock, here and in startPlayback().
void PlaybackCore::applyHold() {
    {
        std::lock_guard hold(m_holdLock);
        const bool held = m_paused || m_buffering;
        m_audioClock.setPaused(held);
        m_externalClock.setPaused(held);
        std::lock_guard guard(m_outputLock);
        if (m_output)
            m_output->setPaused(held);
    }
    wakePictureThread();
}

// The clocks change speed at once, while the audio decoder reads m_rate with its next frame and
// rebuilds the tempo filter if it no longer fits.
void PlaybackCore::setRate(double rate) {
    m_rate = rate;
    m_externalClock.setSpeed(rate);
    m_audioClock.setSpeed(rate);
}

void PlaybackCore::setPicturesOn(bool on) {
    // The reader sees the flag between its reads: it then tells the demuxer to discard the stream,
    // and queues no more video packets.
    m_picturesOff = !on;
    if (!on) {
        // What was decoded for showing is let go; the decoder starves and rests.
        std::lock_guard guard(m_pictureLock);
        m_pictures.clear();
    }
    wakeReader();
    wakePictureThread();
}

// Only records the request; the reader carries it out. If requests 4 and 5 both come before the
// reader looks, there is one jump, to the target of 5. A negative target becomes 0.
void PlaybackCore::seek(double seconds, bool exact) {
    {
        std::lock_guard guard(m_seekLock);
        m_seekRequested = true;
        m_seekTarget = std::max(0.0, seconds);
        m_seekExact = exact;
        ++m_seekRequest;
        // Under the lock, so that a seek that another just finished is not taken for done.
        m_seeking = true;
    }
    // While m_seeking is set, position() answers with this, so the position jumps to the target at
    // once.
    m_lastPosition = std::max(0.0, seconds);
    wakeReader();
    wakePictureThread();
}

AvSync PlaybackCore::avSync() const {
    std::lock_guard guard(m_syncLock);
    AvSync out;
    out.pictures = m_syncPictures;
    out.meanAbs = m_syncPictures ? m_syncSumAbs / static_cast<double>(m_syncPictures) : 0;
    out.maxAbs = m_syncMaxAbs;
    return out;
}

// Once the output is ready the audio clock rules, even while it is NaN because no sound has set it
// since the start or the last seek. The acquire pairs with the release in startPlayback().
double PlaybackCore::masterClock() const {
    if (m_outputReady.load(std::memory_order_acquire))
        return m_audioClock.get();
    return m_externalClock.get();
}

// The calling thread returns after this; the others go on until abort(). The value is a negative
// FFmpeg error, as for a read error.
void PlaybackCore::failOutOfMemory(const char* doing) {
    log(LogLevel::Warn, "playback: out of memory ", doing, " ", m_url);
    emit(Event::Failed, AVERROR(ENOMEM));
}

// Seconds from the media's start, or NaN without a timestamp, which the callers test for. For
// example, 180000 in a 1/90000 time base is 2.0 s; with a container start of 1.4 s the result is
// 0.6.
double PlaybackCore::mediaTime(int64_t timestamp, double timeBase) const {
    if (timestamp == AV_NOPTS_VALUE)
        return NAN;
    double seconds = static_cast<double>(timestamp) * timeBase;
    if (m_format->start_time != AV_NOPTS_VALUE)
        seconds -= static_cast<double>(m_format->start_time) / AV_TIME_BASE;
    return seconds;
}

bool PlaybackCore::beforeSeekTarget(double pts, int64_t duration, int serial) const {
    const double seconds = duration > 0 ? static_cast<double>(duration) * m_videoTimeBase : 0.02;
    return serial == m_dropSerial && m_dropBefore >= 0 && !std::isnan(pts) &&
           pts + seconds / 2 < m_dropBefore;
}

bool PlaybackCore::beforeSeekTarget(const AVPacket& packet, int serial) const {
    return beforeSeekTarget(mediaTime(packet.pts, m_videoTimeBase), packet.duration, serial);
}

// True when the newest request has been carried out and this serial came from it; a picture of an
// earlier seek fails one test or the other.
bool PlaybackCore::seekMadeFor(int serial) const {
    std::lock_guard guard(m_seekLock);
    return m_seekMade == m_seekRequest && m_seekMadeSerial == serial;
}

// The test and the clearing of m_seeking share one lock, so a seek is finished once and its caller
// alone emits SeekDone. If request 5 comes while a picture of request 4 is shown, m_seekMade is
// still 4 and the seek stays open.
bool PlaybackCore::finishSeekFor(int serial) {
    std::lock_guard guard(m_seekLock);
    if (!m_seeking || m_seekMade != m_seekRequest || m_seekMadeSerial != serial)
        return false;
    m_seeking = false;
    return true;
}

// Falls back on the last known position during a seek and while the clock is unset; otherwise the
// clock is kept between 0 and the duration, when that is known.
double PlaybackCore::position() const {
    if (m_seeking)
        return m_lastPosition.load();
    double p = masterClock();
    if (std::isnan(p))
        return m_lastPosition.load();
    double d = m_duration.load();
    if (d > 0)
        p = std::min(p, d);
    return std::max(0.0, p);
}

bool PlaybackCore::isNetwork() const {
    return MediaInput::isNetworkAddress(m_url);
}

// The exchange lets an event out only when the state really changes, even when the reader and the
// picture thread both report it.
void PlaybackCore::setLoadState(LoadState state) {
    if (m_loadState.exchange(state) != state)
        emit(Event::LoadState, state);
}

// Runs on the reader thread before the others exist, so the fields are filled without a lock. On
// failure none of them has been touched.
bool PlaybackCore::open() {
    MediaInput::Settings settings;
    settings.networkTimeout = m_options.networkTimeout;
    settings.withAudio = m_options.realtimeAudio;
    settings.freeRun = m_options.freeRun;
    MediaInput input;
    if (!input.open(m_url, settings, m_abort))
        return false;
    m_format = std::move(input.format);
    m_video = std::move(input.video);
    m_audio = std::move(input.audio);
    m_videoIndex = input.videoIndex;
    m_audioIndex = input.audioIndex;
    m_videoTimeBase = input.videoTimeBase;
    m_audioTimeBase = input.audioTimeBase;
    if (input.duration > 0)
        m_duration = input.duration;
    m_frameDuration = input.frameDuration;
    m_chapters = std::move(input.chapters);
    m_subtitleStreams = std::move(input.subtitleStreams);
    return true;
}

// ---- the reader ----------------------------------------------------------------------

void PlaybackCore::readLoop() {
    foundation::setCurrentThreadName("media.read");
    if (!open()) {
        emit(Event::OpenFailed);
        return;
    }
    startPlayback();
    ReadState state;
    state.packet.reset(av_packet_alloc());
    if (!state.packet) {
        failOutOfMemory("reading");
        return;
    }
    while (!m_abort) {
        // Only the reader touches the demuxer: the switch is applied here, between reads.
        if (m_videoIndex >= 0 && state.picturesSkipped != m_picturesOff.load()) {
            state.picturesSkipped = m_picturesOff.load();
            m_format->streams[m_videoIndex]->discard =
                state.picturesSkipped ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
        }
        // Comes before the wait, so that full queues or the end of the media do not hold up a
        // seek.
        handleSeekRequest(state);
        if (waitWhileEnough())
            continue;
        if (!readPacket(state))
            break;
    }
}

void PlaybackCore::startPlayback() {
    // Publishes what open() stored: a thread that reads this flag as true with acquire sees those
    // fields complete.
    m_opened.store(true, std::memory_order_release);
    m_audioClock.setSpeed(m_rate);
    m_externalClock.setSpeed(m_rate);
    if (m_audioIndex >= 0) {
        auto output = std::make_unique<AudioOutput>(m_audioClock);
        output->open();
        output->flush(m_audioPackets.serial());
        std::lock_guard hold(m_holdLock);
        output->setPaused(m_paused || m_buffering);
        std::lock_guard guard(m_outputLock);
        m_output = std::move(output);
        // An abort() that ran before m_output was set found nothing to stop. As it sets m_abort
        // before taking this lock, either it or this test reaches the output.
        if (m_abort)
            m_output->abort();
        m_outputReady.store(true, std::memory_order_release);
    }
    // Brings the clocks in line with a pause asked for before the media was open.
    applyHold();
    auto self = shared_from_this();
    if (m_videoIndex >= 0)
        m_videoThread = std::thread([self] { self->videoLoop(); });
    if (m_audioIndex >= 0)
        m_audioThread = std::thread([self] { self->audioLoop(); });
    m_pictureThread = std::thread([self] { self->pictureLoop(); });
    emit(Event::Opened);
}

void PlaybackCore::handleSeekRequest(ReadState& state) {
    double target = 0;
    std::uint64_t request = 0;
    bool exact = false;
    {
        std::lock_guard guard(m_seekLock);
        if (!m_seekRequested)
            return;
        target = m_seekTarget;
        exact = m_seekExact;
        request = m_seekRequest;
        m_seekRequested = false;
    }
    // In microseconds on the container's own time line, the reverse of mediaTime(): 12.5 s with a
    // start of 1.4 s gives 13900000.
    int64_t ts = static_cast<int64_t>(target * AV_TIME_BASE);
    if (m_format->start_time != AV_NOPTS_VALUE)
        ts += m_format->start_time;
    // The upper bound is the target itself, so the demuxer is asked for a point at or before it,
    // from which an exact seek can decode forward.
    int rc = avformat_seek_file(m_format.get(), -1, INT64_MIN, ts, ts, 0);
    if (rc < 0)
        log(LogLevel::Debug, "playback: seek failed: ", errorText(rc));
    m_videoPackets.flush();
    m_audioPackets.flush();
    // Both queues start at serial 0 and are flushed here as a pair, so their serials stay equal
    // and m_dropSerial serves both decoders.
    const int serial = m_videoIndex >= 0 ? m_videoPackets.serial() : m_audioPackets.serial();
    // -1 turns the dropping off. This is set before the reader queues any packet of the new
    // serial, so the decoders know the target when the first one arrives.
    m_dropBefore = m_options.accurateSeek || exact ? target : -1.0;
    m_dropSerial = serial;
    if (m_output)
        m_output->flush(m_audioPackets.serial());
    // Both clocks become NaN, so pictures are not timed against the old position until new sound
    // or a first picture sets the time.
    m_audioClock.reset();
    m_externalClock.reset();
    m_readerAtEnd = false;
    state.drained = false;
    {
        std::lock_guard guard(m_pictureLock);
        m_pictures.clear();
    }
    {
        std::lock_guard guard(m_seekLock);
        // Records the request number taken at the top, not the current one: if a newer seek came
        // meanwhile, the two differ and this one does not end it.
        m_seekMade = request;
        m_seekMadeSerial = serial;
    }
    m_pictureChanged.notify_all();
}

// Answers true after a wait, so that the loop looks at seeks and the abort again before it reads.
// A stream that is missing or switched off counts as 1e9 s ahead and never holds the test back:
// video alone with 2.5 s queued is enough. The byte limit covers both queues together.
bool PlaybackCore::waitWhileEnough() {
    const double videoAhead =
        m_videoIndex >= 0 && !m_picturesOff ? m_videoPackets.duration() * m_videoTimeBase : 1e9;
    const double audioAhead = m_audioIndex >= 0 ? m_audioPackets.duration() * m_audioTimeBase : 1e9;
    const bool full = m_videoPackets.bytes() + m_audioPackets.bytes() > kMaxQueuedBytes ||
                      (videoAhead > kEnoughBuffered && audioAhead > kEnoughBuffered);
    if (!full && !m_readerAtEnd)
        return false;
    if (m_loadState != LoadStatePlaythroughOK && !m_buffering)
        setLoadState(LoadStatePlaythroughOK);
    // Seconds are in hand: looking again a few times a second keeps them there; at the
    // end only a seek or the end of playback has anything for the reader to do.
    std::unique_lock guard(m_readerLock);
    m_readerWake.wait_for(guard, std::chrono::milliseconds(m_readerAtEnd ? 500 : 40), [this] {
        // m_seekLock is taken inside m_readerLock here. seek() lets go of the first before
        // wakeReader() takes the second, so the two cannot deadlock.
        std::lock_guard seekGuard(m_seekLock);
        return m_abort || m_seekRequested;
    });
    return true;
}

// False ends the reader for good. The end of the media answers true, because a later seek may give
// it more to read.
bool PlaybackCore::readPacket(ReadState& state) {
    const int rc = av_read_frame(m_format.get(), state.packet.get());
    if (rc < 0) {
        if (m_abort)
            return false;
        if (rc == AVERROR_EOF || avio_feof(m_format->pb)) {
            if (!state.drained) { // the decoders are told once, and give what they hold
                if (m_videoIndex >= 0)
                    m_videoPackets.put(nullptr);
                if (m_audioIndex >= 0)
                    m_audioPackets.put(nullptr);
                // Keeps later passes at the end from queueing more drain requests; a seek clears
                // it.
                state.drained = true;
            }
            m_readerAtEnd = true;
            return true;
        }
        log(LogLevel::Warn, "playback: read error in ", m_url, ": ", errorText(rc));
        emit(Event::Failed, rc);
        return false;
    }
    PacketQueue* queue = state.packet->stream_index == m_videoIndex
                             ? (m_picturesOff ? nullptr : &m_videoPackets)
                         : state.packet->stream_index == m_audioIndex ? &m_audioPackets
                                                                      : nullptr;
    if (!queue) {
        av_packet_unref(state.packet.get());
        return true;
    }
    // The queue takes this packet's data; the reader goes on with a fresh one.
    ffmpeg::PacketPtr next(av_packet_alloc());
    if (!next) {
        failOutOfMemory("reading");
        return false;
    }
    queue->put(std::move(state.packet));
    state.packet = std::move(next);
    return true;
}

// ---- the decoders --------------------------------------------------------------------

void PlaybackCore::videoLoop() {
    foundation::setCurrentThreadName("media.video");
    ffmpeg::FramePtr owner(av_frame_alloc());
    AVFrame* frame = owner.get();
    if (!frame) {
        failOutOfMemory("decoding");
        return;
    }
    AVCodecContext* decoder = m_video.get();
    int decoderSerial = -1;
    while (!m_abort) {
        ffmpeg::PacketPtr packet;
        int serial = 0;
        if (!m_videoPackets.get(packet, serial))
            break;
        // A new serial means a seek: what the decoder still holds belongs to the old position.
        // Starting from -1, the first packet flushes too.
        if (serial != decoderSerial) {
            avcodec_flush_buffers(decoder);
            decoderSerial = serial;
        }
        // On the way to an exact seek's target, pictures that no other refers to are not
        // even decoded: they would be dropped.
        decoder->skip_frame =
            packet && beforeSeekTarget(*packet, serial) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        int rc = avcodec_send_packet(decoder, packet.get());
        packet.reset();
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            continue; // damaged data: skip it
        // Receives until the decoder asks for more input, so that the next send finds room.
        while (!m_abort) {
            rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR_EOF) {
                // Reached after the null packet, once the last held picture is out. handleEnd()
                // compares this serial with the queue's, so a drain from before a seek does not
                // count. The flush lets the decoder take packets again.
                m_videoFinishedSerial = serial;
                avcodec_flush_buffers(decoder);
                break;
            }
            if (rc < 0)
                break;
            ++m_framesDecoded;
            const double pts = mediaTime(frame->best_effort_timestamp, m_videoTimeBase);
            if (beforeSeekTarget(pts, frame->pkt_duration, serial)) {
                av_frame_unref(frame);
                continue; // an exact seek decodes from the key frame and shows nothing before the target
            }
            std::unique_lock guard(m_pictureLock);
            // A flush ends the wait as well; otherwise a full queue could keep the decoder from
            // reaching the packets of the new position.
            m_pictureChanged.wait(guard, [&] {
                return m_abort || m_pictures.size() < kMaxPictures || serial != m_videoPackets.serial();
            });
            if (m_abort || serial != m_videoPackets.serial()) {
                av_frame_unref(frame);
                continue;
            }
            // The queue takes this frame's data; decoding goes on into a fresh frame.
            ffmpeg::FramePtr next(av_frame_alloc());
            if (!next) {
                // The listener is called without m_pictureLock, which seek() and setPaused() take
                // if it calls them.
                guard.unlock();
                failOutOfMemory("decoding");
                return;
            }
            m_pictures.push_back({std::move(owner), pts, serial});
            guard.unlock();
            m_pictureChanged.notify_all();
            owner = std::move(next);
            frame = owner.get();
        }
    }
}

void PlaybackCore::audioLoop() {
    foundation::setCurrentThreadName("media.audio");
    ffmpeg::FramePtr frameOwner(av_frame_alloc());
    ffmpeg::FramePtr filteredOwner(av_frame_alloc());
    AVFrame* frame = frameOwner.get();
    AVFrame* filtered = filteredOwner.get();
    if (!frame || !filtered) {
        failOutOfMemory("decoding");
        return;
    }
    AVCodecContext* decoder = m_audio.get();
    int decoderSerial = -1;
    double mediaPosition = NAN; // media time of the next sample that leaves the filter
    while (!m_abort) {
        ffmpeg::PacketPtr packet;
        int serial = 0;
        if (!m_audioPackets.get(packet, serial))
            break;
        if (serial != decoderSerial) {
            avcodec_flush_buffers(decoder);
            // The filter may hold samples of the old position, so it goes together with the
            // decoder's state and the running media time.
            m_tempo.reset();
            decoderSerial = serial;
            mediaPosition = NAN;
        }
        int rc = avcodec_send_packet(decoder, packet.get());
        packet.reset();
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            continue;
        while (!m_abort) {
            rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR_EOF) {
                m_audioFinishedSerial = serial;
                avcodec_flush_buffers(decoder);
                break;
            }
            if (rc < 0)
                break;
            const int64_t ts = frame->best_effort_timestamp;
            const double pts = mediaTime(ts, m_audioTimeBase);
            double frameDuration = static_cast<double>(frame->nb_samples) / frame->sample_rate;
            // Sound is dropped only when the whole frame ends by the target, unlike pictures,
            // which go by their middle. With target 10.0, 1024 samples at 48000 Hz (0.021 s) from
            // 9.97 are dropped; from 9.99 they are kept and start slightly early.
            if (serial == m_dropSerial && m_dropBefore >= 0 && !std::isnan(pts) &&
                pts + frameDuration <= m_dropBefore) {
                av_frame_unref(frame);
                continue;
            }
            double rate = m_rate.load();
            if (!m_tempo.fits(frame, rate)) {
                if (!m_tempo.build(frame, rate)) {
                    av_frame_unref(frame);
                    continue;
                }
                mediaPosition = NAN;
            }
            // From here the time is counted from the samples that leave the filter; the timestamps
            // are read again only after a seek or a rebuilt filter.
            if (std::isnan(mediaPosition))
                mediaPosition = std::isnan(pts) ? 0 : pts;
            frame->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                              : av_rescale_q(ts, m_format->streams[m_audioIndex]->time_base,
                                                             {1, frame->sample_rate});
            if (!m_tempo.push(frame)) {
                av_frame_unref(frame);
                continue;
            }
            av_frame_unref(frame);
            while (!m_abort && m_tempo.pull(filtered)) {
                std::size_t bytes =
                    static_cast<std::size_t>(filtered->nb_samples) * AudioOutput::kChannels * 2;
                // m_output is set before this thread starts and stays until the destructor, so it
                // is used here without m_outputLock.
                bool ok = m_output->push(filtered->data[0], bytes, mediaPosition, m_tempo.rate(), serial);
                // Output samples cover more or less media time according to the tempo: half a
                // second of output at rate 1.5 moves the position by 0.75 s.
                mediaPosition +=
                    static_cast<double>(filtered->nb_samples) / AudioOutput::kRate * m_tempo.rate();
                av_frame_unref(filtered);
                if (!ok)
                    break;
            }
        }
    }
}

// ---- the picture thread ---------------------------------------------------------------

void PlaybackCore::pictureLoop() {
    foundation::setCurrentThreadName("media.picture");
    PictureState state;
    while (!m_abort) {
        // handleEnd() does its own waiting once all is over, so the steps below run only while
        // something is left to play.
        if (handleEnd(state))
            continue;
        watchStall(state);
        if (m_videoIndex < 0 || (m_picturesOff && m_audioIndex >= 0))
            audioOnlyStep();
        else
            showDuePicture(state);
    }
}

// Takes m_pictureLock itself, so the caller must not hold it.
bool PlaybackCore::picturesQueued() {
    std::lock_guard guard(m_pictureLock);
    return !m_pictures.empty();
}

bool PlaybackCore::handleEnd(PictureState& state) {
    // The end of the media: everything read, decoded, shown and played.
    const bool videoDone =
        m_videoIndex < 0 || m_picturesOff || m_videoFinishedSerial == m_videoPackets.serial();
    const bool audioDone = m_audioIndex < 0 || (m_audioFinishedSerial == m_audioPackets.serial() &&
                                                (!m_output || m_output->queuedSeconds() < 0.01));
    if (!m_readerAtEnd || !videoDone || !audioDone || picturesQueued()) {
        // Having something to play again, as after a seek back, arms the Ended event once more.
        state.ended = false;
        return false;
    }
    // Sent once per arrival at the end. While paused or seeking it is put off, and a later pass
    // sends it if the end still holds.
    if (!state.ended && !m_paused && !m_seeking) {
        state.ended = true;
        emit(Event::Ended);
    }
    // At the end: a seek, a pause change or the abort ends this wait early.
    std::unique_lock guard(m_pictureLock);
    if (!m_abort)
        m_pictureChanged.wait_for(guard, std::chrono::milliseconds(m_seeking ? 10 : 250));
    return true;
}

void PlaybackCore::watchStall(const PictureState& state) {
    // A network stream that runs dry stalls until it has some seconds in hand again.
    if (!isNetwork() || m_paused)
        return;
    // Once everything there is has been read, what is in hand is all there will be: a stall
    // ends (a seek into the last second would otherwise wait for more for ever).
    if (m_readerAtEnd) {
        if (m_buffering) {
            m_buffering = false;
            applyHold();
            setLoadState(LoadStatePlaythroughOK);
        }
        return;
    }
    // With audio, what counts is the sound in the output plus the packets not yet decoded; without
    // it, the video packets.
    const double ahead = m_audioIndex >= 0 ? (m_output ? m_output->queuedSeconds() : 0) +
                                                 m_audioPackets.duration() * m_audioTimeBase
                                           : m_videoPackets.duration() * m_videoTimeBase;
    const bool empty = m_audioIndex >= 0 ? ahead < 0.05 : (!picturesQueued() && m_videoPackets.count() == 0);
    // Before the first picture an empty queue is just the start, not a stall. The two limits lie
    // far apart so that playback does not flicker: with audio it stalls below 0.05 s and goes on
    // only from 1.0 s.
    if (!m_buffering && empty && state.firstShown) {
        m_buffering = true;
        applyHold();
        setLoadState(LoadStateStalled);
    } else if (m_buffering && ahead >= kResumeAfterStall) {
        m_buffering = false;
        applyHold();
        setLoadState(LoadStatePlaythroughOK);
    }
}

void PlaybackCore::audioOnlyStep() {
    // Without pictures, a seek is done once the sound of its serial has started the clock.
    if (m_seeking && !std::isnan(m_audioClock.get()) && finishSeekFor(m_audioPackets.serial()))
        emit(Event::SeekDone);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Judges the front picture under m_pictureLock, so a seek cannot clear the queue while the
// reference to it is in use. Each wait lets the lock go, and the next call judges afresh.
void PlaybackCore::showDuePicture(PictureState& state) {
    std::unique_lock guard(m_pictureLock);
    if (m_pictures.empty()) {
        m_pictureChanged.wait_for(guard, std::chrono::milliseconds(10));
        return;
    }
    Picture& front = m_pictures.front();
    PictureFacts facts;
    facts.stale = front.serial != m_videoPackets.serial();
    facts.beforeSeek = !facts.stale && m_seeking && !seekMadeFor(front.serial);
    // judge() tests this before the hold, so a seek made while paused still shows its picture.
    facts.holdFirst = m_seeking || !state.firstShown;
    facts.held = m_paused || m_buffering;
    facts.buffering = m_buffering;
    facts.freeRun = m_options.freeRun;
    facts.pts = front.pts;
    facts.rate = m_rate.load();
    // clockFor() may start the external clock, which a picture from before a seek must not do.
    if (!facts.stale && !facts.beforeSeek)
        facts.clock = clockFor(front, facts);
    if (m_pictures.size() > 1 && m_pictures[1].serial == front.serial)
        facts.nextPts = m_pictures[1].pts;

    const PictureVerdict verdict = PictureVerdict::judge(facts);
    switch (verdict.action) {
    case PictureVerdict::Action::Wait:
        m_pictureChanged.wait_for(guard, std::chrono::duration<double>(verdict.waitSeconds));
        return;
    case PictureVerdict::Action::Drop:
        m_pictures.pop_front();
        m_pictureChanged.notify_all();
        return;
    case PictureVerdict::Action::Show:
        break;
    }
    Picture picture = std::move(front);
    m_pictures.pop_front();
    // The picture is out of the queue by now, so the decoder can fill its place while this one is
    // shown.
    guard.unlock();
    m_pictureChanged.notify_all();
    showPicture(std::move(picture), state);
}

// While the clock is unset the picture's own time is returned, which makes the delay 0. Without an
// output the picture also starts the external clock; with one, a first picture is shown and the
// rest wait for the sound to start the clock. May set facts.waitingForAudio.
double PlaybackCore::clockFor(const Picture& front, PictureFacts& facts) {
    const double master = masterClock();
    if (!std::isnan(master))
        return master;
    const double at = std::isnan(front.pts) ? 0 : front.pts;
    if (m_audioIndex >= 0 && m_output && !facts.holdFirst) {
        // The sound has not started yet: wait for it (the first picture of a seek is shown).
        facts.waitingForAudio = true;
        return at;
    }
    if (m_audioIndex < 0 || !m_output)
        m_externalClock.set(at, front.serial);
    return at;
}

void PlaybackCore::showPicture(Picture picture, PictureState& state) {
    m_slot->show(picture.frame.get(), picture.pts);
    picture.frame.reset();
    ++m_framesShown;
    // A seek asked for while this picture was on its way: the picture is from before it,
    // and neither moves the position back nor ends the seek.
    const bool seeking = m_seeking;
    // Only steady playback is measured: pictures shown during a seek or a pause are out of step on
    // purpose, and an unset clock gives NaN, which the finite test leaves out.
    if (!seeking && !std::isnan(picture.pts) && m_outputReady.load(std::memory_order_acquire) && !m_paused) {
        const double apart = std::abs(picture.pts - m_audioClock.get());
        if (std::isfinite(apart)) {
            std::lock_guard guard(m_syncLock);
            ++m_syncPictures;
            m_syncSumAbs += apart;
            m_syncMaxAbs = std::max(m_syncMaxAbs, apart);
        }
    }
    const bool ofNewestSeek = seeking && seekMadeFor(picture.serial);
    // If a seek to 60 comes while a picture of 12 is on its way, the position stays at 60.
    if (!std::isnan(picture.pts) && (!seeking || ofNewestSeek))
        m_lastPosition = picture.pts;
    if (!state.firstShown) {
        state.firstShown = true;
        emit(Event::FirstPicture);
    }
    // A seek asked for since this picture's is not done by it (the check and the end are
    // one step under the seek lock).
    if (ofNewestSeek && finishSeekFor(picture.serial)) {
        // Restarted once the picture is out and before SeekDone, so a listener that asks for
        // position() then gets a time counted from this picture.
        if (m_audioIndex < 0 || !m_output)
            m_externalClock.set(std::isnan(picture.pts) ? 0 : picture.pts, m_videoPackets.serial());
        emit(Event::SeekDone);
    }
}

} // namespace media
