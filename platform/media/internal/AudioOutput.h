#pragma once
// AudioOutput: plays decoded audio (signed 16-bit stereo at 48 kHz) and keeps the audio
// clock: as samples play, the clock is set to the media time they carry. It opens an SDL
// audio device; when none can be opened (no sound card, headless) a null output consumes
// the samples in real time, so playback still runs at its pace.
//
// Thread: the audio thread pushes, the device (or the null output's thread) pulls; the
// engine pauses, flushes and aborts. An internal lock.

#include "platform/media/internal/MediaClock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace media {

class AudioOutput {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kBytesPerSecond = kRate * kChannels * 2;

    explicit AudioOutput(MediaClock& clock);
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    void open();
    bool usesDevice() const { return m_device != 0; }

    // Blocks while 0.15 s of audio is already queued; false on abort or when `serial` is no
    // longer current.
    bool push(const std::uint8_t* data, std::size_t bytes, double mediaPts, double rate, int serial);
    // Drops queued audio of older serials (a seek).
    void flush(int serial);
    void setPaused(bool paused);
    void abort();
    double queuedSeconds() const;

    // The output volume, 0 to 1, for every output of the process.
    static void setVolume(float volume);

private:
    struct Chunk {
        std::vector<std::uint8_t> data;
        std::size_t read = 0;
        double pts = 0;
        double rate = 1;
        int serial = 0;
    };
    void pull(std::uint8_t* out, std::size_t length);
    static void sdlCallback(void* self, std::uint8_t* stream, int length);
    void runNullOutput();

    MediaClock& m_clock;
    std::uint32_t m_device = 0;
    std::thread m_null;
    std::atomic<bool> m_stop{false};
    double m_latency = 0;

    // All the following fields are protected by m_lock.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Chunk> m_chunks;
    std::size_t m_queuedBytes = 0;
    int m_serial = 0;
    bool m_paused = true;
    bool m_abort = false;
};

} // namespace media
