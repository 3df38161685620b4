// The keys and the mouse wheel of the player in front: the embedded player on its page,
// else the full-screen player above it; each action with its short message.

#include "player/PlayerKeys.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Screen.h"
#include "platform/ui/VolumeView.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerKeyMap.h"
#include "player/PlayerTestSupport.h"
#include "player/PlayerViewDelegate.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/QvPlayerView.h"
#include "player/ZYLButton.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

using testing_support::PlayerTest;

namespace {

class Events : public PlayerViewDelegate {
public:
    std::vector<std::int32_t> events;
    void onPlayBackEvent(std::int32_t type, const std::string&) override { events.push_back(type); }
};

class PlayerKeysTest : public PlayerTest {
protected:
    std::shared_ptr<QvPlayerView> view;
    std::shared_ptr<Events> events = std::make_shared<Events>();

    void SetUp() override {
        PlayerTest::SetUp();
        ui::SystemVolume::shared().setValue(0.5f);
    }
    void TearDown() override {
        if (view)
            view->stop();
        view.reset();
        PlayerTest::TearDown();
    }
    // An embedded player on the page, playing and paused at `at` seconds.
    void startEmbedded(double at = 2) {
        view = QvPlayerView::initPalyWithPlayUrl(media().video(10), "Lesson", 0, std::nullopt, false, 0,
                                                 std::nullopt, false);
        view->setDelegatePlayerView(events);
        view->setFrame({0, 0, root->view()->bounds().width(), 211});
        root->view()->addSubview(view);
        settle();
        view->start();
        auto engine = view->player();
        ASSERT_TRUE(waitFor([&] { return engine->isPreparedToPlay(); }));
        engine->pause();
        engine->setCurrentPlaybackTime(at);
        ASSERT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - at) < 0.05; }));
    }
    bool press(const std::string& name) {
        const bool taken = ui::deliverKey(ui::KeyPress::parse(name));
        settle();
        return taken;
    }
    std::string message(const ui::View& on) {
        auto toast = ui::Toast::current(on);
        return toast ? ui::Toast::messageOf(*toast) : std::string();
    }
    double position() { return view->player()->currentPlaybackTime(); }
};

