/*
 * Keeps one line per download key and redraws them all as a block, using terminal escape
 * sequences. Each report goes through update(), which stores the figures, refreshes the smoothed
 * rate and draws at once for a new key or state, but otherwise only when 100 ms have passed since
 * the last drawing. finish() draws once more, so figures held back by that limit still appear.
 * Both take m_lock, which draw() relies on without taking it. Other output to the same stream
 * between drawings would shift the block, because draw() goes back by the number of lines it last
 * wrote.
 */
#include "tools/qvdl/ProgressBoard.h"
#include "platform/foundation/Language.h"

#include <algorithm>
#include <cmath>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Divides by 1024 up to GB and no further: 1536 gives "1.5 KB", and 5 TB gives "5120.0 GB".
std::string bytesText(double bytes) {
    const char* units[] = {"B", "KB", "MB", "GB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
    return text;
}

// Hours appear only when needed: 65 gives "1:05", 3725 gives "1:02:05".
std::string durationText(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Falls back to 80 columns when the stream has no terminal size to report, or one of 20 columns or
// fewer.
int terminalWidth(std::FILE* out) {
    winsize size{};
    if (::ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 20)
        return size.ws_col;
    return 80;
}

} // namespace

std::string ProgressBoard::stateWords(int state) {
    switch (state) {
    case 1:
        return foundation::tr("downloading");
    case 2:
        return foundation::tr("waiting");
    case 3:
        return foundation::tr("paused");
    case 4:
        return foundation::tr("finished");
    case 5:
        return foundation::tr("failed");
    default:
        return foundation::tr("starting");
    }
}

std::string ProgressBoard::render(const Line& line, int width) {
    const bool known = line.total > 0;
    // Without a known total the bar stays empty until the finished state fills it. The clamp also
    // keeps the filled part within the bar, so the count of dashes below can't go negative.
    const double fraction = known ? std::clamp(static_cast<double>(line.current) / line.total, 0.0, 1.0)
                                  : (line.state == 4 ? 1.0 : 0.0);
    char percent[8];
    // The cast cuts and doesn't round: 0.999 shows 99%, and 100% appears only when the fraction is
    // full.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    std::string tail = std::string(" ") + percent;
    if (line.state == 1 && line.bytesPerSecond > 0) {
        tail += "  " + bytesText(line.bytesPerSecond) + "/s";
        if (known)
            tail += "  " + durationText((line.total - line.current) / line.bytesPerSecond) + " left";
    } else if (known) {
        tail += "  " + bytesText(static_cast<double>(line.total));
    }
    tail += "  ";
    tail += stateWords(line.state);
    // The key takes what the bar (at least 10 columns) and the longest tail leave, the same
    // on every line and at every redraw, so that the bars stand still.
    constexpr int kTailColumns = 46;
    const int barWidth = std::clamp(width / 4, 10, 30);
    // The 3 is the " [" and "]" around the bar. At width 79 the bar gets 19 columns and the key 79
    // - 46 - 19 - 3 = 11.
    const int keyWidth = std::max(8, width - kTailColumns - barWidth - 3);
    std::string key = line.key;
    if (static_cast<int>(key.size()) > keyWidth)
        key = key.substr(0, static_cast<std::size_t>(std::max(1, keyWidth - 1))) + "~";
    key.resize(static_cast<std::size_t>(keyWidth), ' ');
    const int filled = static_cast<int>(std::lround(fraction * barWidth));
    return key + " [" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(barWidth - filled), '-') + "]" + tail;
}

void ProgressBoard::update(const std::string& key, int state, std::int64_t total, std::int64_t current) {
    std::lock_guard guard(m_lock);
    // An existing line is left as it is, so its smoothed rate carries over from report to report.
    auto [it, added] = m_lines.try_emplace(key);
    if (added)
        m_order.push_back(key);
    Line& line = it->second;
    const bool changed = added || line.state != state;
    line.key = key;
    line.state = state;
    line.total = total;
    line.current = current;
    // The rate over the last second or so, smoothed.
    const auto now = Clock::now();
    auto& [at, bytes] = m_lastSample[key];
    const double elapsed = std::chrono::duration<double>(now - at).count();
    // A first report, or a count that went down as when a transfer starts over, only sets a new
    // starting point; a rate from it would be meaningless or negative. Reports less than half a
    // second after the sample leave it alone, so their bytes count towards the next rate.
    if (at == Clock::time_point{} || current < bytes) {
        at = now;
        bytes = current;
    } else if (elapsed >= 0.5) {
        const double rate = (current - bytes) / elapsed;
        // The first rate is taken whole, later ones count for 30%: 1000 followed by 2000 gives
        // 1300.
        line.bytesPerSecond = line.bytesPerSecond > 0 ? 0.7 * line.bytesPerSecond + 0.3 * rate : rate;
        at = now;
        bytes = current;
    }
    if (changed || now - m_lastDraw >= std::chrono::milliseconds(100))
        draw();
}

void ProgressBoard::finish() {
    std::lock_guard guard(m_lock);
    draw();
}

void ProgressBoard::draw() {
    m_lastDraw = Clock::now();
    // One column is left free so that a full line doesn't wrap; a wrapped line would take two rows
    // where m_drawnLines counts one.
    const int width = terminalWidth(m_out) - 1;
    std::string text;
    if (m_drawnLines > 0)
        text += "\033[" + std::to_string(m_drawnLines) + "F"; // back to the board's first line
    // Each row is erased before it is written, or the end of a longer earlier line would remain
    // behind a shorter one.
    for (const auto& key : m_order)
        text += "\033[2K" + render(m_lines[key], width) + "\n";
    std::fputs(text.c_str(), m_out);
    std::fflush(m_out);
    // New keys join at the end of m_order, so the block grows downwards and the next drawing
    // covers every row of this one.
    m_drawnLines = static_cast<int>(m_order.size());
}
