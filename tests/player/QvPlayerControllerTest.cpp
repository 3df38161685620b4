// The full-screen player through its real engine on generated media: presentation in
// landscape, the controls, taps and double taps, the three drag lanes with their
// indicators, resume positions, the error alert and the watermark.

#include "player/QvPlayerController.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/VolumeView.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerTestSupport.h"
#include "player/QvControlView.h"
#include "player/ZYLButton.h"
#include "support/Files.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <fstream>

using testing_support::PlayerTest;

namespace {

// Opens a real QvPlayerController over the root controller and drives it with touches, rotations
// and stored settings. A test goes through present(), waits where it needs the engine to be
// prepared, touches points computed from surface(), and reads the outcome from the views, the
// engine or, after close(), the settings. The engine opens its media in its own time, so its state
// is polled with waitFor, while settle() and advance() carry the interface forward. Screen
// brightness, system volume and orientation are shared by the process, so a test that changes a
// level puts it back to full before it ends.
class QvPlayerControllerTest : public PlayerTest {
protected:
    std::shared_ptr<QvPlayerController> player;

    // Stops the engine while the base fixture still stands. Both checks are needed: `player` is
    // null in a test that failed before presenting, and a controller without an address has no
    // engine. Only the controller held in `player` is reached here, so a test that opens another
    // one shuts that engine down itself.
    void TearDown() override {
        if (player && player->player())
            player->player()->shutdown();
        PlayerTest::TearDown();
    }
    // Address, title and watermark are set before the presentation, so the controller has them
    // when its view is built. Each call replaces `player` with a new controller, and returning
    // does not mean that the media is open: the engine may still be preparing.
    void present(const std::string& url, int waterType = 0, std::optional<std::string> water = std::nullopt) {
        player = QvPlayerController::create();
        player->setPlayUrl(url);
        player->setTitle("第一课 Lesson 1");
        player->setWaterType(waterType);
        player->setWaterString(std::move(water));
        root->presentViewController(player, false);
        settle();
    }
    // A failed ASSERT returns from this helper only and not from the test that called it, so the
    // lines after the call still run and may report failures of their own.
    void presentAndWaitUntilPrepared(const std::string& url) {
        present(url);
        ASSERT_TRUE(player->player());
        ASSERT_TRUE(waitFor([&] { return player->player()->isPreparedToPlay(); }));
    }
    // The pause comes first so that the position stands still: a playing engine would move on past
    // the 0.05 s window, and the whole seconds stored later could not be predicted. The seek is
    // not immediate, hence the polling.
    void seekAndWait(double seconds) {
        auto engine = player->player();
        engine->pause();
        engine->setCurrentPlaybackTime(seconds);
        ASSERT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - seconds) < 0.05; }));
    }
    void close() {
        root->dismissViewController(false);
        settle();
    }
    // In window coordinates, the ones the host's touches use, so a test adds its offsets to this
    // origin. Taken after the turn to landscape; a rectangle read before a resize would no longer
    // fit.
    ui::Rect surface() { return frameIn(*player->gestures()->gestureControlView(), *window); }
    // Null both when nothing is presented over the player and when what is presented is no alert,
    // which lets waitFor poll it directly.
    ui::AlertController* alert() {
        return dynamic_cast<ui::AlertController*>(player->presentedViewController());
    }
};

