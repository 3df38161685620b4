// bench-catalogue: the course application's catalogue at 20, 2,000 and 20,000 lessons,
// served by qv-lesson-server, in qvplayer's window on an X server without a screen
// (1280x800; Xvfb started when there is no display):
//  (a) from the catalogue's arrival to its first cards shown (goal <= 250 ms at every size),
//      and the longest pass of the main loop meanwhile (reading it; goal <= 50 ms);
//  (b) the memory (resident set) once it is shown, against 20 lessons' (goal <= 1.3x);
//  (c) the thumbnails asked for before any scrolling, against the cards in sight plus one
//      screen of them (goal: no more);
//  (d) scrolling the whole list with the wheel: the longest pass of the main loop (a
//      frame's main-thread work; goal <= 16 ms), with the number of passes, the main
//      thread's processor time in its longest pass (the pass without the waits for a
//      processor) and the 95th percentile of the steps' longest passes.
// Each size is run three times; the medians are printed (the longest pass: the median of
// the runs' longest).
//
//   bench-catalogue [--sizes 20,2000,20000] [--quick] [--runs N]
//   (--quick: one run of 300 wheel steps; --runs: that many runs of the whole list)

#include "bench/BenchCourse.h"
#include "bench/BenchTable.h"
#include "platform/ui/Image.h"
#include "support/Files.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::makeCourse;
using bench::median;
using bench::waitForLine;
using bench::wholeFile;

constexpr int kWidth = 1280, kHeight = 800;
double number(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\":");
    return at == std::string::npos ? NAN : std::atof(json.c_str() + at + key.size() + 3);
}

