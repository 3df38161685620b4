#pragma once
// SilenceFinder: finds a lesson's silent stretches ahead of its playing, from its decoded
// sound: the media opened a second time (under the playback's rules), its audio alone
// decoded on a thread of its own from the start, each 20 ms judged by its loudness (RMS
// over all channels) against kThresholdDb. A run of quiet windows at least kShortest
// long is a silent stretch. The player asks, as it plays, where a stretch it is in ends.
//
// Thread: made, started and stopped on one thread (the engine's, the main thread);
// skipTo() and the read-outs from any thread, under m_lock; the work on its own thread.
// Owned by its engine; stop() (or the destructor) ends the thread.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace media {

class SilenceFinder {
public:
    static constexpr double kThresholdDb = -45; // dBFS: below it a window is quiet
    static constexpr double kShortest = 0.5;    // seconds: shorter pauses are speech's own
    static constexpr double kMargin = 0.05;     // seconds of each stretch kept, before and after
    static constexpr double kWindow = 0.02;     // seconds judged at a time
    static constexpr std::size_t kMostStretches = 200'000;

    explicit SilenceFinder(std::string address);
    ~SilenceFinder();
    SilenceFinder(const SilenceFinder&) = delete;
    SilenceFinder& operator=(const SilenceFinder&) = delete;

    void start();
    void stop();
    // Inside a silent stretch, past its kept start and before its kept end: where to go on
    // from (the kept end); none otherwise, also where the finder has not looked yet.
    std::optional<double> skipTo(double seconds) const;
    // The stretches found so far, in media seconds from its start, in order.
    std::vector<std::pair<double, double>> stretches() const;
    // How far the sound was judged (the media's end once done), and whether it is done.
    double judgedUpTo() const;
    bool isDone() const { return m_done.load(); }

private:
    void run();
    void add(double start, double end);

    const std::string m_address;
    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
    mutable std::mutex m_lock; // guards m_stretches and m_judged
    std::vector<std::pair<double, double>> m_stretches;
    double m_judged = 0;
};

} // namespace media
