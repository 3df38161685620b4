#pragma once
// CommandLine: qvplayer's options, read from its arguments (see kUsage in the source), and
// what they lead to before anything starts: the home folder, the launch arguments the
// application adds (downloads, snapshots), the bundle's text and the automation script's,
// and the file or address to play at once (made absolute).
//
// Thread: main thread, before the launch.

#include "shell/AppDelegate.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// An automation script: its file and its text.
struct AutomationScript {
    std::string path, source;
};

struct CommandLine {
    std::string bundle, home, screenshotDir;
    std::vector<std::string> automationScripts; // run in this order, in one context
    std::string openAddress; // a file or address to play in the full-screen player at start
    std::string language;    // --lang: this run's language (empty: the kept choice, else the locale)
    // The interface's scale: --scale, else the setting QvScale, else the desktop's (after
    // prepareLaunch).
    double scale = 0;
    // --appearance: what this run's look fixes (unset: the desktop's).
    std::optional<bool> dark, highContrast, reducedMotion;
    bool headless = false, automation = false, verbose = false;
    bool newInstance = false; // --new-instance: no handing over to a run on the same home
    // 0 x 0 unless --size gave one: a window then takes its remembered place (or the
    // desktop's default) and a headless run a landscape desktop's size.
    double width = 0, height = 0, screenshotEvery = 0, quitAfter = 0;
    std::map<std::string, std::string> arguments;

    // The exit status when the program ends here (help, or a mistake told on stderr).
    std::optional<int> parse(int argc, char** argv);
    // Sets the home folder and the resources, reads the bundle and the automation script;
    // none, with the reason in `error`, when one cannot be read.
    std::optional<AppDelegate::Launch> prepareLaunch(std::vector<AutomationScript>& scripts,
                                                     std::string& error);
    // Whether the application runs in a window (a display, and not --headless).
    bool wantsWindow() const;
};

// Prints "qvplayer: MESSAGE" on stderr; the status of a mistake in the arguments.
int failWith(const std::string& message);