long residentKiB(pid_t pid) {
    std::istringstream status(wholeFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

int countThumbnailRequests(const std::string& log) {
    std::istringstream lines(wholeFile(log));
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
        n += line.find("/thumbs/") != std::string::npos;
    return n;
}

struct Run {
    double firstCardMs = NAN;
    long residentKiB = -1;
    int thumbnailsAtFirst = -1;
    double longestPassMs = NAN, longestWorkMs = NAN, p95PassMs = NAN;
    double loadingPassMs = NAN; // the longest pass while the catalogue arrived and showed
    int passes = 0;
    bool ok = false;
};

Run runOnce(const std::string& course, const std::string& work, int lessons, int steps) {
    Run run;
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    const std::string serverOut = work + "/server.out", serverLog = work + "/server.log";
    pid_t server = testing_support::spawnProgram(
        {LESSON_SERVER_PATH, "--port", "0", "--log", serverLog, course}, serverOut);
    const std::string port = waitForLine(serverOut, "port ", 10, server);
    if (port.empty()) {
        std::fprintf(stderr, "bench-catalogue: the lesson server did not start\n");
        return run;
    }
    const std::string out = work + "/qvplayer.out";
    pid_t app = testing_support::spawnProgram(
        {QVPLAYER_PATH, "--home", work + "/home", "--size",
         std::to_string(kWidth) + "x" + std::to_string(kHeight), "--arg", "server=http://127.0.0.1:" + port,
         "--arg", "steps=" + std::to_string(steps), "--arg", "dy=-10", "--automation", BENCH_SCRIPT},
        out);
    const std::string marks = waitForLine(out, "bench marks ", 90, app);
    if (!marks.empty()) {
        run.firstCardMs = number(marks, "catalogueShown") - number(marks, "catalogueArrived");
        run.loadingPassMs = number(marks, "loadingLongestMs");
        // The script rests 1.5 s after it says so: the reading falls inside that rest.
        waitForLine(out, "bench settled", 10, app);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run.residentKiB = residentKiB(app);
        run.thumbnailsAtFirst = countThumbnailRequests(serverLog);
        const std::string scrolled = waitForLine(out, "bench scrolled ", 600, app);
        run.longestPassMs = number(scrolled, "longestMs");
        run.longestWorkMs = number(scrolled, "longestWorkMs");
        run.p95PassMs = number(scrolled, "p95Ms");
        run.passes = static_cast<int>(number(scrolled, "passes"));
        run.ok = !scrolled.empty();
        const std::string top = waitForLine(out, "bench longest passes ", 1, app);
        if (!top.empty())
            std::fprintf(stderr, "bench-catalogue: %d lessons: longest passes (ms) %s\n", lessons,
                         top.c_str());
    }
    if (!run.ok)
        std::fprintf(stderr, "bench-catalogue: %d lessons: no result; qvplayer said:\n%s\n", lessons,
                     wholeFile(out).c_str());
    ::kill(app, SIGTERM);
    ::waitpid(app, nullptr, 0);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes{20, 2000, 20000};
    bool quick = false;
    int runsAsked = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--runs" && i + 1 < argc) {
            runsAsked = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::istringstream list(argv[++i]);
            std::string n;
            while (std::getline(list, n, ','))
                sizes.push_back(std::atoi(n.c_str()));
        } else {
            std::fprintf(stderr, "usage: bench-catalogue [--sizes 20,2000,20000] [--quick] [--runs N]\n");
            return 2;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QV_LOG", "error", 1);
    std::unique_ptr<testing_support::VirtualDisplay> display;
    if (!std::getenv("DISPLAY")) {
        display = std::make_unique<testing_support::VirtualDisplay>(kWidth, kHeight);
        setenv("DISPLAY", display->name().c_str(), 1);
    }
    testing_support::TempDir dir;
    // Cards in sight at 1280x800: five a line, lines of 308 points under the header.
    const int inSight = 5 * static_cast<int>(std::ceil((kHeight - 52) / 308.0));
    const int runs = runsAsked > 0 ? runsAsked : quick ? 1 : 3;
    double smallest = NAN;
    bool met = true;
    std::printf("catalogue in a 1280x800 window, medians of %d runs\n", runs);
    for (int lessons : sizes) {
        const std::string course = dir.file("course-" + std::to_string(lessons));
        makeCourse(course, lessons);
        // Enough wheel steps of 480 points to pass every line of cards.
        const int steps = quick ? 300 : static_cast<int>(std::ceil(lessons / 5.0 * 320 / 480)) + 20;
        std::vector<double> first, longest, work, p95, loading;
        std::vector<long> memory;
        std::vector<int> thumbs, passes;
        for (int r = 0; r < runs; ++r) {
            Run run = runOnce(course, dir.file("work"), lessons, steps);
            if (!run.ok)
                return 1;
            first.push_back(run.firstCardMs);
            loading.push_back(run.loadingPassMs);
            memory.push_back(run.residentKiB);
            thumbs.push_back(run.thumbnailsAtFirst);
            longest.push_back(run.longestPassMs);
            work.push_back(run.longestWorkMs);
            p95.push_back(run.p95PassMs);
            passes.push_back(run.passes);
        }
        const double memoryMiB = median(memory) / 1024.0;
        if (std::isnan(smallest))
            smallest = memoryMiB;
        const bool firstMet = median(first) <= 250, memoryMet = memoryMiB <= 1.3 * smallest,
                   thumbsMet = median(thumbs) <= std::min(lessons, 2 * inSight),
                   passMet = median(longest) <= 16;
        met = met && firstMet && memoryMet && thumbsMet && passMet;
        std::printf("%6d lessons: (a) first cards %.0f ms after the catalogue arrived (goal <= 250 ms: %s);\n"
                    "                   the longest pass while it arrived, was read and showed %.1f ms (goal "
                    "<= 50 ms: "
                    "%s)\n",
                    lessons, median(first), firstMet ? "met" : "missed", median(loading),
                    median(loading) <= 50 ? "met" : "missed");
        std::printf("               (b) memory %.1f MiB against %.1f MiB at %d lessons, ratio %.2f (goal <= "
                    "1.3: %s)\n",
                    memoryMiB, smallest, sizes.front(), memoryMiB / smallest, memoryMet ? "met" : "missed");
        std::printf(
            "               (c) thumbnails asked at first %d against %d in sight plus a screen (%s)\n",
            median(thumbs), std::min(lessons, 2 * inSight), thumbsMet ? "met" : "missed");
        std::printf(
            "               (d) scrolling %d wheel steps: longest pass %.1f ms over %d passes (goal <= 16 "
            "ms: %s);\n                   the main thread's own processor time in it at most %.1f ms, "
            "95%% of the steps' longest passes under %.1f ms\n",
            steps, median(longest), median(passes), passMet ? "met" : "missed", median(work), median(p95));
        const std::string at = "catalogue " + std::to_string(lessons) + ": ";
        bench::tableRow(at + "first cards after arrival", bench::figure(median(first), "ms", 0), "-", NAN,
                        "<= 250 ms", bench::verdict(firstMet));
        bench::tableRow(at + "longest pass while it loads", bench::figure(median(loading), "ms", 1), "-", NAN,
                        "<= 50 ms", bench::verdict(median(loading) <= 50));
        bench::tableRow(at + "memory vs " + std::to_string(sizes.front()) + " lessons",
                        bench::figure(memoryMiB, "MiB", 1), bench::figure(smallest, "MiB", 1),
                        memoryMiB / smallest, "goal <= 1.3");
        bench::tableRow(at + "thumbnails asked at first", std::to_string(median(thumbs)),
                        std::to_string(std::min(lessons, 2 * inSight)) + " (in sight + a screen)", NAN,
                        "<= reference", bench::verdict(thumbsMet));
        bench::tableRow(at + "longest pass while scrolling", bench::figure(median(longest), "ms", 1), "-",
                        NAN, "<= 16 ms", bench::verdict(passMet));
    }
    return met ? 0 : 3;
}