TEST_F(QvPlayerControllerTest, PresentedUprightItTurnsToLandscapeAndStaysThere) {
    ASSERT_EQ(ui::Application::shared().statusBarOrientation(), 1);
    presentAndWaitUntilPrepared(media().video(4));
    // Either landscape side will do, as the test does not fix which one the player picks. The
    // screen's own bounds have to turn with it, to 667 by 375.
    const int o = ui::Application::shared().statusBarOrientation();
    EXPECT_TRUE(o == 3 || o == 4);
    EXPECT_EQ(ui::Screen::mainScreen().bounds().size, (ui::Size{667, 375}));
    // Turning the device upright again would normally turn the interface too; the player has to
    // hold it in landscape.
    host->rotateDevice(1);
    EXPECT_NE(ui::Application::shared().statusBarOrientation(), 1);
    // Children from the bottom: picture, watermark, captions, spinner, controls, surface, seek panel.
    const auto& kids = player->view()->subviews();
    // An ASSERT, because the lines below index up to kids[6] and would read past the end of a
    // shorter list.
    ASSERT_EQ(kids.size(), 7u);
    EXPECT_EQ(kids[0], player->player()->view());
    EXPECT_EQ(kids[1], player->waterLabel());
    EXPECT_EQ(kids[2], player->subtitleView());
    EXPECT_EQ(kids[3], player->indicator());
    EXPECT_EQ(kids[4], player->mediaControl());
    EXPECT_EQ(kids[5], player->gestures()->gestureControlView());
    EXPECT_EQ(kids[6], player->gestures()->centerView());
    // The brightness panel is not one of the seven: it lives inside the engine's view, so its
    // frame is measured against the picture.
    EXPECT_EQ(player->gestures()->brigtnessBg()->superview(), player->player()->view().get());
    // The surface leaves 45 points at the top and bottom to the overlay's bars.
    EXPECT_EQ(surface(), ui::Rect(0, 45, 667, 375 - 90));
    EXPECT_FALSE(player->indicator()->isAnimating());
    // Built in landscape: the header with back (the way out) and the two-row bottom bar.
    EXPECT_FALSE(player->mediaControl()->back()->isHidden());
    EXPECT_FALSE(player->mediaControl()->headerView()->isHidden());
    EXPECT_EQ(player->mediaControl()->bottomView()->frame().height(), 84);
}

TEST_F(QvPlayerControllerTest, OnAMonitorInFullScreenTheBarSpansItAndItsTextGrows) {
    // A large window that is still smaller than the monitor, to have a font size to compare with
    // once the window fills the screen.
    host->resize({1344, 756});
    presentAndWaitUntilPrepared(media().video(4));
    auto overlay = player->mediaControl();
    overlay->showControlPannel();
    settle();
    const double small = overlay->currentTimeLab()->font().pointSize;
    // The window takes the monitor's full screen.
    host->resize({1920, 1080});
    settle();
    settle();
    EXPECT_EQ(overlay->bounds().width(), 1920);
    EXPECT_EQ(overlay->gradientLayer()->frame().width(), 1920)
        << "the shade stops short of the screen's edge";
    EXPECT_EQ(frameIn(*overlay->bottomView(), *overlay).maxX(), 1920);
    EXPECT_GE(frameIn(*overlay->switchFullScreenIconBtn(), *overlay).maxX(), 1800)
        << "the bar's controls stay at its end";
    // At 1920 wide the scale has reached its upper limit, so the size is 12 times kMaxBarScale
    // exactly. The next check makes sure that 1344 was still below that limit; otherwise a text
    // that never grew could pass.
    EXPECT_DOUBLE_EQ(overlay->currentTimeLab()->font().pointSize, 12 * QvControlView::kMaxBarScale);
    EXPECT_GT(overlay->currentTimeLab()->font().pointSize, small);
    // Back at a phone's size, the numbers are the phone's.
    host->resize({667, 375});
    settle();
    settle();
    EXPECT_DOUBLE_EQ(overlay->currentTimeLab()->font().pointSize, 12);
    EXPECT_EQ(overlay->bottomView()->bounds().height(), 84);
}

TEST_F(QvPlayerControllerTest, SoundAloneShowsItsPictureTitleAndControlsUntilTheyHide) {
    // A tone has no picture track. The player finds that out from the media itself, as nothing in
    // present() tells it that this is sound.
    presentAndWaitUntilPrepared(media().tone(4));
    settle();
    ASSERT_TRUE(player->audioPicture());
    EXPECT_FALSE(player->audioPicture()->isHidden()) << "a black screen";
    EXPECT_FALSE(player->mediaControl()->isHidden());
    EXPECT_EQ(player->mediaControl()->titleLabel()->text(), "第一课 Lesson 1");
    // One second past the idle time, so the controls are gone. The picture is checked once more
    // because hiding the controls must not take it along and leave the screen empty.
    advance(QvControlView::kAutoHideDelay + 1);
    EXPECT_TRUE(player->mediaControl()->isHidden());
    EXPECT_FALSE(player->audioPicture()->isHidden()) << "the picture stays";
}

