/*
 * Plays queued sound and moves the media clock along as the sound is taken. push() adds chunks and
 * waits while the queue is full; pull(), called by the SDL device or by the thread that stands in
 * for it, empties the queue, sets the clock and wakes push(). They share the queue and its flags
 * under m_lock. Sound needs open() and setPaused(false), and push() takes a chunk when its serial
 * is the one last given to flush(), 0 at first.
 */
#include "platform/media/internal/AudioOutput.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace media {

namespace {

std::atomic<float> g_volume{1.0f};

// SDL counts audio subsystem users and keeps its device list in unguarded globals; engines
// open and close their outputs on their own threads (a lesson closing while the next one
// opens), so every init/open and close/quit pair goes through this lock.
std::mutex g_sdlAudioLock;

void applyVolume(std::uint8_t* data, std::size_t bytes) {
    // Read once, so one buffer has one volume. setVolume() keeps it at 1 or below, so a scaled
    // sample still fits 16 bits.
    float v = g_volume.load();
    if (v >= 0.999f)
        return;
    auto* s = reinterpret_cast<std::int16_t*>(data);
    for (std::size_t i = 0; i < bytes / 2; ++i)
        s[i] = static_cast<std::int16_t>(static_cast<float>(s[i]) * v);
}

} // namespace

void AudioOutput::setVolume(float volume) {
    g_volume = std::clamp(volume, 0.0f, 1.0f);
}

namespace {

// Whether asking SDL for sound can succeed: a sound server's socket or a sound card. On a
// machine with neither, SDL's ALSA attempt would fill the terminal with library errors.
bool soundOutputLikely() {
    if (std::getenv("SDL_AUDIODRIVER") || std::getenv("PULSE_SERVER"))
        return true;
    std::error_code ec;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime ? runtime : "/run/user/" + std::to_string(::getuid());
    for (const char* socket : {"/pulse/native", "/pipewire-0"})
        if (std::filesystem::exists(runtimeDir + socket, ec))
            return true;
    std::string cards;
    if (!foundation::FileManager::defaultManager().readFile("/proc/asound/cards", cards))
        return false;
    return cards.find("no soundcards") == std::string::npos && !cards.empty();
}

} // namespace

AudioOutput::AudioOutput(MediaClock& clock)
    : m_clock(clock) {}

