#pragma once
// The rows a bench gives scripts/bench's table. Each bench prints its own report as
// before; when QV_BENCH_TABLE names a file, every headline figure is also appended to it
// as one tab-separated line: bench, line, ours, reference, ratio, goal, verdict ("met",
// "missed" or "-" where the line has no goal).
//
// Thread: the bench's main thread.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

inline std::string figure(double value, const char* unit, int decimals = 2) {
    if (std::isnan(value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%s%s", decimals, value, *unit ? " " : "", unit);
    return text;
}

// "met" or "missed" for a goal written "goal <= N" or "goal >= N" (or "< N", "> N")
// against `value`, or as the goal's text says it (": met", ": missed", where the goal is
// not on the ratio); "-" when the text holds no such goal.
inline const char* verdictOf(const std::string& goal, double value) {
    if (goal.find(": missed") != std::string::npos)
        return "missed";
    if (goal.find(": met") != std::string::npos)
        return "met";
    for (const char* op : {"<=", ">=", "<", ">"}) {
        const auto at = goal.find(op);
        if (at == std::string::npos)
            continue;
        const char* from = goal.c_str() + at + std::string(op).size();
        char* end = nullptr;
        errno = 0;
        const double limit = std::strtod(from, &end);
        if (end == from || errno != 0 || std::isnan(value))
            return "-";
        const std::string o(op);
        const bool met = o == "<="   ? value <= limit
                         : o == ">=" ? value >= limit
                         : o == "<"  ? value < limit
                                     : value > limit;
        return met ? "met" : "missed";
    }
    return "-";
}

inline void tableRow(const std::string& line, const std::string& ours, const std::string& reference,
                     double ratio, const std::string& goal, const char* verdict = nullptr) {
    if (!verdict)
        verdict = verdictOf(goal, ratio);
    const char* path = std::getenv("QV_BENCH_TABLE");
    if (!path || !*path)
        return;
    FILE* out = std::fopen(path, "a");
    if (!out)
        return;
    std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", program_invocation_short_name, line.c_str(),
                 ours.c_str(), reference.c_str(), std::isnan(ratio) ? "-" : figure(ratio, "", 2).c_str(),
                 goal.c_str(), verdict);
    std::fclose(out);
}

inline const char* verdict(bool met) {
    return met ? "met" : "missed";
}

} // namespace bench