TEST_F(QvPlayerControllerTest, ControlsStartHiddenATapShowsThemAndADoubleTapPausesAndPlays) {
    presentAndWaitUntilPrepared(media().video(4));
    auto engine = player->player();
    // The double taps below are judged by isPlaying(), so playback has to be running before the
    // first of them. The picture is awaited too, for the screenshot.
    ASSERT_TRUE(waitFor([&] { return engine->isPlaying() && engine->view()->slot()->hasPicture(); }));
    EXPECT_TRUE(player->mediaControl()->isHidden());
    host->tap({300, 200});
    advance(1); // taps further apart than a double tap
    EXPECT_FALSE(player->mediaControl()->isHidden());
    keepScreenshot("player-fullscreen-controls");
    host->tap({300, 200});
    advance(1);
    EXPECT_TRUE(player->mediaControl()->isHidden());
    // Two quick taps: the first toggles the controls, the second completes the double tap.
    host->tap({300, 200});
    host->tap({300, 200});
    settle();
    // Traced: the controls were hidden, the first tap shows them, and the second one pauses
    // without toggling them. If the second tap toggled as well, they would be hidden here again.
    EXPECT_FALSE(player->mediaControl()->isHidden());
    EXPECT_FALSE(engine->isPlaying());
    // Without this second, the next tap could pair with the last one and count as a double tap too
    // early.
    advance(1);
    host->tap({300, 200});
    host->tap({300, 200});
    settle();
    EXPECT_TRUE(engine->isPlaying());
}

TEST_F(QvPlayerControllerTest, DragsDecideTheirLaneAfterThirtyPoints) {
    present(media().video(4));
    auto g = player->gestures();
    const ui::Rect s = surface();
    const ui::Point start{400, 150};
    struct Case {
        double dx, dy;
        std::uint64_t direction;
    };
    // The threshold is taken per axis and not along the path: 29 and 29 make a drag of about 41
    // points and still decide nothing. With 30 across and 50 down both axes are far enough, and
    // horizontal wins although the vertical part is longer. The last two cases show that the sign
    // does not matter.
    for (Case c :
         {Case{29, 29, PlayerGestureControl::Undecided}, Case{30, 50, PlayerGestureControl::Horizontal},
          Case{-30, 0, PlayerGestureControl::Horizontal}, Case{0, -30, PlayerGestureControl::Vertical}}) {
        host->touchDown({s.x() + start.x, s.y() + start.y});
        host->touchMove({s.x() + start.x + c.dx, s.y() + start.y + c.dy});
        EXPECT_EQ(g->direction(), c.direction) << c.dx << "," << c.dy;
        // Coming back does not revise the decision.
        host->touchMove({s.x() + start.x, s.y() + start.y});
        EXPECT_EQ(g->direction(), c.direction);
        host->touchUp({s.x() + start.x, s.y() + start.y});
        // Two seconds outlast the delay of about one second after which a side panel hides, so no
        // case starts with the remains of the one before.
        advance(2);
    }
}

