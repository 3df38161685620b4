/*
 * Turns the stream of MakeReports into output for a person or a program. In Json mode each report
 * becomes one line and no state is kept. In the other modes a report first updates the counts and
 * the shares of lessons under way; Terminal mode then redraws a single status line from them, and
 * Lines mode prints one line per finished lesson. The state has no lock, so reports must arrive
 * one at a time, with Planned first to set the totals.
 */
#include "tools/qv-course/ProgressDisplay.h"
#include "platform/foundation/Language.h"

#include "tools/qv-course/Json.h"

namespace course {

namespace {

// These words are the "event" values of the JSON output, so changing one breaks whatever reads it.
// Without a default, a compiler can warn when a new kind is not handled.
const char* kindName(MakeReport::Kind k) {
    switch (k) {
    case MakeReport::Kind::Planned:
        return "planned";
    case MakeReport::Kind::LessonStarted:
        return "started";
    case MakeReport::Kind::LessonProgress:
        return "progress";
    case MakeReport::Kind::LessonDone:
        return "done";
    case MakeReport::Kind::LessonFailed:
        return "failed";
    case MakeReport::Kind::Skipped:
        return "skipped";
    case MakeReport::Kind::Trimmed:
        return "trimmed";
    case MakeReport::Kind::Waiting:
        return "waiting";
    case MakeReport::Kind::Finished:
        return "finished";
    case MakeReport::Kind::Stopped:
        return "stopped";
    }
    return "";
}

// What a person reads for the kinds that show as lines (the JSON keeps kindName's words).
std::string shownKindName(MakeReport::Kind k) {
    switch (k) {
    case MakeReport::Kind::LessonFailed:
        return foundation::tr("failed");
    case MakeReport::Kind::Skipped:
        return foundation::tr("skipped");
    case MakeReport::Kind::Trimmed:
        return foundation::tr("trimmed");
    case MakeReport::Kind::Waiting:
        return foundation::tr("waiting");
    default:
        return kindName(k);
    }
}

// Rounds to the nearest second and has no hours: 89.6 gives "1:30" and 3700 gives "61:40".
std::string clock(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

ProgressDisplay::ProgressDisplay(Mode mode, FILE* out)
    : m_mode(mode)
    , m_out(out) {}

void ProgressDisplay::operator()(const MakeReport& r) {
    if (m_mode == Mode::Json) {
        JsonPtr o(json_object_new_object());
        json_object_object_add(o.get(), "event", json_object_new_string(kindName(r.kind)));
        if (!r.title.empty())
            json_object_object_add(o.get(), "lesson", json_object_new_string(r.title.c_str()));
        if (!r.detail.empty())
            json_object_object_add(o.get(), "detail", json_object_new_string(r.detail.c_str()));
        if (r.kind == MakeReport::Kind::LessonProgress)
            json_object_object_add(o.get(), "share", json_object_new_double(r.share));
        // A total of 0 means the report carries no counts, so none are written.
        if (r.total > 0) {
            json_object_object_add(o.get(), "done", json_object_new_int(r.done));
            json_object_object_add(o.get(), "total", json_object_new_int(r.total));
        }
        std::fprintf(
            m_out, "%s\n",
            json_object_to_json_string_ext(o.get(), JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
        // Output to a pipe is buffered in blocks; without the flush a reader would get events late
        // and in bunches.
        std::fflush(m_out);
        return;
    }
    switch (r.kind) {
    case MakeReport::Kind::Planned:
        m_total = r.total;
        // Reused lessons count as done from the start; drawLine() subtracts them again for its
        // estimate.
        m_done = m_reused = r.reused;
        break;
    case MakeReport::Kind::LessonStarted:
        m_underWay[r.title] = 0;
        break;
    case MakeReport::Kind::LessonProgress:
        m_underWay[r.title] = r.share;
        break;
    case MakeReport::Kind::LessonDone:
        m_underWay.erase(r.title);
        m_done = r.done;
        break;
    case MakeReport::Kind::LessonFailed:
    case MakeReport::Kind::Skipped:
    case MakeReport::Kind::Trimmed:
    case MakeReport::Kind::Waiting: {
        // Quiet mode lets only failures through, and they go to stderr below.
        if (r.kind != MakeReport::Kind::LessonFailed && m_mode == Mode::Quiet)
            break;
        // Returns to the line's start and erases it, or the message would be appended to the
        // status line. Only drawLine() sets m_lineShown, so the escape codes stay out of the other
        // modes.
        if (m_lineShown)
            std::fprintf(m_out, "\r\033[K");
        std::fprintf(m_mode == Mode::Quiet ? stderr : m_out, "%s: %s: %s\n", shownKindName(r.kind).c_str(),
                     r.title.c_str(), r.detail.c_str());
        m_lineShown = false;
        // A report without counts has done at 0, which would otherwise wipe the number shown.
        if (r.total > 0)
            m_done = r.done;
        break;
    }
    case MakeReport::Kind::Finished:
        // Returns rather than breaks, so no status line is drawn after the summary.
        if (m_mode == Mode::Quiet)
            return;
        if (m_lineShown)
            std::fprintf(m_out, "\r\033[K");
        std::fprintf(
            m_out, "%s\n",
            foundation::fill(
                foundation::trn("{count} lesson ({unchanged} unchanged) in {time}",
                                "{count} lessons ({unchanged} unchanged) in {time}",
                                static_cast<unsigned long>(std::max(0, r.total))),
                {{"count", std::to_string(r.total)},
                 {"unchanged", std::to_string(r.reused)},
                 {"time",
                  clock(std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count())}})
                .c_str());
        std::fflush(m_out);
        return;
    // Shown in Quiet mode too, on stderr, because the course is incomplete and another run is
    // needed.
    case MakeReport::Kind::Stopped:
        if (m_lineShown)
            std::fprintf(m_out, "\r\033[K");
        std::fprintf(
            m_mode == Mode::Quiet ? stderr : m_out, "%s\n",
            foundation::fill(foundation::tr("stopped: {done} of {total} lessons made; run it again to go on"),
                             {{"done", std::to_string(r.done)}, {"total", std::to_string(r.total)}})
                .c_str());
        std::fflush(m_out);
        return;
    }
    if (m_mode == Mode::Terminal)
        drawLine();
    else if (m_mode == Mode::Lines && r.kind == MakeReport::Kind::LessonDone)
        std::fprintf(m_out, "[%d/%d] %s: %s\n", m_done, m_total, r.title.c_str(), r.detail.c_str());
    // The status line has no newline, so a terminal might not show it until flushed.
    std::fflush(m_out);
}

// Estimates the time left from the pace so far, leaving out reused lessons since they took no
// encoding time. With 10 lessons, 4 reused, 6 done and two under way at 0.5 each, toMake is 6 and
// made is 2 + 1 = 3; after 60 seconds that leaves 60 * (6 - 3) / 3 = 60, shown as "1:00".
void ProgressDisplay::drawLine() {
    double underWay = 0;
    std::string current;
    for (const auto& [title, share] : m_underWay) {
        underWay += share;
        // Several lessons may be under way, but there is room to name just one; the shares of all
        // still count.
        if (current.empty())
            current = title + " " + std::to_string(static_cast<int>(share * 100)) + "%";
    }
    const int toMake = m_total - m_reused;
    const double made = (m_done - m_reused) + underWay;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The dash stays until more than a twentieth of a lesson is made, which avoids a division by
    // zero and wild early guesses.
    std::string left = "—";
    if (made > 0.05 && toMake > 0)
        left = clock(elapsed * (toMake - made) / made);
    std::fprintf(m_out, "\r\033[K[%d/%d] %s · %s", m_done, m_total, current.c_str(),
                 foundation::fill(foundation::tr("{time} left"), {{"time", left}}).c_str());
    m_lineShown = true;
}

} // namespace course
