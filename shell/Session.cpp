/*
 * Takes one run from launch to exit status: it completes the launch data, hands them to the
 * delegate, launches the application, opens a given file in the player, evaluates the automation
 * scripts and then stays in the host's loop. The quit timer, the quit key, the desktop's quit and
 * the automation's exit all go through end(), which stores the status and asks the loop to stop.
 * run() moves the launch data away, so a session serves for one run.
 */
#include "shell/Session.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/script/HostAutomation.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/system/ScriptExceptionHandler.h"
#include "platform/ui/Application.h"
#include "platform/ui/Host.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "player/PlayerSession.h"
#include "player/QvPlayerController.h"
#include "shell/DesktopServices.h"
#include "shell/LaunchTrace.h"

#include <cstdio>
#include <filesystem>

// The host and the command line are kept by reference and must outlive the session; the launch
// data and scripts are moved in.
Session::Session(ui::Host& host, const CommandLine& line, AppDelegate::Launch launch,
                 std::vector<AutomationScript> scripts)
    : m_host(host)
    , m_line(line)
    , m_launch(std::move(launch))
    , m_automationScripts(std::move(scripts)) {}

// Returns at once: the loop stops later, and run() then cleans up and answers the code. If it is
// called again before that, the later code counts.
void Session::end(int code) {
    m_exitCode = code;
    m_host.requestStop();
}

int Session::run() {
    // The one caller of end() here that can give a status other than 0.
    if (m_line.automation)
        m_launch.automation = std::make_shared<script::HostAutomation>([this](int code) { end(code); });
    // A file to play is what the learner asked for: its picture comes before the script
    // application, which starts under it (a check's scripts need the application first).
    m_scriptDeferred = !m_line.openAddress.empty() && m_automationScripts.empty() && !m_line.automation;
    m_launch.deferScript = m_scriptDeferred;
    // Without a display the launch's picture is drawn only for the launch trace, which
    // measures what a window would show. A file to play covers the application at once:
    // the application's own first screen is not drawn before it.
    if ((m_host.hasDisplay() || launchTracing()) && m_line.openAddress.empty())
        m_launch.drawNow = [this] {
            // Drawn before the milestone is written, so that its time includes the drawing.
            m_host.present();
            launchTrace("first-frame");
        };
    // m_launch is moved from here, so its fields have to be set above.
    m_delegate = std::make_shared<AppDelegate>(std::move(m_launch));

    auto& handler = sys::ScriptExceptionHandler::shared();
    handler.install();
    handler.setHolder([this](const std::function<bool()>& released) { m_host.runUntil(released); });

    auto& app = ui::Application::shared();
    app.setDelegate(m_delegate);
    app.launch({});
    launchTrace("launched");
    // Observes before the player is opened below, so notifications posted while it is presented
    // are not missed.
    traceFirstPicture();
    // Comes after launch() because the player needs a controller on screen to be presented over.
    if (!m_line.openAddress.empty())
        openInPlayer(m_line.openAddress);
    startScriptAfterFirstPicture();
    m_host.setFileDropHandler([this](const std::string& path) { openInPlayer(path); });

    // Each script in turn, in the same context: a later one uses what an earlier defined.
    for (const auto& script : m_automationScripts)
        if (!m_delegate->runtime() || !m_delegate->runtime()->evaluate(script.source, script.path))
            break;
    // The time limit counts from here, after the launch and the automation scripts, not from the
    // start of the process.
    startTimers();
    auto desktop = std::make_unique<DesktopServices>([this] { end(0); },
                                                     [this](const std::vector<std::string>& addresses) {
                                                         for (const auto& address : addresses)
                                                             openInPlayer(address);
                                                     });
    // Ctrl+Q quits, as on every desktop (asked after the players and the page).
    auto quitKey = std::make_shared<int>(0);
    ui::Application::shared().addKeyHandler(quitKey, [this](const ui::KeyPress& key) {
        // Ctrl+Shift+Q and Ctrl+Alt+Q answer false and end nothing.
        if (key.name != "q" || !key.ctrl || key.alt || key.shift)
            return false;
        end(0);
        return true;
    });
    m_host.run(); // ends the application (its delegate hears of it)
    // Its callbacks use this session, so it is ended while the session still exists.
    desktop.reset();
    // For an engine opened ahead that no player took, for example when nothing was on screen to
    // open the file over.
    media::PlaybackEngine::discardOpenedAhead();
    return m_exitCode;
}

void Session::openInPlayer(const std::string& address) {
    ui::Window* window = ui::Application::shared().keyWindow();
    ui::ViewController* top = window ? window->topMostController() : nullptr;
    if (!top) {
        foundation::log(foundation::LogLevel::Warn, "qvplayer: nothing on screen to open ", address, " over");
        return;
    }
    auto player = QvPlayerController::create();
    player->setPlayUrl(address);
    // The title is what follows the last slash: /lessons/intro.mp4 gives intro.mp4, and an address
    // without a slash is used whole.
    const auto slash = address.find_last_of('/');
    player->setTitle(slash == std::string::npos ? address : address.substr(slash + 1));
    top->presentViewController(player, false);
}

// Static, so that main() can call it before there is a host. The options and the stored position
// are both taken for the full-screen kind, to match the player that openInPlayer() presents.
void Session::openAhead(const std::string& address) {
    if (address.empty())
        return;
    media::PlaybackEngine::openAhead(
        address, PlayerSession::engineOptions(PlayerSession::Kind::FullScreen),
        static_cast<double>(PlayerSession::storedPosition(address, PlayerSession::Kind::FullScreen)));
}

void Session::startScriptAfterFirstPicture() {
    if (!m_scriptDeferred)
        return;
    // Weak, so that a start still queued when the delegate is gone does nothing.
    std::weak_ptr<AppDelegate> weak = m_delegate;
    auto start = [weak] {
        // After the pass that shows the picture.
        foundation::DispatchQueue::main()->async([weak] {
            if (auto delegate = weak.lock())
                delegate->startDeferredScript();
        });
    };
    m_firstPictureWatch = std::make_shared<int>(0);
    foundation::NotificationCenter::defaultCenter().addObserver(
        m_firstPictureWatch, media::kPlaybackFirstPictureNotification, {},
        [start](const foundation::Notification&) { start(); });
    // The picture does not cancel this timer, so both can call start.
    m_scriptFallback = foundation::Timer::scheduledTimer(foundation::seconds(kScriptFallbackSeconds), false,
                                                         [start](foundation::Timer&) { start(); });
}

void Session::startTimers() {
    if (m_line.screenshotEvery > 0) {
        std::filesystem::create_directories(m_line.screenshotDir);
        // Shared with the callback, so the number goes on from one shot to the next.
        auto count = std::make_shared<int>(0);
        m_screenshots = foundation::Timer::scheduledTimer(
            foundation::seconds(m_line.screenshotEvery), true,
            [dir = m_line.screenshotDir, count](foundation::Timer&) {
                // Room for the longest name: 6 characters, up to 10 digits, 4 for the ending and
                // the closing zero make 21.
                char name[32];
                // The count is raised first, so the files begin at shot-0001.png; after
                // shot-9999.png the number simply grows to five digits.
                std::snprintf(name, sizeof name, "/shot-%04d.png", ++*count);
                script::HostAutomation::writeScreenshot(dir + name);
            });
    }
    if (m_line.quitAfter > 0)
        m_quit = foundation::Timer::scheduledTimer(foundation::seconds(m_line.quitAfter), false,
                                                   [this](foundation::Timer&) { end(0); });
}