TEST_F(PlayerKeysTest, TheEmbeddedPlayerAnswersTheKeysWithAMessage) {
    startEmbedded(4);
    auto engine = view->player();
    struct Case {
        const char* key;
        double position;  // where the lesson is after it (NAN: not checked)
        const char* said; // the message over the player
    };
    const Case cases[] = {
        {"right", 9, "+5 s"}, {"left", 4, "-5 s"}, {"l", 10, "+10 s"},
        {"j", 0, "-10 s"},    {"left", 0, "-5 s"}, // not before the start
        {"5", 5, "50%"},      {"0", 0, "0%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(press(c.key));
        EXPECT_TRUE(waitFor([&] { return std::abs(position() - c.position) < 0.05; }, 5)) << position();
        EXPECT_EQ(message(*view), c.said);
    }

    EXPECT_TRUE(press("space"));
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_EQ(message(*view), "播放");
    EXPECT_TRUE(press("k"));
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(message(*view), "暂停");

    // Volume in whole steps of 5 %, muted and given back.
    auto& volume = ui::SystemVolume::shared();
    EXPECT_TRUE(press("up"));
    EXPECT_FLOAT_EQ(volume.value(), 0.55f);
    EXPECT_EQ(message(*view), "音量 55%");
    EXPECT_TRUE(press("down"));
    EXPECT_TRUE(press("down"));
    EXPECT_FLOAT_EQ(volume.value(), 0.45f);
    EXPECT_TRUE(press("m"));
    EXPECT_FLOAT_EQ(volume.value(), 0.0f);
    EXPECT_EQ(message(*view), "静音");
    EXPECT_TRUE(press("m"));
    EXPECT_FLOAT_EQ(volume.value(), 0.45f);

    // Speeds step in order of rate and stop at the ends; the overlay's button says the same.
    EXPECT_TRUE(press("]"));
    EXPECT_FLOAT_EQ(engine->playbackRate(), 1.25f);
    EXPECT_EQ(message(*view), "1.25x");
    for (int i = 0; i < 6; ++i)
        press(">");
    EXPECT_FLOAT_EQ(engine->playbackRate(), 3.0f);
    for (int i = 0; i < 9; ++i)
        press("[");
    EXPECT_FLOAT_EQ(engine->playbackRate(), 0.5f);
    EXPECT_EQ(view->mediaControl()->changeSpeed()->currentTitle(), "0.5x");

    // Keys the player does not know are left to the host.
    EXPECT_FALSE(press("z"));
    EXPECT_FALSE(press("ctrl+k"));
}

// One table says what each key does; a learner's key file changes it, line by line, and
// says which lines it could not take.
TEST_F(PlayerKeysTest, TheLearnersKeyFileChangesTheTableAndNamesWhatItCannotTake) {
    std::vector<std::string> problems;
    const auto map = PlayerKeyMap::withFile("# my keys\n"
                                            "x seek 30\n"
                                            "k ignore   # k is the page's now\n"
                                            "ctrl+j seek -60\n"
                                            "w jumpp\n"
                                            "z seek\n"
                                            "y jump 2\n"
                                            "\n"
                                            "right seek 15\n",
                                            problems);
    using Kind = PlayerAction::Kind;
    const struct {
        const char* key;
        std::optional<PlayerAction> action;
    } cases[] = {
        {"x", PlayerAction{Kind::Seek, 30}},        {"k", std::nullopt},
        {"ctrl+j", PlayerAction{Kind::Seek, -60}},  {"j", PlayerAction{Kind::Seek, -10}},
        {"right", PlayerAction{Kind::Seek, 15}},    {"space", PlayerAction{Kind::PlayPause, 0}},
        {"?", PlayerAction{Kind::Keys, 0}},         {"w", std::nullopt},
        {"alt+left", PlayerAction{Kind::Leave, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map.actionFor(ui::KeyPress::parse(c.key)), c.action) << c.key;
    EXPECT_EQ(problems, (std::vector<std::string>{"5: no action \"jumpp\"", "6: \"seek\" takes one number",
                                                  "7: \"2\" is no amount for \"jump\""}));
    // The list "?" shows is made from the same table: the learner's keys are in it, each
    // key beside what it does, a line each.
    auto pairs = [](const std::string& sheet) {
        std::vector<std::pair<std::string, std::string>> out;
        std::vector<std::string> cells(1);
        for (char c : sheet)
            if (c == '\t' || c == '\n')
                cells.emplace_back();
            else
                cells.back() += c;
        for (std::size_t i = 0; i + 1 < cells.size(); i += 2)
            out.emplace_back(cells[i], cells[i + 1]);
        return out;
    };
    const std::string sheet = map.sheet();
    const auto listed = pairs(sheet);
    ASSERT_FALSE(listed.empty()) << sheet;
    EXPECT_EQ(listed.front(), (std::pair<std::string, std::string>{"空格", "播放/暂停"})) << sheet;
    for (const auto& pair : {std::pair<std::string, std::string>{"0–9", "跳到 0–90%"}, {"X", "+30 秒"}})
        EXPECT_NE(std::find(listed.begin(), listed.end(), pair), listed.end()) << pair.first << "\n" << sheet;
    EXPECT_EQ(std::count(sheet.begin(), sheet.end(), '\n'), static_cast<long>(listed.size() - 1));
    EXPECT_EQ(pairs(PlayerKeyMap::defaults().sheet()).front(),
              (std::pair<std::string, std::string>{"空格/K", "播放/暂停"}));
}

TEST_F(PlayerKeysTest, AKeyFileInTheSettingsFolderIsWhatThePlayersTake) {
    std::filesystem::create_directories(foundation::Paths::settingsDirectory());
    const std::string file = foundation::Paths::settingsDirectory() + "/input.conf";
    std::ofstream(file) << "x seek 3\nright ignore\n";
    PlayerKeyMap::reload();
    startEmbedded(2);
    EXPECT_TRUE(press("x"));
    EXPECT_TRUE(waitFor([&] { return std::abs(position() - 5) < 0.05; }, 5)) << position();
    EXPECT_EQ(message(*view), "+3 s");
    EXPECT_FALSE(press("right")) << "a key the file freed goes on to the page";
    std::filesystem::remove(file);
    PlayerKeyMap::reload();
}

// The full-screen player seeks to key frames; its keys still land where they say, on a
// lesson whose key frames are 10 s apart (a screen recording's).
TEST_F(PlayerKeysTest, ArrowStepsLandWhereTheySayBetweenDistantKeyFrames) {
    auto player = QvPlayerController::create();
    player->setPlayUrl(media().sparseKeys(30, 10));
    root->presentViewController(player, false);
    settle();
    auto engine = player->player();
    ASSERT_TRUE(waitFor([&] { return engine->isPreparedToPlay(); }));
    engine->pause();
    engine->seekExactly(3);
    ASSERT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - 3) < 0.05; }));
    const struct {
        const char* key;
        double to;
    } steps[] = {{"right", 8}, {"l", 18}, {"left", 13}, {"j", 3}, {"right", 8}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        EXPECT_TRUE(press(step.key));
        EXPECT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - step.to) < 0.05; }, 5))
            << engine->currentPlaybackTime();
    }
    engine->shutdown();
    root->dismissViewController(false);
    settle();
}

