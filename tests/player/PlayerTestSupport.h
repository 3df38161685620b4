#pragma once
// PlayerTest: a headless screen under the manual clock (UITest) with the application's
// settings in a home of this test program, snapshots in a fresh pictures folder per test,
// media made by FFmpeg, and helpers to wait for the engine, move the clock, touch the
// screen and keep screenshots.

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Toast.h"
#include "player/ScreenShotTimer.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "support/UITest.h"

#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

class PlayerTest : public UITest {
protected:
    void SetUp() override {
        static TempDir home; // the settings file is fixed at its first use, once per program
        foundation::Paths::setHome(home.path());
        std::filesystem::remove_all(foundation::Paths::picturesDirectory());
        UITest::SetUp();
        ScreenShotTimer::shareTimer().resetForTesting();
        media::PlaybackEngine::setLogLevel(8);
    }

    static foundation::UserDefaults& settings() { return foundation::UserDefaults::standardUserDefaults(); }
    static MediaFiles& media() { return MediaFiles::shared(); }

    // Runs the main loop (engine reports, posted blocks) until `done`, for real time.
    bool waitFor(const std::function<bool()>& done, double seconds = 15) {
        bool ok = loop().runUntil(done, foundation::seconds(seconds));
        settle();
        return ok;
    }
    // Moves the manual clock (timers, delayed performs, animations) and lays out.
    void advance(double seconds) {
        loop().advance(foundation::seconds(seconds));
        settle();
    }
    void drag(ui::Point from, ui::Point to, int steps = 4) {
        host->touchDown(from);
        for (int i = 1; i <= steps; ++i)
            host->touchMove({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
        host->touchUp(to);
        settle();
    }
    std::string toastText() {
        auto toast = ui::Toast::current(*root->view());
        return toast ? ui::Toast::messageOf(*toast) : std::string();
    }
    std::vector<std::string> savedPictures() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& entry : std::filesystem::directory_iterator(foundation::Paths::picturesDirectory(), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // A picture of the screen as shown, kept beside the build for people to look at.
    void keepScreenshot(const std::string& name) {
        std::filesystem::create_directories(QV_SCREENSHOT_DIR);
        EXPECT_TRUE(host->writePNG(std::string(QV_SCREENSHOT_DIR) + "/" + name + ".png"));
    }
    static ui::Rect frameIn(const ui::View& view, const ui::View& ancestor) {
        return view.convertRect(view.bounds(), &ancestor);
    }
};

} // namespace testing_support
