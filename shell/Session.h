#pragma once
// Session: one run of the application in a host: the delegate and its launch, the script
// exception handler's hold on the loop, qv.host and its script, the periodic screenshots,
// the time limit, and an orderly end with the exit status.
//
// Thread: main thread only. Made and run by main().

#include "shell/AppDelegate.h"
#include "shell/CommandLine.h"

#include <memory>
#include <string>

namespace foundation {
class Timer;
}
namespace ui {
class Host;
}

class Session {
public:
    Session(ui::Host& host, const CommandLine& line, AppDelegate::Launch launch,
            std::vector<AutomationScript> scripts);
    // Launches the application and runs it until it ends; answers the exit status.
    int run();
    // A file to play is opened and decoded while the window opens and the application
    // starts; the full-screen player that shows it takes that engine.
    static void openAhead(const std::string& address);

private:
    void end(int code);
    void startTimers();
    // Plays a file or address in the full-screen player, over whatever shows.
    void openInPlayer(const std::string& address);
    // With a file to play, the script application starts after its first picture (or
    // after a second, for a file without pictures or one that fails).
    void startScriptAfterFirstPicture();

    ui::Host& m_host;
    const CommandLine& m_line;
    AppDelegate::Launch m_launch;
    std::vector<AutomationScript> m_automationScripts;
    std::shared_ptr<AppDelegate> m_delegate;
    std::shared_ptr<foundation::Timer> m_screenshots, m_quit, m_scriptFallback;
    std::shared_ptr<int> m_firstPictureWatch; // owns the first-picture observation
    bool m_scriptDeferred = false;
    static constexpr double kScriptFallbackSeconds = 1.0;
    int m_exitCode = 0;
};
