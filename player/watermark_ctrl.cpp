/*
 * Moves a label's position step by step on a worker thread and reports each step to a callback.
 * start() joins the old worker, sets the plain fields and starts a new one, whose loop calls
 * next_pos(), reports, and sleeps a tick. next_pos() picks the movement by mode and shifts its
 * result by the margin.
 */
#include "player/watermark_ctrl.h"
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/Log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Headings go round in eighths of a turn: 0 is right, 2 up, 4 left and 6 down, with y growing
// downward. The four tests below rely on this numbering.
constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

bool movesLeft(int d) {
    return d == 3 || d == 4 || d == 5;
}
bool movesRight(int d) {
    return d == 0 || d == 1 || d == 7;
}
bool movesUp(int d) {
    return d == 1 || d == 2 || d == 3;
}
bool movesDown(int d) {
    return d == 5 || d == 6 || d == 7;
}

} // namespace

watermark_ctrl& watermark_ctrl::shared() {
    static watermark_ctrl* const ctrl = [] {
        auto* c = new watermark_ctrl(); // never destroyed: a worker may still be reporting
        // The worker posts to the main queue; it must be gone before the queue is torn down.
        std::atexit([] { shared().stopAndJoin(); });
        return c;
    }();
    return *ctrl;
}

watermark_ctrl::~watermark_ctrl() {
    stopAndJoin();
}

void watermark_ctrl::requestStop() {
    {
        // Setting the flag under the lock keeps it from falling between the worker's check of
        // m_stop and its wait, where the wake-up would be lost and a whole tick slept.
        std::lock_guard guard(m_sleepLock);
        m_stop = true;
    }
    m_wake.notify_all();
}

