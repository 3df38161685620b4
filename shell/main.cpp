// qvplayer: the application. It runs the launch sequence, loads the script application
// (its bundle) and shows its root view, in a window when there is a display and
// off-screen otherwise.

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/media/RenderView.h"
#include "platform/net/HTTPClient.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/system/CrashReporter.h"
#include "platform/system/ScriptExceptionHandler.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Image.h"
#include "platform/ui/WindowHost.h"
#include "shell/AppDelegate.h"
#include "shell/HostAutomation.h"
#include "shell/LaunchTrace.h"
#include "modules/PlayerModules.h"
#include "player/QvPlayerController.h"
#include "platform/media/PlaybackEngine.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

using foundation::RunLoop;

namespace {

constexpr double kMinSeconds = 0.01;
constexpr double kMaxSeconds = 1e6;

const char* const kUsage =
    "usage: qvplayer [--bundle PATH|URL] [--home DIR] [--headless] [--size WxH]\n"
    "                [--arg NAME=VALUE]... [--automation [SCRIPT]]\n"
    "                [--screenshot-every SECONDS --screenshot-dir DIR] [--quit-after SECONDS]\n"
    "\n"
    "  --bundle PATH|URL       the script application (default: the packaged main.jsbundle,\n"
    "                          or the setting QvBundleURL when it holds an http(s) address)\n"
    "  --home DIR              keep all state (settings, downloads, key store, reports) in DIR\n"
    "  --headless              no window (the default without a display)\n"
    "  --size WxH              window size in points (default 375x812)\n"
    "  --arg NAME=VALUE        a launch argument for the script (qv.launchArguments); the\n"
    "                          application gives \"downloads\" (a folder for lessons) itself\n"
    "  --automation [SCRIPT]   enable qv.host; run SCRIPT once the application has started\n"
    "  --screenshot-every S    write a picture of the screen every S seconds into\n"
    "  --screenshot-dir DIR    DIR (shot-0001.png, ...)\n"
    "  --quit-after S          end the application after S seconds\n";

struct Options {
    std::string bundle, home, automationScript, screenshotDir;
    bool headless = false, automation = false;
    double width = 375, height = 812, screenshotEvery = 0, quitAfter = 0;
    std::map<std::string, std::string> arguments;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "qvplayer: %s\n", message.c_str());
    return 2;
}

std::atomic<bool> g_signalled{false};
void onSignal(int) {
    g_signalled = true;
}

// SIGTERM and SIGINT also stop a script that runs on and on: the host's handler notes
// the request, and a thread of ours (a signal handler cannot call into the script
// engine) has the running script interrupted, so that the main loop gets to the end.
int g_interruptPipe[2] = {-1, -1};
void (*g_hostHandlers[NSIG])(int) = {};
void onEndSignal(int sig) {
    if (g_hostHandlers[sig] && g_hostHandlers[sig] != SIG_DFL && g_hostHandlers[sig] != SIG_IGN)
        g_hostHandlers[sig](sig);
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(g_interruptPipe[1], "x", 1);
    errno = saved;
}
void interruptScriptsOnEndSignals() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC) != 0)
        return;
    for (int sig : {SIGTERM, SIGINT})
        g_hostHandlers[sig] = std::signal(sig, onEndSignal);
    std::thread([] {
        foundation::setCurrentThreadName("end-signals");
        char c;
        while (::read(g_interruptPipe[0], &c, 1) > 0)
            script::ScriptRuntime::requestTermination();
    }).detach();
}

std::string executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// Beside the program (a build), or in share/qvplayer (an installation).
std::string packagedFile(const std::string& name) {
    const std::string dir = executableDirectory();
    for (const std::string& candidate : {dir + "/" + name, dir + "/../share/qvplayer/" + name})
        if (std::filesystem::exists(candidate))
            return candidate;
    return dir + "/" + name;
}

