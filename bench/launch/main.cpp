// bench-launch: how soon qvplayer shows something, from the exec of
// `qvplayer --headless` (medians of 7 launches, each milestone printed):
//  (a) a small bundle: to its root view drawn, the first frame (goal <= 250 ms);
//  (b) a bundle that opens the full-screen player at start: to the player's first
//      picture (goal <= 400 ms), against `ffmpeg` decoding the first picture of the
//      same file.
// Both with the launch sequence's one-second pause (the application's default) and
// without it (the setting QvLaunchPauseSeconds = 0);
//  (d) the course application itself (the packaged bundle) in the desktop's landscape
//      screen (1280x800, the headless default), a first start: to its first frame;
//  (c) `qvplayer FILE` (a file opened from the command line or a file manager, which the
//      pause does not hold back): to its first picture, against the same reference, as a
//      ratio (goal <= 1.0).
//
//   bench-launch

#include "bench/BenchTable.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "support/Files.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

long long monotonicNow() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

using Milestones = std::map<std::string, double>; // name → ms after exec

Milestones launch(const std::string& home, const std::string& bundle, const std::string& out,
                  const std::string& file = {}) {
    std::remove(out.c_str());
    setenv("QV_LAUNCH_TRACE", "1", 1);
    std::vector<std::string> args{QVPLAYER_PATH, "--headless", "--home",       home,
                                  "--bundle",    bundle,       "--quit-after", "2.5"};
    if (!file.empty())
        args.push_back(file);
    const long long start = monotonicNow();
    pid_t pid = testing_support::spawnProgram(args, out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Milestones m;
    std::istringstream lines(testing_support::readWholeFile(out));
    std::string line;
    while (std::getline(lines, line)) {
        char name[64];
        long long at = 0;
        if (std::sscanf(line.c_str(), "launch-trace %63s %lld", name, &at) == 2 && !m.count(name))
            m[name] = (at - start) / 1e6;
    }
    return m;
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the table's rows say of the launch pause they ran with.
std::string g_pause;

void report(const char* what, const std::vector<Milestones>& runs, const char* last, double goal) {
    static const char* order[] = {
        "main",        "runtime-started", "bundle-evaluated", "application-started", "launch-before-pause",
        "first-frame", "launched",        "engine-open",      "first-picture"};
    std::printf("%s\n", what);
    for (const char* name : order) {
        std::vector<double> at;
        for (const auto& r : runs)
            if (auto it = r.find(name); it != r.end())
                at.push_back(it->second);
        if (!at.empty())
            std::printf("  %-22s %8.1f ms\n", name, median(at));
        if (std::string(name) == last) {
            const double m = median(at);
            std::printf("  => %s at %.1f ms (goal <= %.0f ms: %s)\n", last, m, goal,
                        m >= 0 && m <= goal ? "met" : "missed");
            bench::tableRow(what + g_pause, bench::figure(m, "ms", 1), "-", NAN,
                            "<= " + bench::figure(goal, "ms", 0), bench::verdict(m >= 0 && m <= goal));
            break;
        }
    }
}

} // namespace

int main() {
    testing_support::TempDir dir;
    const std::string video = dir.file("lesson.mp4");
    if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=5 -f lavfi -i "
                     "sine=duration=5 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -movflags "
                     "+faststart '" +
                     video + "'")
                        .c_str()) != 0) {
        std::fprintf(stderr, "bench-launch: cannot make the test file (is ffmpeg installed?)\n");
        return 1;
    }
    const std::string small = dir.file("small.js");
    std::ofstream(small) << R"(qv.registerApp('qvPlayer2_2', (root) => {
  root.set({style: {padding: 20, gap: 10, backgroundColor: '#F4F5F7'}});
  root.add(qv.ui.create('Text', {text: '课程 Courses', style: {fontSize: 22, fontWeight: 'bold'}}));
  for (let i = 1; i <= 8; ++i) root.add(qv.ui.create('Button', {title: '第' + i + '课 Lesson ' + i, style: {height: 40}}));
});)";
    const std::string opener = dir.file("player.js");
    std::ofstream(opener)
        << "qv.registerApp('qvPlayer2_2', () => qv.modules.PlayerModules.startPlayerEx({url: '" + video +
               "', name: 'Lesson'}));";
    const std::string exe = QVPLAYER_PATH;
    const std::string packaged = exe.substr(0, exe.find_last_of('/')) + "/main.jsbundle";
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QV_LOG", "error", 1);

    std::vector<Milestones> c;
    for (double pause : {1.0, 0.0}) {
        const std::string home = dir.file(pause > 0 ? "home-pause" : "home-nopause");
        foundation::Paths::ensureDirectory(home + "/config");
        foundation::UserDefaults(home + "/config/defaults.plist").setDouble(pause, "QvLaunchPauseSeconds");
        launch(home, small, dir.file("warm.out")); // the first launch makes the key-store item and settings
        std::vector<Milestones> a, b, d;
        for (int i = 0; i < 7; ++i) {
            a.push_back(launch(home, small, dir.file("a.out")));
            b.push_back(launch(home, opener, dir.file("b.out")));
            d.push_back(launch(home, packaged, dir.file("d.out")));
        }
        std::printf("---- launch pause %.0f s%s\n", pause, pause > 0 ? " (the application's default)" : "");
        g_pause = pause > 0 ? ", launch pause 1 s" : ", no launch pause";
        report("(a) small bundle, to the first frame", a, "first-frame", 250);
        report("(b) full-screen player opened at start, to its first picture", b, "first-picture", 400);
        report("(d) the course application, wide (1280x800), to the first frame", d, "first-frame", 250);
        if (pause > 0)
            for (int i = 0; i < 7; ++i)
                c.push_back(launch(home, small, dir.file("c.out"), video));
    }

    // Reference: FFmpeg's own time from exec to the first decoded picture of the same file.
    std::vector<double> ref;
    for (int i = 0; i < 7; ++i) {
        const long long start = monotonicNow();
        pid_t pid = testing_support::spawnProgram(
            {"ffmpeg", "-v", "quiet", "-i", video, "-frames:v", "1", "-f", "null", "-"}, "/dev/null");
        ::waitpid(pid, nullptr, 0);
        ref.push_back((monotonicNow() - start) / 1e6);
    }
    std::printf("reference: ffmpeg from exec to its first picture of the same file: %.1f ms\n", median(ref));
    g_pause = "";
    report("(c) qvplayer FILE, to its first picture", c, "first-picture", 400);
    std::vector<double> cFirst;
    for (const auto& r : c)
        if (auto it = r.find("first-picture"); it != r.end())
            cFirst.push_back(it->second);
    std::printf(
        "(c) qvplayer FILE vs ffmpeg, exec to first picture: ours %.1f ms reference %.1f ms ratio %.2f "
        "(goal <= 1.0)\n",
        median(cFirst), median(ref), median(cFirst) / median(ref));
    bench::tableRow("(c) qvplayer FILE vs ffmpeg, exec to first picture",
                    bench::figure(median(cFirst), "ms", 1), bench::figure(median(ref), "ms (ffmpeg)", 1),
                    median(cFirst) / median(ref), "goal <= 1.0");
    return 0;
}
