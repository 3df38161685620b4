// qv-course: makes a course that any web server or CDN can serve, from a folder of
// recorded lessons (see CourseSource and CourseMaker for what it reads and writes).
//
//   qv-course make SOURCE_DIR OUT_DIR [--title T] [--hls] [--renditions 360,720] [--jobs N]
//                  [--force] [--quiet | --json]
//
// Exit status: 0 when the course was made; 1 when it was, but some lessons failed; 2 on
// bad arguments, or when nothing was made (an OUT_DIR of someone else's without --force,
// a SOURCE_DIR that cannot be read).

#include "platform/foundation/Language.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/media/MediaProbe.h"
#include "tools/qv-course/CourseMaker.h"
#include "tools/qv-course/FfmpegJob.h"
#include "tools/qv-course/ProgressDisplay.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// In the catalogue: --help reads in the person's language.
const char* const kUsage = foundation::N_(
    "usage: qv-course make SOURCE_DIR OUT_DIR [--title T] [--hls] [--renditions 360,720] [--jobs N]\n"
    "                      [--force] [--quiet | --json]\n"
    "  Each sub-folder of SOURCE_DIR is a section, each media file a lesson (ordered by a leading\n"
    "  number, then by name); OUT_DIR gets catalogue.json, the lessons, thumbnails and subtitles.\n"
    "  --hls: HLS renditions at the heights of --renditions (never above the source's).\n"
    "  --jobs N: lessons made at once (default: half the cores). Running again redoes only\n"
    "  the lessons whose source changed. --force writes into an OUT_DIR qv-course did not make.\n");

int usage(const std::string& why = {}) {
    return foundation::usageError("qv-course", why, kUsage);
}

// A signal that ends the tool ends its ffmpeg runs with it; the run then writes the
// catalogue of what it made and the tool ends by the same signal, as a shell expects.
void stopOnSignal(int signal) {
    course::FfmpegJob::stop(signal);
}

} // namespace

int main(int argc, char** argv) {
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qv-course", kUsage))
        return *done;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] != "make")
        return usage(args.empty() ? "" : "unknown command \"" + args[0] + "\"");
    course::MakeOptions options;
    options.jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
    std::vector<std::string> places;
    course::ProgressDisplay::Mode mode = ::isatty(STDOUT_FILENO) ? course::ProgressDisplay::Mode::Terminal
                                                                 : course::ProgressDisplay::Mode::Lines;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--title" && i + 1 < args.size()) {
            options.title = args[++i];
        } else if (a == "--hls") {
            options.hls = true;
        } else if (a == "--renditions" && i + 1 < args.size()) {
            options.renditions.clear();
            std::string list = args[++i];
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                const std::string item = list.substr(at, comma - at);
                char* end = nullptr;
                const long h = std::strtol(item.c_str(), &end, 10);
                if (item.empty() || *end || h < 100 || h > 4320)
                    return usage("--renditions takes heights such as 360,720");
                options.renditions.push_back(static_cast<int>(h) & ~1);
                at = comma + 1;
            }
        } else if (a == "--jobs" && i + 1 < args.size()) {
            char* end = nullptr;
            const long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || n < 1 || n > 64)
                return usage("--jobs is 1 to 64");
            options.jobs = static_cast<int>(n);
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "--quiet") {
            mode = course::ProgressDisplay::Mode::Quiet;
        } else if (a == "--json") {
            mode = course::ProgressDisplay::Mode::Json;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return usage("unknown option \"" + a + "\"");
        } else {
            places.push_back(a);
        }
    }
    if (places.size() != 2)
        return usage("give SOURCE_DIR and OUT_DIR");
    options.source = places[0];
    options.out = places[1];
    media::MediaProbe::quietLibraries();
    struct sigaction stop {};
    stop.sa_handler = stopOnSignal;
    sigemptyset(&stop.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &stop, nullptr);
    course::ProgressDisplay display(mode, stdout);
    std::string error;
    const int status = course::CourseMaker::make(
        options, [&](const course::MakeReport& r) { display(r); }, error);
    if (status == 2)
        std::fprintf(stderr, "qv-course: %s\n", error.c_str());
    if (const int signal = course::FfmpegJob::stopSignal()) {
        std::fflush(nullptr);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    return status;
}