TEST_F(QvPlayerControllerTest, LeftHalfSetsTheBrightnessWithItsPanelRightHalfTheVolume) {
    present(media().video(4));
    auto g = player->gestures();
    const ui::Rect s = surface();
    const double half = s.width() / 2;
    auto& screen = ui::Screen::mainScreen();

    screen.setBrightness(0.5);
    host->touchDown({s.x() + half, s.y() + 200}); // exactly half: brightness
    // 300 points of travel make the whole range, and up is brighter: 200 - 110 = 90 points give 90
    // / 300 = 0.3, so 0.5 becomes 0.8. The later drag of 60 points down takes 0.2 away and ends at
    // 0.3.
    host->touchMove({s.x() + half, s.y() + 110});
    settle();
    EXPECT_NEAR(screen.brightness(), 0.8, 1e-9);
    EXPECT_FALSE(g->brigtnessBg()->isHidden());
    EXPECT_NEAR(g->brightnessSlider()->value(), 0.8, 1e-6);
    keepScreenshot("player-gesture-brightness");
    host->touchUp({s.x() + half, s.y() + 110});
    // The panel hides about a second after the finger lifts. The two steps bracket that moment,
    // still shown at 0.9 s and gone at 1.1 s.
    advance(0.9);
    EXPECT_FALSE(g->brigtnessBg()->isHidden());
    advance(0.2);
    EXPECT_TRUE(g->brigtnessBg()->isHidden());
    screen.setBrightness(0.5);
    drag({s.x() + 10, s.y() + 100}, {s.x() + 10, s.y() + 160});
    EXPECT_NEAR(screen.brightness(), 0.3, 1e-9);

    // The brightness panel stands upright inside the picture, 40 in and 60 from top and bottom.
    const ui::Rect panel = frameIn(*g->brigtnessBg(), *player->player()->view());
    const ui::Rect picture = player->player()->view()->bounds();
    EXPECT_EQ(panel, ui::Rect(40, 60, 45, picture.height() - 120));
    // The slider stands on end, so its frame is as wide as the panel and 75 shorter than it, with
    // its middle 10 below the panel's. In a panel 255 high the bar is 180 long and runs from 47.5
    // to 227.5.
    const ui::Rect bar = frameIn(*g->brightnessSlider(), *g->brigtnessBg());
    EXPECT_NEAR(bar.width(), 45, 1e-6);
    EXPECT_NEAR(bar.height(), panel.height() - 75, 1e-6);
    EXPECT_NEAR(bar.midY(), panel.height() / 2 + 10, 1e-6);

    // The volume lane works through the slider inside the system's volume view, found there by its
    // class. An ASSERT, since the next line dereferences it.
    ASSERT_TRUE(g->volumeViewSlider());
    EXPECT_EQ(g->volumeViewSlider()->className(), "MPVolumeSlider");
    ui::SystemVolume::shared().setValue(0.5f);
    // Half a point right of the middle is already the volume lane, while the exact middle above
    // was still brightness. The scale is the same: 60 points up add 0.2, 90 points down take 0.3.
    drag({s.x() + half + 0.5, s.y() + 200}, {s.x() + half + 0.5, s.y() + 140}); // just right of half
    EXPECT_NEAR(ui::SystemVolume::shared().value(), 0.7, 1e-6);
    drag({s.x() + s.width() - 20, s.y() + 100}, {s.x() + s.width() - 20, s.y() + 190});
    EXPECT_NEAR(ui::SystemVolume::shared().value(), 0.4, 1e-6);
    // Beyond the top the volume ends at full.
    drag({s.x() + s.width() - 20, s.y() + 250}, {s.x() + s.width() - 20, s.y() + 10});
    EXPECT_NEAR(ui::SystemVolume::shared().value(), 1.0, 1e-6);
    // Both levels belong to the process and outlive this player, so they go back to full for the
    // tests that follow.
    ui::SystemVolume::shared().setValue(1.0f);
    screen.setBrightness(1.0);
}

TEST_F(QvPlayerControllerTest, TheBrightnessIsThePlayersAndAVolumeDragShowsItsLevel) {
    auto& screen = ui::Screen::mainScreen();
    // Set before the player opens, because this is the level it has to remember and give back. At
    // full brightness, a player that simply reset the screen to 1.0 would pass too.
    screen.setBrightness(0.9);
    present(media().video(4));
    auto g = player->gestures();
    const ui::Rect s = surface();
    // 150 points down are half the range: 0.9 - 0.5 = 0.4, well away from the 0.9 expected after
    // closing.
    drag({s.x() + 10, s.y() + 100}, {s.x() + 10, s.y() + 250}); // darker
    EXPECT_NEAR(screen.brightness(), 0.4, 1e-9);
    // A volume drag shows its panel on the right, at the level it set.
    ui::SystemVolume::shared().setValue(0.5f);
    host->touchDown({s.x() + s.width() - 20, s.y() + 200});
    host->touchMove({s.x() + s.width() - 20, s.y() + 140});
    settle();
    EXPECT_FALSE(g->volumePanel()->isHidden());
    EXPECT_GT(frameIn(*g->volumePanel(), *window).x(), s.x() + s.width() / 2);
    keepScreenshot("player-gesture-volume");
    host->touchUp({s.x() + s.width() - 20, s.y() + 140});
    advance(1.2);
    EXPECT_TRUE(g->volumePanel()->isHidden());
    ui::SystemVolume::shared().setValue(1.0f);
    // Closed, the player gives the application its brightness back.
    close();
    EXPECT_NEAR(screen.brightness(), 0.9, 1e-9);
    screen.setBrightness(1.0);
}

