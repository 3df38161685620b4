/*
 * Turns the program's arguments into the values a launch starts from, in two steps. parse() checks
 * and stores the options and returns either an exit status or nothing, which means go on.
 * prepareLaunch() then acts on the stored fields: it sets the home folder, opens the log, settles
 * scale, look and language, and reads the bundle and the automation scripts into memory. It has to
 * come after parse(), and the home has to be set first in it, because the settings and folders it
 * asks for are kept there. It also writes back, so scale, arguments and openAddress are final only
 * after it.
 */
#include "shell/CommandLine.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Language.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPClient.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/DisplayScale.h"
#include "platform/ui/Image.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace {

// Both bounds are inclusive. The message in number() and the check there must agree, and the
// message holds the bounds as plain text, so change them together.
constexpr double kMinSeconds = 0.01;
constexpr double kMaxSeconds = 1e6;

// In the catalogue: --help reads in the person's language.
const char* const kUsage = foundation::N_(
    "usage: qvplayer [--bundle PATH|URL] [--home DIR] [--headless] [--size WxH]\n"
    "                [--arg NAME=VALUE]... [--automation [SCRIPT]]\n"
    "                [--screenshot-every SECONDS --screenshot-dir DIR] [--quit-after SECONDS]\n"
    "                [--lang LANGUAGE] [--scale S] [--appearance LIST] [--new-instance] [--verbose]\n"
    "                [FILE|URL]\n"
    "\n"
    "  FILE|URL                play this file or http(s) address in the full-screen player\n"
    "                          (with qvplayer running on the same home: in its window)\n"
    "  --bundle PATH|URL       the script application (default: the packaged main.jsbundle,\n"
    "                          or the setting QvBundleURL when it holds an http(s) address)\n"
    "  --home DIR              keep all state (settings, downloads, key store, reports) in DIR\n"
    "  --headless              no window (the default without a display)\n"
    "  --size WxH              window size in points (default: the size it had last\n"
    "                          time, else 70% of the screen; headless: 1280x800)\n"
    "  --arg NAME=VALUE        a launch argument for the script (qv.launchArguments); the\n"
    "                          application gives \"downloads\" (a folder for lessons) itself\n"
    "  --automation [SCRIPT]   enable qv.host; run SCRIPT once the application has started\n"
    "                          (given again, the scripts run in turn, in one context)\n"
    "  --screenshot-every S    write a picture of the screen every S seconds into\n"
    "  --screenshot-dir DIR    DIR (shot-0001.png, ...)\n"
    "  --quit-after S          end the application after S seconds\n"
    "  --lang LANGUAGE         read the application in LANGUAGE for this run: zh_CN, en or\n"
    "                          system (default: the choice kept in About, else the locale)\n"
    "  --scale S               device pixels per point, 0.5 to 4 (default: the setting\n"
    "                          QvScale, else GDK_SCALE or Xft.dpi as the desktop sets them)\n"
    "  --appearance LIST       this run's look, words joined by commas: dark or light,\n"
    "                          high-contrast or normal-contrast, reduced-motion or motion\n"
    "                          (default: what the desktop's settings portal says)\n"
    "  --new-instance          never hand over to a qvplayer running on the same home (one\n"
    "                          on another --home runs beside it)\n"
    "  --verbose               show the debug log's information lines on the terminal too\n"
    "                          (it is kept in the state folder's qvplayer.log)\n");

// Follows the /proc link to the running binary, so the result depends neither on the working
// directory nor on how the program was called. If the link cannot be read, "." makes the packaged
// files be looked for from the working directory.
std::string executableDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
}

// Beside the program (a build), or in share/qvplayer (an installation).
std::string packagedFile(const std::string& name) {
    const std::string dir = executableDirectory();
    // With the program in /usr/bin, main.jsbundle is tried as /usr/bin/main.jsbundle, then as
    // /usr/bin/../share/qvplayer/main.jsbundle, which is /usr/share/qvplayer. The copy beside the
    // program wins when both exist.
    for (const std::string& candidate : {dir + "/" + name, dir + "/../share/qvplayer/" + name})
        if (std::filesystem::exists(candidate))
            return candidate;
    // Found in neither place, the path beside the program is returned all the same, so a missing
    // bundle fails when it is read and the error can name a path.
    return dir + "/" + name;
}

// A mistake in the arguments: said, with the usage; 2.
int usageError(const std::string& why) {
    return foundation::usageError("qvplayer", why, kUsage);
}

} // namespace

// For failures where the usage text would not help: only the message is printed, with the same
// status 2 as a mistake in the arguments.
int failWith(const std::string& message) {
    std::fprintf(stderr, "qvplayer: %s\n", message.c_str());
    return 2;
}

