/*
 * Runs the application's launch and answers its life-cycle calls. didFinishLaunching() builds the
 * root view, normally starting the script with it, then puts up the window and sets up the fatal
 * alert, the downloads and the observers. Script errors meet in scriptFailed(), which shows them
 * over the running application when the bundle has a web address and otherwise hands them to the
 * fatal path, which ends in a timed release. Handlers kept beyond a call hold the delegate weakly,
 * so a shared_ptr must own it before launch begins.
 */
#include "shell/AppDelegate.h"
#include "platform/foundation/Language.h"

#include "download/HWDownloadConstants.h"
#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "modules/DownloadManager.h"
#include "modules/DownloadViewHost.h"
#include "modules/PlayerModules.h"
#include "modules/QvDeviceID.h"
#include "modules/QvNavigation.h"
#include "modules/QvNowPlaying.h"
#include "modules/QvProgress.h"
#include "modules/RNPlayerViewManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPClient.h"
#include "platform/script/RootView.h"
#include "platform/script/ScriptRuntime.h"
#include "platform/system/CrashReporter.h"
#include "platform/system/MeteredConnection.h"
#include "platform/system/ScriptExceptionHandler.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toast.h"
#include "platform/ui/Window.h"
#include "shell/LaunchTrace.h"
#include "shell/QvBaseViewController.h"

#include <chrono>
#include <thread>
#include <utility>

using foundation::LogLevel;

namespace {

// How long the notice of a previous run that ended badly stays.
constexpr double kCrashNoticeSeconds = 8;

#ifndef QV_CRASH_APPLICATION_ID
#define QV_CRASH_APPLICATION_ID "0000000000"
#endif
#ifndef QV_VERSION
#define QV_VERSION "0.0.0"
#endif

} // namespace

AppDelegate::AppDelegate(Launch launch)
    : m_launch(std::move(launch)) {}

AppDelegate::~AppDelegate() {
    // The observation is made late in didFinishLaunching(), so it is still unset when the delegate
    // goes away without a launch.
    if (m_proximityObservation)
        foundation::NotificationCenter::defaultCenter().removeObserver(m_proximityObservation);
}

// Decides how scriptFailed() treats an error: a web address means it is shown and can be
// dismissed, anything else means the fatal path.
bool AppDelegate::bundleFromServer() const {
    return net::HTTPClient::isWebAddress(m_launch.bundleAddress);
}