TEST_F(QvPlayerControllerTest, AHorizontalDragSeeksAnEighthOfASecondPerPoint) {
    // 3725 s are 62 minutes and 5 seconds, long enough to show minutes beyond an hour in the
    // texts, and silence gives a long file that needs no picture.
    presentAndWaitUntilPrepared(media().silence(3725));
    auto g = player->gestures();
    seekAndWait(100);
    const ui::Rect s = surface();
    host->touchDown({s.x() + 200, s.y() + 150});
    // 80 points to the right at an eighth of a second each are 10 s, so the target is 110 s, shown
    // as 01:50. The finger is still down: currentRate() holds the target in seconds, and the
    // engine is sent there only when the finger lifts.
    host->touchMove({s.x() + 280, s.y() + 150});
    settle();
    EXPECT_NEAR(g->currentRate(), 110, 0.05);
    EXPECT_EQ(g->forwardTimeLabel()->text(), "01:50/62:05");
    EXPECT_FALSE(g->centerView()->isHidden());
    EXPECT_EQ(g->centerImageView()->image(), ui::Image::imageNamed("forward"));
    keepScreenshot("player-gesture-seek");
    // Read before the finger lifts, since the end of the drag toggles the controls. An even number
    // of toggles has to bring back this same state.
    const bool hiddenBefore = player->mediaControl()->isHidden();
    host->touchUp({s.x() + 280, s.y() + 150});
    settle();
    EXPECT_TRUE(g->centerView()->isHidden());
    EXPECT_TRUE(waitFor([&] { return std::abs(player->player()->currentPlaybackTime() - 110) < 0.1; }));
    // The drag's end toggled the controls twice (touch-up-inside and the drag itself).
    EXPECT_EQ(player->mediaControl()->isHidden(), hiddenBefore);

    // Targets outside the media: the texts, and no seek beyond the end.
    EXPECT_EQ(g->seekText(4000, 3725), "62:5/62:5");
    EXPECT_EQ(g->seekText(-3, 3725), "00:00/62:5");
    host->touchDown({s.x() + 600, s.y() + 150});
    host->touchMove({s.x() + 10, s.y() + 150}); // 110 - 73.75 s
    EXPECT_EQ(g->centerImageView()->image(), ui::Image::imageNamed("back"));
    host->touchUp({s.x() + 10, s.y() + 150});
    EXPECT_TRUE(waitFor([&] { return std::abs(player->player()->currentPlaybackTime() - 36.25) < 0.1; }));
}

TEST_F(QvPlayerControllerTest, ResumesWhereTheLearnerLeftKeyedByTheAddressWithoutItsQuery) {
    // The key drops the query and keeps the folders. A changing t= therefore leads to the same
    // entry, while two lessons of the same file name in different folders keep separate ones.
    EXPECT_EQ(QvPlayerController::progressKey("folder/lesson3.mp4?t=1"), "folder/lesson3.mp4");
    EXPECT_EQ(QvPlayerController::progressKey("folder/lesson3.mp4?t=2"), "folder/lesson3.mp4");
    EXPECT_EQ(QvPlayerController::progressKey("other/lesson3.mp4"), "other/lesson3.mp4");

    // Served over HTTP because the address carries a query, which a plain path to a file could not
    // have. The entry is stored under the address without it, and the player is given the one with
    // it.
    testing_support::TestHttpServer server;
    server.addResource("/lesson.flac", testing_support::TestHttpServer::contentResource(
                                           testing_support::readWholeFile(media().silence(200))));
    const std::string file = server.url("/lesson.flac");
    const std::string url = file + "?t=1";
    settings().setInteger(125, file);
    presentAndWaitUntilPrepared(url);
    EXPECT_TRUE(waitFor([&] { return std::abs(player->player()->currentPlaybackTime() - 125) < 0.1; }, 5))
        << player->player()->currentPlaybackTime();
    seekAndWait(97.9);
    close();
    // 97.9 is stored as 97: the fraction is cut off and not rounded, so a resume never starts
    // later than where the learner left.
    EXPECT_EQ(settings().integerForKey(file), 97);
    EXPECT_TRUE(player->player()->isShutDown());

    // No entry: the seek to 0 is still issued, and playback starts from the beginning.
    settings().removeObjectForKey(file);
    presentAndWaitUntilPrepared(url);
    EXPECT_LT(player->player()->currentPlaybackTime(), 1);
    close();
}

