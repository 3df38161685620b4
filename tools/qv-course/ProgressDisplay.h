#pragma once
// ProgressDisplay: what making a course looks like on the terminal: one line drawn again
// in place (lessons done of all, the lesson under way and its share, the time left) with
// a line for each skipped or failed file; nothing but failures with quiet; with json,
// one JSON object per report on its own line, for programs.
//
// Thread: any; reports come one at a time (CourseMaker serialises them).

#include "tools/qv-course/CourseMaker.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace course {

class ProgressDisplay {
public:
    enum class Mode { Terminal, Lines, Quiet, Json };
    ProgressDisplay(Mode mode, FILE* out);
    void operator()(const MakeReport& r);

private:
    void drawLine();
    Mode m_mode;
    FILE* m_out;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    int m_done = 0, m_total = 0, m_reused = 0;
    std::map<std::string, double> m_underWay; // title → share
    bool m_lineShown = false;
};

} // namespace course
