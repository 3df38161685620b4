#pragma once
// watermark_ctrl: the process's one watermark movement engine. A worker thread works out,
// every 100 ms, where the watermark label's top-left corner goes next and how opaque the
// label is, and hands each report to a callback on the worker thread. Two movements:
//
// - mode 1 (wandering): 2 points a tick in one of eight directions, fully opaque, a new
//   random direction at each edge; it goes on from where the last mode-1 run stopped;
// - mode 2 (side lanes): the label appears at the left or right edge at one of four
//   heights, stays 3 s, slides a quarter of the width inward while it fades out, then
//   the worker pauses 10 to 14 s and the label comes back on the other side.
//
// Thread: start() from the main thread; it stops and joins the running worker before
// the next one begins. The movement state and the random generator belong to the
// worker (and to start(), while no worker runs). One per process through shared(),
// created on first use and stopped only when the process exits; tests may make their
// own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

class watermark_ctrl {
public:
    // (user data, always 1, x, y, alpha), on the worker thread.
    using Callback = void (*)(const std::shared_ptr<void>& userData, int one, int x, int y, double alpha);

    static watermark_ctrl& shared();
    watermark_ctrl() = default;
    ~watermark_ctrl();
    watermark_ctrl(const watermark_ctrl&) = delete;
    watermark_ctrl& operator=(const watermark_ctrl&) = delete;

    // Replaces any movement that runs. `mode` is 1 or 2; sizes in points.
    void start(int mode, int vWidth, int vHeight, int width, int height, Callback callback,
               std::shared_ptr<void> userData);
    bool isRunning() const { return m_thread.joinable() && !m_stop.load(); }

    struct Position {
        int x = 0, y = 0;
        double alpha = 1.0;
        bool end = false;
    };
    // One step of the movement for the stored sizes and mode (what the worker does each
    // tick). Only while no worker runs, or on the worker.
    Position next_pos();

    static constexpr int kMargin = 10;
    static constexpr int kHold = 3000;

    // Tests: a shorter tick (the pauses shrink with it) and a fixed seed for every draw.
    void setTickForTesting(std::chrono::milliseconds tick) { m_tick = tick; }
    void setSeedForTesting(std::uint32_t seed) { m_fixedSeed = seed; }
    // Stops and joins the worker; the process's own engine does this when it exits.
    void stopAndJoin();

private:
    void worker();
    void seed();
    int draw(int n) { return static_cast<int>(m_random() % static_cast<std::uint32_t>(n)); }
    void next_pos_random(int W, int H, int step, int& x, int& y);
    void next_pos_edge_less(int W, int H, int step, int& x, int& y, double& alpha, bool& end);
    // Waits one tick, or less when told to stop.
    void sleepTick();
    void requestStop();

    // Set by start() before the worker begins; the worker only reads them.
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    int m_mode = 0;
    Callback m_callback = nullptr;
    std::shared_ptr<void> m_userData;
    int m_vWidth = 300, m_vHeight = 200;
    int m_width = 80, m_height = 60;
    int m_step = 1;

    // Mode 1 (never reset).
    int m_posX = 0, m_posY = 0, m_dir = 0;

    // Mode 2 (rebuilt after every start).
    struct Lane {
        int startX = 0, xDirection = 1, y = 0;
    };
    bool m_lanesBuilt = false;
    Lane m_lanes[8];
    int m_lane = 0;
    int m_travelled = 0;
    int m_holdLength = kHold;
    int m_holdCounter = 0;

    std::mt19937 m_random;
    std::chrono::milliseconds m_tick{100};
    // Wakes a sleeping worker when stop is set.
    std::mutex m_sleepLock;
    std::condition_variable m_wake;
    std::int64_t m_fixedSeed = -1;
};
