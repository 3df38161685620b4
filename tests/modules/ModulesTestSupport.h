#pragma once
// ModulesTest: the application's script modules (PlayerModules, DownloadManager,
// QvDeviceID, QvNavigation, QvProgress, RNPlayerView) in the real runtime over a headless
// screen, with the application's delegate and first-run download settings in a home of
// the test's own, and helpers for the script's application root and its player elements.

#include "download/HWDataBaseManager.h"
#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "modules/DownloadManager.h"
#include "modules/MView.h"
#include "modules/PlayerModules.h"
#include "modules/QvDeviceID.h"
#include "modules/QvNavigation.h"
#include "modules/QvProgress.h"
#include "modules/RNPlayerViewManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/script/ScriptTestSupport.h"
#include "platform/system/KeyStore.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Toast.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/QvPlayerView.h"
#include "player/QvSlider.h"
#include "player/SubtitleView.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include "platform/foundation/URLEscaping.h"

#include <gtest/gtest.h>

#include <fstream>

namespace modules_test {

class TestDelegate : public ui::ApplicationDelegate {
public:
    std::shared_ptr<ui::Window> theWindow;
    std::shared_ptr<ui::Window> window() const override { return theWindow; }
};

class ModulesTest : public testing_support::ScriptTest {
protected:
    testing_support::TempDir home;
    void SetUp() override {
        foundation::Paths::setHome(home.path());
        setenv("QV_NETWORK_STATUS", "2", 1);
        // The first-run download settings, as the application's launch writes them.
        auto& defaults = foundation::UserDefaults::standardUserDefaults();
        defaults.setInteger(2, HWDownloadMaxConcurrentCountKey);
        defaults.setBool(true, HWDownloadAllowsCellularAccessKey);
        ScriptTest::SetUp();
        auto delegate = std::make_shared<TestDelegate>();
        delegate->theWindow = window;
        ui::Application::shared().setDelegate(delegate);
        // The application's modules, set up as its delegate lists them.
        modules.add<PlayerModules>("PlayerModules")
            .add<DownloadManager>("DownloadManager", script::SetUp::MainQueue)
            .add<QvDeviceID>("QvDeviceID", script::SetUp::MainQueue)
            .add<QvNavigation>("QvNavigation", script::SetUp::MainQueue)
            .add<QvProgress>("QvProgress")
            .addViewManager<RNPlayerViewManager>("RNPlayerViewManager");
        start();
    }
    ui::ViewController* topMost() { return window->topMostController(); }
    std::shared_ptr<QvPlayerController> presentedPlayer() {
        return std::dynamic_pointer_cast<QvPlayerController>(
            std::static_pointer_cast<PlayerModules>(runtime->moduleNamed("PlayerModules"))
                ->playerController());
    }
    // Runs script in the application's start function, so the root element exists.
    void app(const std::string& body) {
        ASSERT_TRUE(run("qv.registerApp('t', (root) => {" + body + "});"));
        ASSERT_TRUE(runtime->runApplication("t", root->view(), {}, nullptr));
    }
    MView* lastMView() {
        MView* last = nullptr;
        for (auto& v : root->view()->subviews())
            if (auto* m = dynamic_cast<MView*>(v.get()))
                last = m;
        return last;
    }
    MView* firstMView() {
        for (auto& v : root->view()->subviews())
            if (auto* m = dynamic_cast<MView*>(v.get()))
                return m;
        return nullptr;
    }
};

} // namespace modules_test