std::optional<int> CommandLine::parse(int argc, char** argv) {
    // Comes before the loop, so once help or the version has been answered no option is checked or
    // stored.
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qvplayer", kUsage))
        return done;
    CommandLine& o = *this;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read it
        // again as an option. The next argument is taken whatever it looks like, even with a
        // leading dash. At the end of the list the mistake is already printed, and the caller only
        // has to return 2.
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc) {
                usageError(std::string(a) + " needs " + what);
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        auto number = [&](const char* what) -> std::optional<double> {
            auto v = value(what);
            if (!v)
                return std::nullopt;
            // strtod stops at the first character it cannot use: end still at the start means no
            // number, and anything left at end means trailing text, so "10s" is refused. It also
            // accepts "inf" and "nan", hence the isfinite test.
            char* end = nullptr;
            double d = std::strtod(v->c_str(), &end);
            // A period outside these bounds is a typing slip, never a wish: 1e12 seconds
            // would overflow the timers, 1e-12 would take a screenshot on every turn.
            if (end == v->c_str() || *end || !std::isfinite(d) || d < kMinSeconds || d > kMaxSeconds) {
                usageError(a + " needs " + what + " from 0.01 to 1000000, not \"" + *v + "\"");
                return std::nullopt;
            }
            return d;
        };
        if (a == "--bundle") {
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
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--new-instance") {
            o.newInstance = true;
        } else if (a == "--scale") {
            auto v = value("a scale");
            if (!v)
                return 2;
            char* end = nullptr;
            const double s = std::strtod(v->c_str(), &end);
            // The same whole-string test as in number(), with the scale's own range; 0.5 and 4 are
            // both allowed. As 0 can never be stored here, prepareLaunch() can read it as "not
            // given".
            if (end == v->c_str() || *end || !std::isfinite(s) || s < 0.5 || s > 4)
                return usageError("--scale needs a number from 0.5 to 4, not \"" + *v + "\""), 2;
            o.scale = s;
        } else if (a == "--appearance") {
            auto v = value("a list");
            if (!v)
                return 2;
            std::istringstream words(*v);
            std::string word;
            while (std::getline(words, word, ',')) {
                // Each pair of words sets one optional, and a pair not named stays unset:
                // "dark,motion" gives dark true and reducedMotion false, and leaves highContrast
                // to the desktop. Of two opposite words the later wins. An empty word, as in
                // "dark,,motion", is refused.
                if (word == "dark" || word == "light")
                    o.dark = word == "dark";
                else if (word == "high-contrast" || word == "normal-contrast")
                    o.highContrast = word == "high-contrast";
                else if (word == "reduced-motion" || word == "motion")
                    o.reducedMotion = word == "reduced-motion";
                else
                    return usageError("--appearance takes dark, light, high-contrast, normal-contrast, "
                                      "reduced-motion and motion, not \"" +
                                      word + "\""),
                           2;
            }
        } else if (a == "--lang") {
            auto v = value("a language");
            if (!v)
                return 2;
            // resolve() serves only as a test here; the word is kept as typed and given to
            // Language::choose() in prepareLaunch().
            if (foundation::Language::resolve(*v).empty())
                return usageError("--lang needs zh_CN, en or system, not \"" + *v + "\""), 2;
            o.language = *v;
        } else if (a == "--size") {
            auto v = value("WxH");
            int w = 0, h = 0;
            if (!v || std::sscanf(v->c_str(), "%dx%d", &w, &h) != 2 || w < 100 || h < 100 || w > 8000 ||
                h > 8000)
                return usageError("--size needs WxH, such as 375x812"), 2;
            o.width = w;
            o.height = h;
        } else if (a == "--arg") {
            auto v = value("NAME=VALUE");
            if (!v)
                return 2;
            // Split at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c".
            // The value may be empty but the name may not, and a repeated name keeps its last
            // value.
            auto eq = v->find('=');
            if (eq == std::string::npos || eq == 0)
                return usageError("--arg needs NAME=VALUE, not \"" + *v + "\""), 2;
            o.arguments[v->substr(0, eq)] = v->substr(eq + 1);
        } else if (a == "--automation") {
            o.automation = true;
            // The script is optional, so the next argument is taken only when it does not begin
            // with a dash. A file to play placed directly after --automation is therefore read as
            // a script; it has to come before the option or after another one.
            if (i + 1 < argc && argv[i + 1][0] != '-')
                o.automationScripts.push_back(argv[++i]);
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
            // What is left is the file or address to play. Only one is accepted: a second one ends
            // here too, as does an unknown dash option.
            if (a.empty() || a[0] == '-' || !o.openAddress.empty())
                return usageError("unknown option \"" + a + "\"");
            o.openAddress = a;
        }
    }
    // True when just one of the two was given. number() lets nothing below 0.01 through, so a
    // positive period means the option was present.
    if ((o.screenshotEvery > 0) != !o.screenshotDir.empty())
        return usageError("--screenshot-every and --screenshot-dir go together"), 2;
    return std::nullopt;
}