TEST_F(QvPlayerControllerTest, PlayingToTheEndKeepsTheEntryAndClosingStoresWhereTheEngineIs) {
    const std::string file = media().video(2);
    settings().removeObjectForKey(file);
    presentAndWaitUntilPrepared(file);
    bool ended = false;
    // Registered for this engine only, so the end of another one does not count. The block refers
    // to the local `ended`, so the observer is removed before that variable goes out of scope.
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        media::kPlaybackDidFinishNotification, foundation::Value(player->player()),
        [&](const foundation::Notification&) { ended = true; });
    ASSERT_TRUE(waitFor([&] { return ended; }));
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    // Read after the end and before closing, and cut to whole seconds in the same way as the
    // stored entry. No position is assumed to be special: unlike the embedded view, this player
    // does not clear its entry at the end.
    const auto at = static_cast<std::int64_t>(player->player()->currentPlaybackTime());
    EXPECT_EQ(root->presentedViewController(), player.get()); // the player stays open
    close();
    EXPECT_EQ(settings().integerForKey(file), at);
}

TEST_F(QvPlayerControllerTest, ABrokenFileShowsTheErrorAlertWhoseButtonClosesThePlayer) {
    const std::string broken = foundation::Paths::home() + "/broken.mp4";
    // 40000 equal bytes under a video's name: the file exists and can be read, but it is no media,
    // so opening it has to fail.
    std::ofstream(broken) << std::string(40000, 'x');
    settings().setInteger(1800, broken); // 30:00 from an earlier session
    present(broken);
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->title(), "提示");
    EXPECT_EQ(alert()->message(), "视频错误");
    ASSERT_EQ(alert()->actions().size(), 1u);
    EXPECT_EQ(alert()->actions()[0].title, "确定");
    EXPECT_EQ(alert()->actions()[0].style, ui::AlertActionStyle::Cancel);
    advance(0.5);
    EXPECT_EQ(ui::Screen::mainScreen().bounds().size, (ui::Size{667, 375})); // still landscape
    keepScreenshot("player-error-alert");
    // Pressing the button has to take away both the alert and the player below it, which is why
    // the root must present nothing afterwards.
    alert()->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
    advance(0.5);
    advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The media never opened: the stored position is not the player's to overwrite.
    EXPECT_EQ(settings().integerForKey(broken), 1800);
}

TEST_F(QvPlayerControllerTest, ClosedBeforeTheMediaOpensTheStoredPositionStays) {
    const std::string file = media().silence(300);
    // 1800 lies beyond the 300 s of this media, so any position written on closing would differ
    // from it and be noticed. present() does not wait for the engine, so the player closes early.
    settings().setInteger(1800, file);
    present(file);
    close();
    EXPECT_EQ(settings().integerForKey(file), 1800);
}

TEST_F(QvPlayerControllerTest, WithoutAnAddressThereIsNoEngineAnAlertAndNoSettingsKey) {
    present("");
    EXPECT_FALSE(player->player());
    ASSERT_TRUE(waitFor([&] { return alert() != nullptr; }));
    EXPECT_EQ(alert()->message(), "视频错误");
    // Taps, double taps and drags act on nothing.
    host->tap({300, 200});
    host->tap({300, 200});
    alert()->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
    advance(1);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Without an address the key would be empty as well, so a position stored on closing would
    // turn up under it.
    EXPECT_TRUE(settings().objectForKey("").isNull());
}