// The order of the steps matters. Unless deferred, the script starts in step 3, before the window,
// the fatal alert and the first-run download settings exist; scriptFailed() and projectOnceCode()
// both allow for that.
bool AppDelegate::didFinishLaunching(ui::Application& application, const foundation::Dictionary&) {
    foundation::RunLoop::assertOnMainThread("AppDelegate::didFinishLaunching");
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    download_view_host::install(); // the downloads speak through the application's views

    // 1. Crash reporter.
    sys::CrashReporterConfiguration crash;
    crash.unexpectedTerminationDetection = true;
    crash.reportLogLevel = 2;
    crash.mainThreadBlockMonitoring = true;
    crash.blockTimeoutSeconds = 5;
    crash.channel = "release";
    sys::CrashReporter::shared().start(QV_CRASH_APPLICATION_ID, crash, QV_VERSION);
    // Pending reports are uploaded only when the settings name a place for them; without that
    // entry, or with an empty one, no upload is asked for.
    if (auto url = defaults.stringForKey("QvCrashReportURL"); url && !url->empty())
        sys::CrashReporter::uploadPendingReports(*url);

    // 2. Device identifier, before the script runtime sets QvDeviceID up.
    m_uuid = getUUID();

    // 3. The script's root view.
    startRootView();

    // 4. Window.
    m_window = ui::Window::create(ui::Screen::mainScreen().bounds());
    auto root = QvBaseViewController::create();
    // The controller's view is the script's root view itself, with no container between them, so
    // whatever the script has already put there shows as soon as the window does.
    root->setView(m_rootView);
    m_window->setRootViewController(root);
    m_window->makeKeyAndVisible();
    // A previous run that ended badly is said once, over everything, with where its
    // report is.
    if (const auto& report = sys::CrashReporter::shared().previousCrashReport(); !report.empty())
        ui::Toast::show(
            m_window,
            foundation::fill(foundation::tr("The application closed unexpectedly; a report was kept: {path}"),
                             {{"path", report}}),
            kCrashNoticeSeconds);

    // 5. Fatal-error alert.
    installFatalErrorAlert();

    // 6. Downloads.
    projectOnceCode();
    HWNetworkReachabilityManager::shareManager().monitorNetworkStatus();
    // A metered connection (NetworkManager's word) counts as cellular data for downloads.
    m_metered = sys::MeteredConnection::watch(
        [](bool metered) { HWNetworkReachabilityManager::shareManager().setMetered(metered); });

    launchTrace("launch-before-pause");
    // 7. The launch pause; the window shows what it has first.
    if (m_launch.drawNow)
        m_launch.drawNow();
    // This sleeps on the main thread, so work queued to it waits until the pause is over. Zero or
    // a negative value skips the pause.
    if (m_launch.launchPauseSeconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(m_launch.launchPauseSeconds));

    // 8. Proximity.
    ui::Device::currentDevice().setProximityMonitoringEnabled(false);
    // The notification centre keeps the handler, and a strong capture there would keep the
    // delegate alive, so its destructor would never come to remove the observer.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    m_proximityObservation = foundation::NotificationCenter::defaultCenter().addObserver(
        ui::kDeviceProximityStateDidChangeNotification, {}, [weak](const foundation::Notification& n) {
            if (auto self = weak.lock())
                self->sensorStateChange(n);
        });

    // 9. Background fetch.
    application.setMinimumBackgroundFetchInterval(ui::Application::kBackgroundFetchIntervalMinimum);
    return true;
}

// Every native module and component the script application has. The download manager
// (it makes the shared download queue, whose observers live on the main thread) and the
// device identifier (the keychain is read once, on the launch's thread) are set up on
// the main queue.
script::ModuleList AppDelegate::modules() {
    // Built anew on each call and moved into the runtime's options by startScript(), so a module
    // has to be added here to be known when the bundle is evaluated.
    script::ModuleList list;
    list.add<PlayerModules>("PlayerModules")
        .add<DownloadManager>("DownloadManager", script::SetUp::MainQueue)
        .add<QvDeviceID>("QvDeviceID", script::SetUp::MainQueue)
        .add<QvNavigation>("QvNavigation", script::SetUp::MainQueue)
        .add<QvNowPlaying>("QvNowPlaying", script::SetUp::MainQueue)
        .add<QvProgress>("QvProgress")
        .addViewManager<RNPlayerViewManager>("RNPlayerViewManager");
    return list;
}

std::string AppDelegate::getUUID() {
    return QvDeviceID::getUUID();
}

// The root view is made whether or not the script is deferred, because the window needs it and
// startDeferredScript() later runs the script in it.
void AppDelegate::startRootView() {
    m_rootView = script::RootView::create(ui::Screen::mainScreen().bounds());
    m_rootView->setBackgroundColor(ui::Color{1, 1, 1, 1});
    if (m_launch.deferScript)
        return; // under the file's player, started after its first picture
    startScript();
}

void AppDelegate::startDeferredScript() {
    foundation::RunLoop::assertOnMainThread("AppDelegate::startDeferredScript");
    // Taking the flag and clearing it in one go lets the script start once: a second call, or a
    // call when nothing was deferred, finds false and returns. While there is no root view yet the
    // flag is left alone, so a call that comes too early does not use it up.
    if (!m_rootView || !std::exchange(m_launch.deferScript, false))
        return;
    startScript();
}