AudioOutput::~AudioOutput() {
    // Wakes a waiting push() and lets go of m_lock before the device closes, since a callback
    // still running needs that lock to finish.
    abort();
    if (m_device) {
        std::lock_guard guard(g_sdlAudioLock);
        SDL_CloseAudioDevice(m_device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    m_stop = true;
    if (m_null.joinable())
        m_null.join();
}

void AudioOutput::open() {
    static const bool likely = [] {
        bool yes = soundOutputLikely();
        if (!yes)
            foundation::log(foundation::LogLevel::Info,
                            "audio: no sound device on this machine; playing silently");
        return yes;
    }();
    std::unique_lock sdl(g_sdlAudioLock);
    if (likely && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        SDL_AudioSpec want{}, have{};
        want.freq = kRate;
        want.format = AUDIO_S16SYS;
        want.channels = kChannels;
        want.samples = 1024;
        want.callback = &AudioOutput::sdlCallback;
        want.userdata = this;
        // The last 0 allows no change of format: SDL converts if the device differs, and the byte
        // counts in pull() stay true.
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (m_device) {
            // Set before the device starts, as pull() reads it; 1024 samples are about 21 ms.
            m_latency = static_cast<double>(have.samples) / kRate;
            SDL_PauseAudioDevice(m_device, 0);
            return;
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    const std::string reason = likely ? SDL_GetError() : "none found";
    sdl.unlock();
    foundation::log(foundation::LogLevel::Debug, "audio: no output device (", reason, "); playing silently");
    m_null = std::thread([this] { runNullOutput(); });
}

void AudioOutput::runNullOutput() {
    foundation::setCurrentThreadName("audio.null");
    constexpr std::size_t kSlice = kBytesPerSecond / 100; // 10 ms
    std::vector<std::uint8_t> sink(kSlice);
    auto next = std::chrono::steady_clock::now();
    while (!m_stop) {
        // Steps from the last deadline and not from the present time, so late wake-ups do not add
        // up.
        next += std::chrono::milliseconds(10);
        pull(sink.data(), sink.size());
        std::this_thread::sleep_until(next);
        auto now = std::chrono::steady_clock::now();
        if (now - next > std::chrono::milliseconds(100))
            next = now; // after a long stall, do not rush to catch up
    }
}

void AudioOutput::sdlCallback(void* self, std::uint8_t* stream, int length) {
    static_cast<AudioOutput*>(self)->pull(stream, static_cast<std::size_t>(length));
}

void AudioOutput::pull(std::uint8_t* out, std::size_t length) {
    std::unique_lock guard(m_lock);
    std::size_t filled = 0;
    // While paused, neither the queue nor the clock moves, so play resumes at the same byte.
    if (!m_paused && !m_abort) {
        while (filled < length && !m_chunks.empty()) {
            Chunk& c = m_chunks.front();
            std::size_t n = std::min(length - filled, c.data.size() - c.read);
            std::memcpy(out + filled, c.data.data() + c.read, n);
            c.read += n;
            filled += n;
            m_queuedBytes -= n;
            // Media time runs at the chunk's rate: 19200 bytes are 0.1 s of sound, and at rate 2
            // that is 0.2 s of media. The latency is taken off because the device plays these
            // samples later.
            double played = static_cast<double>(c.read) / kBytesPerSecond * c.rate;
            m_clock.set(c.pts + played - m_latency * c.rate, c.serial);
            if (c.read == c.data.size())
                m_chunks.pop_front();
        }
        if (filled > 0)
            m_changed.notify_all();
    }
    // The rest touches the caller's buffer alone, so push() need not wait for it. What the queue
    // could not fill becomes silence.
    guard.unlock();
    std::memset(out + filled, 0, length - filled);
    applyVolume(out, filled);
}

bool AudioOutput::push(const std::uint8_t* data, std::size_t bytes, double mediaPts, double rate,
                       int serial) {
    std::unique_lock guard(m_lock);
    // A short queue: a new speed (or volume) is heard within it. The packets ahead are
    // buffered upstream, so this does not make playback fragile.
    m_changed.wait(guard, [&] {
        // The limit is about 28800 bytes; a chunk is added whole, so the queue can go past it.
        // While paused nothing drains a full queue, and the caller waits until play resumes, a
        // flush changes the serial or abort() is called.
        return m_abort || serial != m_serial ||
               m_queuedBytes < static_cast<std::size_t>(kBytesPerSecond * 0.15);
    });
    if (m_abort || serial != m_serial)
        return false;
    Chunk c;
    c.data.assign(data, data + bytes);
    c.pts = mediaPts;
    c.rate = rate;
    c.serial = serial;
    m_queuedBytes += bytes;
    m_chunks.push_back(std::move(c));
    return true;
}

void AudioOutput::flush(int serial) {
    std::lock_guard guard(m_lock);
    m_chunks.clear();
    m_queuedBytes = 0;
    // Changed under the same lock as the clearing, so a push() waiting with an older serial wakes,
    // sees the new one and returns false without adding to the emptied queue.
    m_serial = serial;
    m_changed.notify_all();
}

void AudioOutput::setPaused(bool paused) {
    std::lock_guard guard(m_lock);
    m_paused = paused;
}

void AudioOutput::abort() {
    std::lock_guard guard(m_lock);
    m_abort = true;
    m_changed.notify_all();
}

double AudioOutput::queuedSeconds() const {
    std::lock_guard guard(m_lock);
    // Seconds of sound, not of media: at rate 2 they cover twice as much media time.
    return static_cast<double>(m_queuedBytes) / kBytesPerSecond;
}

} // namespace media
