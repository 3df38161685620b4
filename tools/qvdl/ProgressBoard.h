#pragma once
// ProgressBoard: qvdl's downloads on a terminal, one line each, drawn again in place: the
// lesson's key, a bar, the percentage, the rate, the time left and the state in words
// ("下载中 downloading"). Redrawn at most ten times a second, and at every change of state.
//
// Thread: any (the download queue's reports come from its threads); one lock inside.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ProgressBoard {
public:
    struct Line {
        std::string key;
        int state = 0; // the download queue's states: 1 downloading ... 5 failed
        std::int64_t total = 0, current = 0;
        double bytesPerSecond = 0;
    };

    explicit ProgressBoard(std::FILE* out)
        : m_out(out) {}
    void update(const std::string& key, int state, std::int64_t total, std::int64_t current);
    // The last drawing, left on the terminal.
    void finish();

    // One line of the board, `width` columns at most (a lesson's key is shortened to fit).
    static std::string render(const Line& line, int width);
    static std::string stateWords(int state);

private:
    using Clock = std::chrono::steady_clock;
    void draw();

    // All the following are protected by m_lock.
    std::mutex m_lock;
    std::FILE* m_out;
    std::vector<std::string> m_order; // keys, first seen first
    std::map<std::string, Line> m_lines;
    std::map<std::string, std::pair<Clock::time_point, std::int64_t>> m_lastSample;
    Clock::time_point m_lastDraw{};
    int m_drawnLines = 0;
};