// Creates the runtime, evaluates the bundle and runs the application in the root view. m_rootView
// must exist by then, which both callers see to.
void AppDelegate::startScript() {
    script::ScriptRuntime::Options options;
    options.launchArguments = m_launch.launchArguments;
    options.bundleURL = m_launch.bundleAddress;
    options.host = m_launch.automation;
    options.modules = modules();
    m_runtime = std::make_unique<script::ScriptRuntime>(std::move(options));
    launchTrace("runtime-started");
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Set before the bundle is evaluated, so errors thrown while it loads already reach
    // scriptFailed().
    m_runtime->setErrorHandler([weak](const script::ScriptError& error) {
        if (auto self = weak.lock())
            self->scriptFailed(error);
    });
    // The part after the last slash: "bundles/index.js" gives "index.js". Without a slash rfind()
    // returns npos, adding 1 wraps to 0 and the whole address is kept. An empty address or one
    // ending in a slash leaves nothing, and the fixed name below is used.
    const std::string file = m_launch.bundleAddress.substr(m_launch.bundleAddress.rfind('/') + 1);
    const bool evaluated = m_runtime->evaluate(m_launch.bundleSource, file.empty() ? "main.jsbundle" : file);
    launchTrace("bundle-evaluated");
    if (!evaluated)
        return; // reported through the error handler
    std::string error;
    // A start that fails with a message is wrapped as a script error, so it is logged and shown in
    // the same way as one thrown by the script.
    if (!m_runtime->runApplication(kAppName, m_rootView, {}, &error) && !error.empty()) {
        script::ScriptError failure;
        failure.message = error;
        failure.file = m_launch.bundleAddress;
        scriptFailed(failure);
    }
    launchTrace("application-started");
}

// The one place where script errors arrive. Each is logged first, so those that lead to no new
// alert still leave a trace.
void AppDelegate::scriptFailed(const script::ScriptError& error) {
    const std::string text = error.describe();
    foundation::log(LogLevel::Error, "script: ", text);
    if (bundleFromServer()) {
        showScriptError(text);
        return;
    }
    // One fatal report is enough, as the application is about to close; errors that follow from
    // the first are only logged.
    if (m_failing)
        return;
    m_failing = true;
    // Outside the script's own call stack, and after launch has installed the alert.
    foundation::DispatchQueue::main()->async(
        [text] { sys::ScriptExceptionHandler::shared().handleFatal("script error", text); });
}

void AppDelegate::showScriptError(const std::string& text) {
    // A development server's bundle: the error shows over the application, which goes on;
    // a tap on it puts it away.
    const ui::Rect screen = ui::Screen::mainScreen().bounds();
    m_errorWindow = ui::Window::create(screen);
    // The bundle can fail while the root view starts, before the main window exists. The alert
    // level keeps this window above the one that comes later.
    m_errorWindow->setWindowLevel(ui::Window::kLevelAlert);
    auto root = ui::ViewController::create();
    auto box = ui::View::create(screen);
    box->setBackgroundColor({0.75, 0.1, 0.1, 0.94});
    // Inset by 16 at each side and 48 at top and bottom, hence 32 less width and 96 less height.
    auto label = ui::Label::create({16, 48, screen.width() - 32, screen.height() - 96});
    label->setNumberOfLines(0);
    label->setTextColor(ui::Color::white());
    label->setFont(ui::Font::systemFont(14));
    label->setText(foundation::tr("Script error") + "\n\n" + text + "\n\n" +
                   foundation::tr("(Tap to dismiss)"));
    label->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    box->addSubview(label);
    root->setView(box);
    m_errorWindow->setRootViewController(root);
    // The delegate owns the error window, which leads through its view to this handler; a strong
    // capture would close the circle and keep them all alive.
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    box->addGestureRecognizer(ui::TapGestureRecognizer::create([weak](ui::TapGestureRecognizer&) {
        if (auto self = weak.lock()) {
            // The application is told first, while m_errorWindow still holds the window whose
            // pointer is passed.
            ui::Application::shared().removeWindow(self->m_errorWindow.get());
            self->m_errorWindow.reset();
        }
    }));
    m_errorWindow->makeVisible();
}