// Not to be called from the worker, and so not from the callback: a thread cannot join itself.
void watermark_ctrl::stopAndJoin() {
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void watermark_ctrl::sleepTick() {
    std::unique_lock lock(m_sleepLock);
    m_wake.wait_for(lock, m_tick, [this] { return m_stop.load(); });
}

void watermark_ctrl::seed() {
    m_random.seed(m_fixedSeed >= 0 ? static_cast<std::uint32_t>(m_fixedSeed)
                                   : static_cast<std::uint32_t>(std::time(nullptr)));
}

void watermark_ctrl::start(int mode, int vWidth, int vHeight, int width, int height, Callback callback,
                           std::shared_ptr<void> userData) {
    foundation::RunLoop::assertOnMainThread("watermark_ctrl::start");
    // The fields set below are read by the worker without a lock, so it must be gone first.
    // Assigning to a std::thread that is still joinable would also end the process.
    if (m_thread.joinable())
        stopAndJoin();
    m_lanesBuilt = false;
    m_callback = nullptr;
    m_userData.reset();
    seed();
    m_vWidth = vWidth;
    m_vHeight = vHeight;
    m_width = width;
    m_height = height;
    m_mode = mode;
    m_callback = callback;
    m_userData = std::move(userData);
    m_step = 1;
    // Cleared before the thread is made; stopAndJoin() leaves it true and the new worker would
    // return at once.
    m_stop = false;
    m_thread = std::thread([this] { worker(); });
}

void watermark_ctrl::worker() {
    foundation::setCurrentThreadName("watermark");
    Position p;
    while (!m_stop) {
        if (m_vWidth >= 1 && m_vHeight >= 1) {
            p = next_pos();
            if (m_callback)
                m_callback(m_userData, 1, p.x, p.y, p.alpha);
        }
        sleepTick();
        if (p.end) {
            std::fputs("======= End tick  1\n", stderr);
            // A draw of 0 gives 10100 and 100 ticks, a draw of 4 gives 14100 and 140 ticks: 10 to
            // 14 s at 100 ms a tick.
            for (int n = draw(5) * 1000 + 10100; n > 100 && !m_stop; n -= 100)
                sleepTick();
            std::fputs("======= End tick  2\n", stderr);
        }
    }
}

watermark_ctrl::Position watermark_ctrl::next_pos() {
    // The room left for the label's corner: a view 300 wide and a label 80 wide give 200, and a
    // position of 0 is reported as 10.
    const int W = m_vWidth - m_width - 2 * kMargin;
    const int H = m_vHeight - m_height - 2 * kMargin;
    Position p;
    if (m_mode == 2)
        next_pos_edge_less(W, H, m_step, p.x, p.y, p.alpha, p.end);
    else
        next_pos_random(W, H, m_step / 2, p.x, p.y);
    p.x += kMargin;
    p.y += kMargin;
    return p;
}

void watermark_ctrl::next_pos_random(int W, int H, int step, int& x, int& y) {
    const int d = m_dir;
    int dx = kDx[d], dy = kDy[d];
    bool drewX = false, drewY = false;
    // Edges are tested with the heading this tick began with, also after a draw.
    if (m_posX < W) {
        if (movesLeft(d) && m_posX <= 0) {
            // A draw that still heads left only stops the sideways move for this tick. At 0 with
            // heading 3, a draw of 5 gives dx 0 and keeps the old dy of -1; m_dir still heads
            // left, so the next tick draws again.
            int r = draw(8);
            m_dir = r;
            dx = movesLeft(r) ? 0 : kDx[r];
            drewX = true;
        }
    } else if (movesRight(d)) {
        int r = draw(8);
        m_dir = r;
        dx = movesRight(r) ? 0 : kDx[r];
        drewX = true;
    }
    int r2 = 0;
    if (m_posY < H) {
        if (movesUp(d) && m_posY <= 0) {
            r2 = draw(8);
            m_dir = r2;
            dy = movesUp(r2) ? 0 : kDy[r2];
            drewY = true;
        }
    } else if (movesDown(d)) {
        r2 = draw(8);
        m_dir = r2;
        dy = movesDown(r2) ? 0 : kDy[r2];
        drewY = true;
    }
    // In a corner dx comes from the first draw and dy from the second, so m_dir is set to the
    // heading that matches the move made. If both are 0 none matches and the second draw stands.
    if (drewX && drewY) {
        for (int i = 0; i < 8; ++i) {
            if (kDx[i] == dx && kDy[i] == dy) {
                m_dir = i;
                break;
            }
        }
    }
    // next_pos() passes m_step / 2, which is 0 for the step of 1 set by start(), so the move is 2
    // points.
    const int s = step > 0 ? step : 2;
    m_posX += dx * s;
    m_posY += dy * s;
    x = m_posX;
    y = m_posY;
}

void watermark_ctrl::next_pos_edge_less(int W, int H, int step, int& x, int& y, double& alpha, bool& end) {
    if (!m_lanesBuilt) {
        static constexpr double kHeights[4] = {0.2, 0.4, 0.6, 0.8};
        // Even lanes start at the left and odd ones at the right, in pairs of one height: lanes 0
        // and 1 both lie at 20 when H is 100.
        for (int k = 0; k < 8; ++k) {
            bool right = k % 2 == 0;
            m_lanes[k] = {right ? 0 : W, right ? 1 : -1, static_cast<int>(kHeights[k / 2] * H)};
        }
        seed();
        m_lane = draw(8);
        m_travelled = 0;
        m_holdLength = kHold;
        m_holdCounter = 0;
        m_lanesBuilt = true;
    }
    end = false;
    const Lane& lane = m_lanes[m_lane];
    x = m_travelled * lane.xDirection + lane.startX;
    y = lane.y;
    const int xDeep = W / 4;
    const bool right = lane.xDirection > 0;
    if ((right && x >= xDeep) || (!right && x <= W - xDeep)) {
        // The next lane starts on the other side.
        int r = draw(8);
        // Equal parity means the same side, so the draw moves to a neighbour: after lane 2, a 4
        // becomes 5. After an odd lane a 7 becomes 6, as 8 is past the end.
        if (r % 2 == m_lane % 2)
            r = r == 7 ? r - 1 : r + 1;
        m_lane = r;
        m_travelled = 0;
        m_holdCounter = 0;
        alpha = 0;
        end = true;
    } else if (m_holdCounter < m_holdLength) {
        // Counts 100 a tick whatever m_tick is, so the label stands still for 30 reports.
        m_holdCounter += 100;
        alpha = 1;
    } else {
        // With W 400 the fade is 100 long, so x 25 from the left and x 375 from the right both
        // give 0.75. xDeep is not 0 here, because a W under 4 takes the first branch.
        alpha = 1 - static_cast<double>(right ? x : W - x) / xDeep;
        m_travelled += step;
    }
}