bool CommandLine::wantsWindow() const {
    // X11 sets DISPLAY and Wayland sets WAYLAND_DISPLAY; with neither there is nowhere to open a
    // window, and the run is headless without being asked.
    return !headless && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"));
}

std::optional<AppDelegate::Launch> CommandLine::prepareLaunch(std::vector<AutomationScript>& scripts,
                                                              std::string& error) {
    // Before any path or setting is asked for below. Made absolute, the folder stays the same if
    // the working directory changes later.
    if (!home.empty())
        foundation::Paths::setHome(std::filesystem::absolute(home).string());
    // The terminal shows warnings and errors; the whole debug log is kept in a file.
    foundation::Paths::ensureDirectory(foundation::Paths::stateDirectory());
    foundation::setLogFile(foundation::Paths::stateDirectory() + "/qvplayer.log",
                           verbose ? foundation::LogLevel::Debug : foundation::LogLevel::Warn);
    // The scale: this run's, else the setting's, else the desktop's.
    if (scale <= 0) {
        const double setting = foundation::UserDefaults::standardUserDefaults().doubleForKey("QvScale");
        // A setting outside 0.5 to 4, such as 0 or 5, is passed over in favour of the desktop's
        // scale.
        scale = setting >= 0.5 && setting <= 4 ? setting : ui::DisplayScale::fromDesktop();
    }
    ui::Appearance::shared().fix(dark, highContrast, reducedMotion);
    // The language: this run's, else the one chosen in About, else the locale's.
    foundation::Language::choose(!language.empty() ? language : foundation::Language::keptChoice());
    // Where the script application keeps downloaded lessons, unless it is told otherwise.
    // Where snapshots go, for the application to show (the learner has no photo album).
    arguments["snapshots"] = foundation::Paths::picturesDirectory();
    // A downloads folder given with --arg is kept and not created here; only the default one is.
    // The snapshots entry above, in contrast, replaces whatever --arg gave.
    if (!arguments.count("downloads")) {
        arguments["downloads"] = foundation::Paths::dataDirectory() + "/downloads";
        foundation::Paths::ensureDirectory(arguments["downloads"]);
    }
    if (!std::filesystem::exists(ui::Image::resourceDirectory()))
        ui::Image::setResourceDirectory(packagedFile("resources"));

    // The bundle: given, configured (a development server), or packaged.
    std::string address = bundle;
    if (address.empty()) {
        // Only a web address counts in this setting. A file path there is ignored and the packaged
        // bundle is used; a path has to be given with --bundle.
        auto configured = foundation::UserDefaults::standardUserDefaults().stringForKey("QvBundleURL");
        if (configured && net::HTTPClient::isWebAddress(*configured))
            address = *configured;
        else
            address = packagedFile("main.jsbundle");
    }
    if (!net::HTTPClient::isWebAddress(address))
        address = std::filesystem::absolute(address).string();
    std::string why;
    AppDelegate::Launch launch;
    launch.bundleSource = script::ScriptRuntime::readBundle(address, &why);
    // Success is judged by the reason being empty, not by the text that was read.
    if (!why.empty()) {
        error = "cannot load the bundle " + address + ": " + why;
        return std::nullopt;
    }
    launch.bundleAddress = address;
    // A copy, taken once downloads and snapshots are in place; later changes to arguments do not
    // reach the launch.
    launch.launchArguments = arguments;
    for (const auto& path : automationScripts) {
        AutomationScript script{path, {}};
        // The first unreadable script ends the launch. Scripts read before it are already in the
        // caller's list, so the list means something only when a launch is returned.
        if (!foundation::FileManager::defaultManager().readFile(path, script.source)) {
            error = "cannot read the automation script " + path;
            return std::nullopt;
        }
        scripts.push_back(std::move(script));
    }
    // The type test tells a stored 0, which means no pause, from a missing setting, which leaves
    // the default of one second.
    if (auto pause = foundation::UserDefaults::standardUserDefaults().objectForKey("QvLaunchPauseSeconds");
        pause.isNumber())
        launch.launchPauseSeconds = pause.doubleValue();
    // A file opened from the command line or a file manager is there to be watched: the
    // launch does not hold the picture back.
    if (!openAddress.empty()) {
        launch.launchPauseSeconds = 0;
        // A file: address is left alone because absolute() would take it for a relative path and
        // put the working directory in front of it.
        if (!net::HTTPClient::isWebAddress(openAddress) && openAddress.rfind("file:", 0) != 0)
            openAddress = std::filesystem::absolute(openAddress).string();
    }
    return launch;
}
