#pragma once
// AppDelegate: the application's launch sequence and lifecycle. At launch: the crash
// reporter, the device identifier, the script's root view ("qvPlayer2_2"), the window,
// the fatal-error alert, the download settings and manager, the reachability monitor,
// a one-second pause, proximity and background fetch (with a file to play, the script
// application starts later, after the file's first picture). Later: background, termination,
// background fetch and background-transfer completion handlers.
//
// Thread: main thread only. Owned by the application.

#include "platform/foundation/NotificationCenter.h"
#include "platform/script/ModuleList.h"
#include "platform/ui/ApplicationDelegate.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace script {
class AutomationHost;
class ScriptRuntime;
struct ScriptError;
} // namespace script
namespace sys {
class MeteredConnection;
}
namespace ui {
class View;
class Window;
} // namespace ui

class AppDelegate : public ui::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    struct Launch {
        std::string bundleSource;  // the bundle's text
        std::string bundleAddress; // where it came from (a path or an http(s) address)
        std::map<std::string, std::string> launchArguments;
        std::shared_ptr<script::AutomationHost> automation;
        std::function<void()> drawNow;   // shows the window as it is (before the launch pause)
        double launchPauseSeconds = 1.0; // how long launch holds the main thread
        // A file given to play is shown first: the script application starts when
        // startDeferredScript() is called (after the file's first picture).
        bool deferScript = false;
    };

    explicit AppDelegate(Launch launch);
    ~AppDelegate() override;

    bool didFinishLaunching(ui::Application& application, const foundation::Dictionary& options) override;
    void didEnterBackground(ui::Application& application) override;
    void willTerminate(ui::Application& application) override;
    void performFetch(ui::Application& application, std::function<void(int)> completion) override;
    void handleEventsForBackgroundURLSession(ui::Application& application, const std::string& identifier,
                                             std::function<void()> completionHandler) override;
    std::function<void()> backgroundSessionCompletionHandler() const override { return m_completionHandler; }
    void setBackgroundSessionCompletionHandler(std::function<void()> handler) override {
        m_completionHandler = std::move(handler);
    }
    std::shared_ptr<ui::Window> window() const override { return m_window; }

    const std::string& uuid() const { return m_uuid; }
    std::string getUUID();
    // The native modules and components the script application is given.
    static script::ModuleList modules();
    void projectOnceCode();
    void sensorStateChange(const foundation::Notification& notification);
    script::ScriptRuntime* runtime() const { return m_runtime.get(); }
    // Starts the script application into its root view, when launch deferred it.
    void startDeferredScript();
    // The bundle came from a development server (errors show on screen) or a file (fatal).
    bool bundleFromServer() const;

    static constexpr const char* kAppName = "qvPlayer2_2";
    static constexpr const char* kBundleRoot = "index";
    static constexpr const char* kProjectOnceKey = "HWProjectOnceKey";
    static constexpr double kFatalExitDelay = 4.0;

private:
    void startRootView();
    void startScript();
    void installFatalErrorAlert();
    void scriptFailed(const script::ScriptError& error);
    void showScriptError(const std::string& text);

    Launch m_launch;
    std::shared_ptr<ui::Window> m_window;
    std::string m_uuid;
    std::unique_ptr<script::ScriptRuntime> m_runtime;
    std::shared_ptr<ui::View> m_rootView;
    std::function<void()> m_completionHandler;
    foundation::NotificationCenter::Token m_proximityObservation;
    std::shared_ptr<ui::Window> m_errorWindow;
    std::shared_ptr<sys::MeteredConnection> m_metered;
    bool m_failing = false;
};