std::optional<int> parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                fail(std::string(a) + " needs " + what);
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto number = [&](const char* what) -> std::optional<double> {
            auto v = value(what);
            if (!v)
                return std::nullopt;
            char* end = nullptr;
            double d = std::strtod(v->c_str(), &end);
            // A period outside these bounds is a typing slip, never a wish: 1e12 seconds
            // would overflow the timers, 1e-12 would take a screenshot on every turn.
            if (end == v->c_str() || *end || !std::isfinite(d) || d < kMinSeconds || d > kMaxSeconds) {
                fail(a + " needs " + what + " from 0.01 to 1000000, not \"" + *v + "\"");
                return std::nullopt;
            }
            return d;
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--bundle") {
            auto v = value("a path or an address");
            if (!v)
                return 2;
            o.bundle = *v;
        } else if (a == "--home") {
            auto v = value("a folder");
            if (!v)
                return 2;
            o.home = *v;
        } else if (a == "--headless") {
            o.headless = true;
        } else if (a == "--size") {
            auto v = value("WxH");
            int w = 0, h = 0;
            if (!v || std::sscanf(v->c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100 || w > 8000 || h > 8000)
                return fail("--size needs WxH, such as 375x812"), 2;
            o.width = w;
            o.height = h;
        } else if (a == "--arg") {
            auto v = value("NAME=VALUE");
            if (!v)
                return 2;
            auto eq = v->find('=');
            if (eq == std::string::npos || eq == 0)
                return fail("--arg needs NAME=VALUE, not \"" + *v + "\""), 2;
            o.arguments[v->substr(0, eq)] = v->substr(eq + 1);
        } else if (a == "--automation") {
            o.automation = true;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                o.automationScript = argv[++i];
        } else if (a == "--screenshot-every") {
            auto d = number("seconds");
            if (!d)
                return 2;
            o.screenshotEvery = *d;
        } else if (a == "--screenshot-dir") {
            auto v = value("a folder");
            if (!v)
                return 2;
            o.screenshotDir = *v;
        } else if (a == "--quit-after") {
            auto d = number("seconds");
            if (!d)
                return 2;
            o.quitAfter = *d;
        } else {
            return fail("unknown option \"" + a + "\"\n" + kUsage), 2;
        }
    }
    if ((o.screenshotEvery > 0) != !o.screenshotDir.empty())
        return fail("--screenshot-every and --screenshot-dir go together"), 2;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    launchTrace("main");
    Options o;
    if (auto early = parse(argc, argv, o))
        return *early;
    if (!o.home.empty())
        foundation::Paths::setHome(std::filesystem::absolute(o.home).string());
    // Where the script application keeps downloaded lessons, unless it is told otherwise.
    // Where snapshots go, for the application to show (the learner has no photo album).
    o.arguments["snapshots"] = foundation::Paths::picturesDirectory();
    if (!o.arguments.count("downloads")) {
        o.arguments["downloads"] = foundation::Paths::dataDirectory() + "/downloads";
        foundation::Paths::ensureDirectory(o.arguments["downloads"]);
    }
    if (!std::filesystem::exists(ui::Image::resourceDirectory()))
        ui::Image::setResourceDirectory(packagedFile("resources"));

    // The bundle: given, configured (a development server), or packaged.
    std::string bundle = o.bundle;
    if (bundle.empty()) {
        auto configured = foundation::UserDefaults::standardUserDefaults().stringForKey("QvBundleURL");
        if (configured && net::HTTPClient::isWebAddress(*configured))
            bundle = *configured;
        else
            bundle = packagedFile("main.jsbundle");
    }
    if (!net::HTTPClient::isWebAddress(bundle))
        bundle = std::filesystem::absolute(bundle).string();
    std::string error;
    const std::string source = script::ScriptRuntime::readBundle(bundle, &error);
    if (!error.empty())
        return fail("cannot load the bundle " + bundle + ": " + error);
    std::string automationSource;
    if (!o.automationScript.empty() &&
        !foundation::FileManager::defaultManager().readFile(o.automationScript, automationSource))
        return fail("cannot read the automation script " + o.automationScript);

    const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    const bool headless = o.headless || !display;
    const ui::Size size{o.width, o.height};
    std::unique_ptr<ui::WindowHost> windowHost;
    std::unique_ptr<ui::HeadlessHost> offscreen;
    if (!headless) {
        windowHost = std::make_unique<ui::WindowHost>("qvplayer", size);
        if (!windowHost->isOpen()) {
            std::fprintf(stderr, "qvplayer: no window (%s); use --headless\n", windowHost->error().c_str());
            return 1;
        }
        windowHost->setVideoPainter(media::RenderView::sdlPainter());
    } else {
        offscreen = std::make_unique<ui::HeadlessHost>(size);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    interruptScriptsOnEndSignals();

    int exitCode = 0;
    bool endRequested = false;
    auto end = [&](int code) {
        exitCode = code;
        endRequested = true;
        if (windowHost)
            windowHost->requestStop();
    };

    AppDelegate::Launch launch;
    launch.bundleSource = source;
    launch.bundleAddress = bundle;
    launch.launchArguments = o.arguments;
    if (o.automation)
        launch.automation = std::make_shared<HostAutomation>(end);
    if (windowHost)
        launch.drawNow = [&] {
            windowHost->presentNow();
            launchTrace("first-frame");
        };
    else if (launchTracing())
        launch.drawNow = [] { // what a window would show at this point, drawn off-screen
            ui::HeadlessHost::renderScreen();
            launchTrace("first-frame");
        };
    if (auto pause = foundation::UserDefaults::standardUserDefaults().objectForKey("QvLaunchPauseSeconds");
        pause.isNumber())
        launch.launchPauseSeconds = pause.doubleValue();
    auto delegate = std::make_shared<AppDelegate>(std::move(launch));

    auto& handler = sys::ScriptExceptionHandler::shared();
    handler.install();
    handler.setHolder([&](const std::function<bool()>& released) {
        if (windowHost)
            windowHost->runUntil(released);
        else
            while (!released())
                RunLoop::main().runOnce(std::chrono::milliseconds(50));
    });

    auto& app = ui::Application::shared();
    app.setDelegate(delegate);
    app.launch({});
    launchTrace("launched");
    if (launchTracing()) {
        // The first picture of a player the application opened at start, when it shows one.
        auto seen = std::make_shared<bool>(false);
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [seen, poll] {
            auto player = std::dynamic_pointer_cast<QvPlayerController>(
                std::dynamic_pointer_cast<ui::ViewController>(PlayerModules::topMostController()
                                                                  ? PlayerModules::topMostController()->shared_from_this()
                                                                  : nullptr));
            if (player && player->player()) {
                if (!*seen && player->player()->isPreparedToPlay()) {
                    *seen = true;
                    launchTrace("engine-open");
                }
                if (player->player()->view()->slot()->hasPicture()) {
                    ui::HeadlessHost::renderScreen();
                    launchTrace("first-picture");
                    return;
                }
            }
            RunLoop::main().postAfter(std::chrono::milliseconds(1), *poll);
        };
        RunLoop::main().post(*poll);
    }

    if (!automationSource.empty() && delegate->runtime())
        delegate->runtime()->evaluate(automationSource, o.automationScript);

    std::shared_ptr<foundation::Timer> screenshots, quit;
    if (o.screenshotEvery > 0) {
        std::filesystem::create_directories(o.screenshotDir);
        auto count = std::make_shared<int>(0);
        screenshots = foundation::Timer::scheduledTimer(
            foundation::seconds(o.screenshotEvery), true, [dir = o.screenshotDir, count](foundation::Timer&) {
                char name[32];
                std::snprintf(name, sizeof name, "/shot-%04d.png", ++*count);
                HostAutomation::writeScreenshot(dir + name);
            });
    }
    if (o.quitAfter > 0)
        quit = foundation::Timer::scheduledTimer(foundation::seconds(o.quitAfter), false,
                                                 [&](foundation::Timer&) { end(0); });

    if (windowHost) {
        windowHost->run(); // ends the application (its delegate hears of it)
    } else {
        while (!endRequested && !g_signalled)
            RunLoop::main().runOnce(std::chrono::milliseconds(100));
        app.terminate();
    }
    sys::CrashReporter::shared().finish();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exitCode);
}
