// bench-accessibility: what the screen readers' bridge costs, on a private session bus
// with the desktop's own accessibility bus (at-spi2-core's launcher and registry):
//  (a) a 500-lesson course's catalogue in qvplayer (headless): a reader's bulk read of the
//      application's whole tree (Cache.GetItems, one call) and a walk of it object by
//      object (children, name and role of each: what a reader without the bulk read does),
//      medians of 5 (goal: the whole tree <= 100 ms);
//  (b) 10 s of qvplayer playing a 720p lesson in an 854x480 window (from 2 s after its
//      start) with the accessibility
//      bus there and no reader listening, against the same with the bridge off
//      (NO_AT_BRIDGE=1: the application as it was before it had one): processor time,
//      medians of --runs runs each, 3 unless given (goal <= 1.01).
// Without a display it starts a screenless X server (Xvfb) for the window.
//
//   bench-accessibility [--lessons N] [--runs N]

#include "bench/BenchCourse.h"
#include "bench/BenchTable.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

#include <gio/gio.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

GDBusConnection* connectTo(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// A private session bus with the accessibility bus's launcher on it; both end with it.
struct PrivateDesktop {
    pid_t daemon = -1, launcher = -1;
    std::string address;
    bool ready = false;
    explicit PrivateDesktop(const testing_support::TempDir& dir) {
        const std::string out = dir.file("dbus.out");
        daemon =
            testing_support::spawnProgram({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, out);
        const std::string rest = bench::waitForLine(out, "unix:", 10, daemon);
        if (rest.empty())
            return;
        address = "unix:" + rest;
        launcher =
            testing_support::spawnProgram({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                                          dir.file("launcher.out"), {"DBUS_SESSION_BUS_ADDRESS=" + address});
        // Ready when it answers for the accessibility bus.
        GDBusConnection* session = connectTo(address);
        for (int tries = 0; session && tries < 100 && !ready; ++tries) {
            GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus",
                                                          "org.a11y.Bus", "GetAddress", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            ready = reply != nullptr;
            if (reply)
                g_variant_unref(reply);
            else
                g_usleep(100000);
        }
        if (session)
            g_object_unref(session);
    }
    ~PrivateDesktop() {
        for (pid_t pid : {launcher, daemon})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }
};

// A call's reply, or null.
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters = nullptr) {
    return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
}

std::string nameOf(GDBusConnection* bus, const std::string& name, const std::string& path) {
    GVariant* reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"));
    if (!reply)
        return {};
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return text;
}

std::vector<std::pair<std::string, std::string>> childrenOf(GDBusConnection* bus, const std::string& name,
                                                            const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    GVariant* reply = call(bus, name, path, "org.a11y.atspi.Accessible", "GetChildren");
    if (!reply)
        return out;
    GVariantIter* iter = nullptr;
    const gchar *owner = nullptr, *object = nullptr;
    g_variant_get(reply, "(a(so))", &iter);
    while (g_variant_iter_loop(iter, "(&s&o)", &owner, &object))
        out.emplace_back(owner, object);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

// Each object below (name, path): its children, name and role, as a reader walks it.
int walk(GDBusConnection* bus, const std::string& name, const std::string& path) {
    nameOf(bus, name, path);
    if (GVariant* role = call(bus, name, path, "org.a11y.atspi.Accessible", "GetRole"))
        g_variant_unref(role);
    int objects = 1;
    for (const auto& [owner, child] : childrenOf(bus, name, path))
        objects += walk(bus, owner, child);
    return objects;
}

struct TreeFigures {
    double bulkMs = NAN, walkMs = NAN;
    long items = 0;
    int objects = 0;
};

TreeFigures measureTree(const testing_support::TempDir& dir, const PrivateDesktop& desktop, int lessons,
                        int runs) {
    TreeFigures figures;
    const std::string course = dir.file("course");
    bench::makeCourse(course, lessons);
    const std::string serverOut = dir.file("server.out");
    pid_t server = testing_support::spawnProgram({LESSON_SERVER_PATH, "--port", "0", course}, serverOut);
    const std::string port = bench::waitForLine(serverOut, "port ", 10, server);
    const std::string appOut = dir.file("qvplayer.out");
    pid_t app =
        testing_support::spawnProgram({QVPLAYER_PATH, "--headless", "--home", dir.file("home"), "--arg",
                                       "server=http://127.0.0.1:" + port, "--automation", BENCH_SCRIPT},
                                      appOut, {"DBUS_SESSION_BUS_ADDRESS=" + desktop.address});
    GDBusConnection* session = connectTo(desktop.address);
    GDBusConnection* a11y = nullptr;
    std::string appName;
    if (!port.empty() && session && !bench::waitForLine(appOut, "bench shown at ", 60, app).empty()) {
        if (GVariant* reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress")) {
            const gchar* address = nullptr;
            g_variant_get(reply, "(&s)", &address);
            a11y = connectTo(address);
            g_variant_unref(reply);
        }
        for (int tries = 0; a11y && appName.empty() && tries < 100; ++tries, g_usleep(100000))
            for (const auto& [owner, path] :
                 childrenOf(a11y, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
                if (nameOf(a11y, owner, path) == "qvplayer")
                    appName = owner;
    }
    if (appName.empty()) {
        std::fprintf(stderr,
                     "bench-accessibility: qvplayer did not come on the accessibility bus; it said:\n%s\n",
                     bench::wholeFile(appOut).c_str());
    } else {
        std::vector<double> bulk, walks;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            GVariant* items =
                call(a11y, appName, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems");
            bulk.push_back(msSince(start));
            if (items) {
                GVariant* list = g_variant_get_child_value(items, 0);
                figures.items = static_cast<long>(g_variant_n_children(list));
                g_variant_unref(list);
                g_variant_unref(items);
            }
            const auto walkStart = Clock::now();
            figures.objects = walk(a11y, appName, "/org/a11y/atspi/accessible/root");
            walks.push_back(msSince(walkStart));
        }
        figures.bulkMs = bench::median(bulk);
        figures.walkMs = bench::median(walks);
    }
    for (GDBusConnection* c : {a11y, session})
        if (c)
            g_object_unref(c);
    for (pid_t pid : {app, server})
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    return figures;
}

// The processor time (user and system, in seconds) of `pid` so far, from /proc.
double processorSeconds(pid_t pid) {
    std::istringstream stat(bench::wholeFile("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // After the name (which may hold spaces, in parentheses): fields 14 and 15 are utime, stime.
    std::string line = stat.str();
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return NAN;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    while (rest >> field)
        fields.push_back(field);
    if (fields.size() < 13)
        return NAN;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The processor time of 10 s of qvplayer playing `file` in a window, from 2 s after its
// start (what its start costs is left out).
double playbackSeconds(const std::string& file, const std::string& home,
                       std::vector<std::string> environment) {
    pid_t pid = testing_support::spawnProgram(
        {QVPLAYER_PATH, "--home", home, "--size", "854x480", "--quit-after", "14", file}, "/dev/null",
        std::move(environment));
    if (pid < 0)
        return NAN;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = processorSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double after = processorSeconds(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return after - before;
}

} // namespace

int main(int argc, char** argv) {
    int lessons = 500, runs = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--lessons" && i + 1 < argc) {
            lessons = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: bench-accessibility [--lessons N] [--runs N]\n");
            return 2;
        }
    }
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QV_LOG", "error", 1);
    testing_support::TempDir dir;
    PrivateDesktop desktop(dir);
    if (!desktop.ready) {
        std::fprintf(stderr,
                     "bench-accessibility: no private session bus (dbus and at-spi2-core are needed)\n");
        return 1;
    }

    const TreeFigures tree = measureTree(dir, desktop, lessons, 5);
    if (std::isnan(tree.bulkMs))
        return 1;
    const bool treeMet = tree.bulkMs <= 100;
    std::printf(
        "(a) %d lessons' catalogue: the whole tree (%ld objects) in one read %.1f ms (goal <= 100 ms: %s);\n"
        "    walked object by object (children, name, role: %d objects) %.1f ms\n",
        lessons, tree.items, tree.bulkMs, treeMet ? "met" : "missed", tree.objects, tree.walkMs);
    bench::tableRow("accessibility: whole tree of a " + std::to_string(lessons) + "-lesson catalogue",
                    bench::figure(tree.bulkMs, "ms", 1), "-", NAN, "<= 100 ms", bench::verdict(treeMet));
    bench::tableRow("accessibility: the same walked object by object", bench::figure(tree.walkMs, "ms", 1),
                    "-", NAN, "-", "-");

    std::unique_ptr<testing_support::VirtualDisplay> display;
    if (!std::getenv("DISPLAY")) {
        display = std::make_unique<testing_support::VirtualDisplay>(1280, 800);
        setenv("DISPLAY", display->name().c_str(), 1);
    }
    const std::string file = dir.file("lesson.mp4");
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=16 "
                             "-c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p '" +
                             file + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench-accessibility: cannot make the lesson (is ffmpeg installed?)\n");
        return 1;
    }
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + desktop.address;
    std::vector<double> on, off;
    for (int r = 0; r < runs; ++r) { // alternating, so that the machine's drift falls on both
        off.push_back(playbackSeconds(file, dir.file("home-off"), {bus, "NO_AT_BRIDGE=1"}));
        on.push_back(playbackSeconds(file, dir.file("home-on"), {bus}));
    }
    const double ours = bench::median(on), reference = bench::median(off), ratio = ours / reference;
    std::printf(
        "(b) 10 s of a 720p lesson in an 854x480 window, no reader listening: bridge on %.2f s, off %.2f s "
        "of processor time, ratio %.3f (goal <= 1.01: %s)\n",
        ours, reference, ratio, ratio <= 1.01 ? "met" : "missed");
    bench::tableRow("accessibility: windowed playback, bus there, no reader", bench::figure(ours, "s", 2),
                    bench::figure(reference, "s", 2) + " (bridge off)", ratio, "goal <= 1.01");
    return treeMet && ratio <= 1.01 ? 0 : 3;
}