// "." and "," step one picture (25 a second here) on and back, showing it, paused; a
// playing lesson pauses first.
TEST_F(PlayerKeysTest, CommaAndPeriodStepOnePictureStandingStill) {
    startEmbedded(4);
    auto engine = view->player();
    EXPECT_DOUBLE_EQ(engine->frameDuration(), 0.04);
    const struct {
        const char* key;
        double position;
        const char* said;
    } steps[] = {{".", 4.04, "下一帧"}, {".", 4.08, "下一帧"}, {",", 4.04, "上一帧"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        const long shown = engine->framesShown();
        EXPECT_TRUE(press(step.key));
        EXPECT_TRUE(waitFor(
            [&] { return std::abs(position() - step.position) < 0.005 && engine->framesShown() > shown; }, 5))
            << position() << " shown " << engine->framesShown() - shown;
        EXPECT_FALSE(engine->isPlaying());
        EXPECT_EQ(message(*view), step.said);
    }
    engine->play();
    ASSERT_TRUE(waitFor([&] { return position() > 4.3; }, 5));
    EXPECT_TRUE(press("."));
    EXPECT_FALSE(engine->isPlaying());
}

TEST_F(PlayerKeysTest, FullScreenKeysAreTheOverlaysButtonAndEscapeLeaves) {
    startEmbedded();
    EXPECT_FALSE(press("escape")); // not in full screen: nothing to leave here
    EXPECT_TRUE(press("f"));
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_TRUE(press("escape"));
    EXPECT_FALSE(view->isFullScreen());
    EXPECT_TRUE(press("f"));
    EXPECT_TRUE(press("alt+left"));
    EXPECT_EQ(events->events, (std::vector<std::int32_t>{10003, 10004, 10003, 10004}));
    EXPECT_FALSE(press("q")); // only the full-screen player closes with q
}

TEST_F(PlayerKeysTest, TheFullScreenPlayerTakesTheKeysWhileShownAndQClosesIt) {
    startEmbedded();
    auto player = QvPlayerController::create();
    player->setPlayUrl(media().video(10));
    root->presentViewController(player, false);
    settle();
    ASSERT_TRUE(waitFor([&] { return player->player()->isPreparedToPlay(); }));
    ASSERT_TRUE(waitFor([&] { return player->player()->isPlaying(); }));

    EXPECT_TRUE(press("space")); // the player in front pauses, the one under it stays as it was
    EXPECT_FALSE(player->player()->isPlaying());
    EXPECT_FALSE(view->player()->isPlaying());
    EXPECT_EQ(message(*player->view()), "暂停");
    EXPECT_TRUE(press("q"));
    advance(1);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    EXPECT_TRUE(press("space")); // back to the embedded player
    EXPECT_TRUE(view->player()->isPlaying());
    view->stop();
    EXPECT_FALSE(press("space")); // a stopped player takes no keys
}

TEST_F(PlayerKeysTest, ShiftAndTheArrowsAreTheBrightnessWhichThePlayerGivesBackWhenItCloses) {
    auto player = QvPlayerController::create();
    player->setPlayUrl(media().video(10));
    root->presentViewController(player, false);
    settle();
    ASSERT_TRUE(waitFor([&] { return player->player()->isPlaying(); }));
    auto& screen = ui::Screen::mainScreen();
    ASSERT_DOUBLE_EQ(screen.brightness(), 1.0);
    EXPECT_TRUE(press("shift+down"));
    EXPECT_TRUE(press("shift+down"));
    EXPECT_NEAR(screen.brightness(), 0.8, 1e-9);
    EXPECT_EQ(message(*player->view()), "亮度 80%");
    EXPECT_FALSE(player->gestures()->brigtnessBg()->isHidden()); // the drag's panel shows it too
    EXPECT_TRUE(press("shift+up"));
    EXPECT_NEAR(screen.brightness(), 0.9, 1e-9);
    EXPECT_TRUE(press("ctrl+w")); // closes the full-screen player, as a desktop's window closes
    advance(1);
    EXPECT_DOUBLE_EQ(screen.brightness(), 1.0);
}

TEST_F(PlayerKeysTest, TheWheelOverThePictureIsTheVolume) {
    startEmbedded();
    const ui::Rect surface =
        view->gestureControlView()->convertRect(view->gestureControlView()->bounds(), nullptr);
    const ui::Point middle{surface.midX(), surface.midY()};
    EXPECT_TRUE(ui::Application::shared().sendWheel(middle, 1));
    EXPECT_TRUE(ui::Application::shared().sendWheel(middle, 1));
    EXPECT_FLOAT_EQ(ui::SystemVolume::shared().value(), 0.6f);
    EXPECT_TRUE(ui::Application::shared().sendWheel(middle, -1));
    EXPECT_FLOAT_EQ(ui::SystemVolume::shared().value(), 0.55f);
    settle();
    EXPECT_EQ(message(*view), "音量 55%");
}

} // namespace