// Sets what happens on a fatal script error: an alert if there is a controller to present it, then
// the release after a delay. Launch calls this after the script may have started, so an early
// failure reaches it through the main queue.
void AppDelegate::installFatalErrorAlert() {
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    sys::ScriptExceptionHandler::shared().setFatalCallable(
        [weak](const std::string& failure, const std::string& description,
               sys::ScriptExceptionHandler::Release release) {
            (void)failure;
            // May be null when the delegate is already gone. There is no presenter then and no
            // alert, but the timer below still runs, so the release does not depend on the
            // delegate.
            auto self = weak.lock();
            const std::string message =
                std::string("Apologies..The app will close now \nPlease restart the app\n") + "\n" +
                description;
            // The root may be presenting a screen already; the alert must still show.
            ui::ViewController* presenter =
                self && self->m_window ? self->m_window->topMostController() : nullptr;
            if (presenter) {
                auto alert = ui::AlertController::create(
                    "Critical error occurred", message, // i18n: these words stay the same in every language
                    ui::AlertControllerStyle::Alert);
                presenter->presentViewController(alert, true);
            }
            // Static, so that the timer still has an owner once this handler has returned.
            static std::shared_ptr<foundation::Timer> timer;
            // Calls the release once, kFatalExitDelay seconds later, without waiting for the alert
            // to be answered.
            timer = foundation::Timer::scheduledTimer(foundation::seconds(kFatalExitDelay), false,
                                                      [release](foundation::Timer&) { release(); });
        });
}

void AppDelegate::projectOnceCode() {
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    // The first run stores two downloads at a time and cellular data allowed. Later runs find the
    // key set and leave the settings as they are, so a choice made since is not overwritten.
    if (!defaults.boolForKey(kProjectOnceKey)) {
        defaults.setInteger(2, HWDownloadMaxConcurrentCountKey);
        defaults.setBool(true, HWDownloadAllowsCellularAccessKey);
        // Stored after the two settings it stands for, so the key is not there without them.
        defaults.setBool(true, kProjectOnceKey);
        // The download module made the manager while the root view started, before these
        // settings existed: tell it, or the first launch would download nothing.
        auto& center = foundation::NotificationCenter::defaultCenter();
        center.post(HWDownloadMaxConcurrentCountChangeNotification, foundation::Value(2));
        center.post(HWDownloadAllowsCellularAccessChangeNotification, foundation::Value(true));
    }
    // Called for its effect, with the result dropped: the manager is asked for at launch even when
    // a deferred script has not set up the download module yet, and after the settings above are
    // in place.
    HWDownloadManager::shareManager();
}

void AppDelegate::sensorStateChange(const foundation::Notification&) {
    // Only logs. The first text says the screen went dark, for something close to the sensor, and
    // the second that it lit up.
    foundation::log(LogLevel::Info, ui::Device::currentDevice().proximityState() ? "屏幕熄灭" : "屏幕亮起");
}

void AppDelegate::didEnterBackground(ui::Application& application) {
    application.beginBackgroundTask([] {});
}

void AppDelegate::willTerminate(ui::Application&) {
    HWDownloadManager::shareManager()->updateDownloadingTaskState();
}

void AppDelegate::performFetch(ui::Application&, std::function<void(int)> completion) {
    HWDownloadManager::shareManager()->updateDownloadingTaskState();
    // Calling an empty std::function would throw, hence the test. The completion is called before
    // this method returns.
    if (completion)
        completion(1);
}

void AppDelegate::handleEventsForBackgroundURLSession(ui::Application&, const std::string&,
                                                      std::function<void()> completionHandler) {
    // Only kept here, not called; a later call replaces the handler of an earlier one.
    m_completionHandler = std::move(completionHandler);
}