TEST_F(QvPlayerControllerTest, APlayerCoveredByASecondOneStopsAndObservesOnce) {
    // "全屏播放" tapped twice: the second player opens over the first while it appears.
    const std::string file = media().video(4);
    present(file);
    auto first = player;
    first->dismissViewController(false); // back to nothing, then the double tap
    settle();
    player = QvPlayerController::create();
    player->setPlayUrl(file);
    // Animated and not followed by settle(), so the second player is presented while this one is
    // still on its way in.
    root->presentViewController(player, true);
    first = player;
    auto second = QvPlayerController::create();
    second->setPlayUrl(file);
    first->presentViewController(second, true);
    advance(0.5);
    ASSERT_TRUE(waitFor([&] { return second->player()->isPlaying(); }));
    EXPECT_FALSE(first->player()->isPlaying()) << "two soundtracks at once";
    // Being covered shuts the engine down and does not merely pause it, so the covered player
    // cannot start to sound again by itself.
    EXPECT_TRUE(first->player()->isShutDown());
    // Uncovered, it observes its engine once (besides those that hear every engine).
    second->dismissViewController(false);
    settle();
    EXPECT_TRUE(first->isBeingPresentedOrShown());
    auto& center = foundation::NotificationCenter::defaultCenter();
    // Asked with an object that no one posts for, the centre counts only the observers registered
    // for every object. That is the base to subtract: the first engine may have exactly one more,
    // and two would mean that uncovering registered it again.
    const std::size_t everyEngine = center.observerCount(media::kPlaybackStateDidChangeNotification,
                                                         foundation::Value(std::make_shared<int>(0)));
    EXPECT_EQ(
        center.observerCount(media::kPlaybackStateDidChangeNotification, foundation::Value(first->player())),
        everyEngine + 1);
    // `player` holds the first controller, so the tear-down would not reach this engine.
    second->player()->shutdown();
}

TEST_F(QvPlayerControllerTest, WatermarkModesMoveTheLabelOnTheMainQueue) {
    struct Case {
        int type;
        const char* screenshot;
    };
    for (Case c : {Case{2, "player-watermark-wandering"}, Case{1, "player-watermark-side-lanes"}}) {
        presentAndWaitUntilPrepared(media().video(4));
        player->dismissViewController(false);
        settle();
        present(media().video(4), c.type, "学员 Zhang 13800000000");
        auto label = player->waterLabel();
        EXPECT_EQ(label->text(), "学员 Zhang 13800000000");
        EXPECT_EQ(label->numberOfLines(), 1);
        // Reports arrive ten times a second; the label leaves its place off screen.
        ASSERT_TRUE(waitFor([&] { return label->frame().x() >= 10 && label->frame().y() >= 10; }));
        const ui::Rect area = player->view()->bounds();
        EXPECT_LE(label->frame().maxX(), area.width());
        if (c.type == 1) {
            const std::set<int> lanes = {77, 145, 212, 280};
            const int y = static_cast<int>(label->frame().y());
            // The lanes are recomputed as whole numbers, cut off in the same way as the label's
            // position. For a label 30 high in a view of 375, H is 325 and the lanes lie at 75,
            // 140, 205 and 270. Any of them may be in use, so all four are accepted.
            const int H = static_cast<int>(area.height() - label->frame().height() - 20);
            EXPECT_TRUE(y == static_cast<int>(0.2 * H) + 10 || y == static_cast<int>(0.4 * H) + 10 ||
                        y == static_cast<int>(0.6 * H) + 10 || y == static_cast<int>(0.8 * H) + 10)
                << y;
        }
        ASSERT_TRUE(waitFor([&] { return player->player()->view()->slot()->hasPicture(); }));
        keepScreenshot(c.screenshot);
        close();
    }
}

TEST_F(QvPlayerControllerTest, NoWatermarkForTypeZeroAMissingTextOrUndefined) {
    struct Case {
        int type;
        std::optional<std::string> text;
    };
    // Each case lacks one thing: the mode, the text, or a real text, since the word "undefined"
    // counts as none. Any of them alone has to keep the label empty and parked.
    for (const Case& c : {Case{0, "name"}, Case{2, std::nullopt}, Case{1, "undefined"}}) {
        present(media().video(4), c.type, c.text);
        advance(0.5);
        // A condition that is never true makes waitFor use up its whole 0.3 s, time for about
        // three reports that could move the label. The result is of no interest.
        waitFor([] { return false; }, 0.3);
        EXPECT_EQ(player->waterLabel()->frame().origin, (ui::Point{-100, -100}));
        EXPECT_TRUE(player->waterLabel()->text().empty());
        close();
    }
}

} // namespace
