// The control overlay on its own: where every control sits in both layouts and modes, the
// times it shows, showing and hiding, the speeds, play and pause, the slider and the
// full-screen and back buttons.

#include "player/QvControlView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/Label.h"
#include "player/ChapterTip.h"
#include "player/ChoiceList.h"
#include "player/PlayerTestSupport.h"
#include "player/QvSlider.h"

#include <gtest/gtest.h>

using testing_support::PlayerTest;
using ui::Rect;

namespace {

// Keeps the argument of each screen change in call order and a count of back presses. The tests
// compare the whole `screens` vector, so a repeated or unwanted call fails them as surely as a
// missing one.
class RecordingDelegate : public ControlViewDelegate {
public:
    std::vector<bool> screens;
    int backs = 0;
    void onChangeScreen(bool fullScreen) override { screens.push_back(fullScreen); }
    void onClickBack() override { ++backs; }
};

// Fixture for one overlay and at most one engine. The overlay is given whatever `engine` holds
// when it is built, so a test that needs playback calls `open` before `makeOverlay`, or hands the
// engine over later with `setDelegatePlayer`.
class QvControlViewTest : public PlayerTest {
protected:
    std::shared_ptr<QvControlView> overlay;
    std::shared_ptr<media::PlaybackEngine> engine;

    // The engine stops before the base class takes the screen down. It is null in tests that open
    // no media, and one test has already shut its last engine down by now, so `shutdown` must bear
    // a second call.
    void TearDown() override {
        if (engine)
            engine->shutdown();
        PlayerTest::TearDown();
    }
    // Fills the root view with a new overlay and settles, so that frames can be read at once. A
    // second call replaces the member but does not take the earlier overlay out of the root view;
    // the new one is added over it.
    void makeOverlay(bool isPlayerView, bool canShot) {
        overlay = QvControlView::initControlWithTitle("Lesson", 0, engine, isPlayerView, canShot);
        root->view()->addSubview(overlay);
        overlay->makeConstraints([](ui::ConstraintMaker& make) { make.edges().equalTo(0); });
        settle();
    }
    // Returns once the engine is prepared. The ASSERT leaves only this helper, so after a timeout
    // the calling test still runs on. The previous engine is replaced without being shut down
    // here; a test that opens several in a row does that itself.
    void open(const std::string& path, bool autoplay = false) {
        engine = media::PlaybackEngine::create(path, media::PlaybackOptions::defaultOptions());
        engine->setShouldAutoplay(autoplay);
        engine->prepareToPlay();
        ASSERT_TRUE(waitFor([&] { return engine->isPreparedToPlay(); }));
    }
    // Gives a control's place in the overlay's coordinates whichever bar it sits in, so the
    // expected numbers need no knowledge of the view tree.
    Rect at(const std::shared_ptr<ui::View>& view) { return frameIn(*view, *overlay); }
};

// One row of the layout table. `name` ends up in the test's name, so it must be unique and keep to
// letters, digits and underscores, as GoogleTest demands.
struct LayoutCase {
    const char* name;
    bool isPlayerView, canShot, landscape;
};

class QvControlViewLayoutTest : public QvControlViewTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(QvControlViewLayoutTest, ControlsSitWhereTheNumbersPutThem) {
    const LayoutCase& c = GetParam();
    // Turned before the overlay exists, so this covers building it sideways. Turning a finished
    // overlay is tested separately, because back and the header behave differently there.
    if (c.landscape)
        host->rotateDevice(3);
    makeOverlay(c.isPlayerView, c.canShot);
    const double W = overlay->bounds().width(), H = overlay->bounds().height();
    // Most positions below are worked out from W, so they could still agree on a screen that had
    // not turned. Fixed widths catch that first.
    ASSERT_EQ(W, c.landscape ? 667 : 375);

    EXPECT_EQ(at(overlay->headerView()), Rect(0, 0, W, 50));
    EXPECT_EQ(at(overlay->back()), Rect(10, 2.5, 45, 45));
    EXPECT_EQ(at(overlay->titleLabel()), Rect(W / 2 - 150, 2.5, 300, 45));
    // Upright the header and back hide; sideways they show.
    EXPECT_EQ(overlay->back()->isHidden(), !c.landscape);
    EXPECT_EQ(overlay->headerView()->isHidden(), !c.landscape);
    EXPECT_TRUE(overlay->captureButton()->isHidden()); // every layout hides the side button

    if (!c.landscape) {
        // T is the top of the bottom bar; each offset added to it is a distance down from that
        // edge.
        const double T = H - 54;
        EXPECT_EQ(at(overlay->bottomView()), Rect(0, T, W, 54));
        EXPECT_EQ(at(overlay->play()), Rect(10, T + 12, 30, 30));
        EXPECT_EQ(at(overlay->pause()), Rect(10, T + 12, 30, 30));
        EXPECT_EQ(at(overlay->currentTimeLab()), Rect(45, T + 17, 54, 20));
        // The slider takes the width left between the two times. At W = 375 it runs from 104, 5
        // past the elapsed time's end at 99, to 221, 10 short of the total at 231, which makes it
        // 117 wide.
        EXPECT_EQ(at(overlay->progressSlider()), Rect(104, T + 12, W - 154 - 104, 30));
        EXPECT_EQ(at(overlay->durationTimeLab()), Rect(W - 144, T + 17, 54, 20));
        EXPECT_EQ(at(overlay->changeSpeed()), Rect(W - 85, T + 14.5, 35, 25));
        EXPECT_EQ(at(overlay->switchFullScreenIconBtn()), Rect(W - 35, T + 16, 25, 22));
        EXPECT_EQ(at(overlay->captureButtonInBottom()).size, (ui::Size{0, 0})); // whatever canShot says
        // A layer's frame is read directly, in its parent's coordinates and not through `at`,
        // hence the origin at zero although the bar lies at the foot of the overlay.
        EXPECT_EQ(overlay->gradientLayer()->frame(), Rect(0, 0, 375, 54));
    } else {
        // Sideways the bar has two rows: times and slider on top, buttons about 30 points lower.
        // The slider gains the room, at W = 667 running from 64 to 598, 534 wide.
        const double T = H - 84;
        EXPECT_EQ(at(overlay->bottomView()), Rect(0, T, W, 84));
        EXPECT_EQ(at(overlay->currentTimeLab()), Rect(5, T + 15, 54, 20));
        EXPECT_EQ(at(overlay->progressSlider()), Rect(64, T + 10, W - 69 - 64, 30));
        EXPECT_EQ(at(overlay->durationTimeLab()), Rect(W - 59, T + 15, 54, 20));
        EXPECT_EQ(at(overlay->play()), Rect(10, T + 45, 30, 30));
        EXPECT_EQ(at(overlay->switchFullScreenIconBtn()), Rect(W - 40, T + 44, 25, 22));
        // The speed button makes room for the capture button. At W = 667 capture spans 582 to 607
        // and speed ends at 562; without capture, speed itself ends at 607. Either way 20 points
        // separate neighbours, up to the full-screen button at 627.
        if (c.canShot) {
            EXPECT_EQ(at(overlay->captureButtonInBottom()), Rect(W - 85, T + 44, 25, 22));
            EXPECT_EQ(at(overlay->changeSpeed()), Rect(W - 140, T + 42.5, 35, 25));
        } else {
            EXPECT_EQ(at(overlay->captureButtonInBottom()).size, (ui::Size{0, 0}));
            EXPECT_EQ(at(overlay->changeSpeed()), Rect(W - 95, T + 42.5, 35, 25));
        }
        EXPECT_EQ(overlay->gradientLayer()->frame(), Rect(0, 0, 667, 84));
    }
}

// Five of the eight combinations run: full-screen mode with `canShot` and the upright embedded
// player without it are left out. The last argument turns each row's `name` into the test's
// suffix.
INSTANTIATE_TEST_SUITE_P(Modes, QvControlViewLayoutTest,
                         ::testing::Values(LayoutCase{"FullScreenPortrait", false, false, false},
                                           LayoutCase{"FullScreenLandscape", false, false, true},
                                           LayoutCase{"EmbeddedShotPortrait", true, true, false},
                                           LayoutCase{"EmbeddedShotLandscape", true, true, true},
                                           LayoutCase{"EmbeddedNoShotLandscape", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The overlay is built upright and must swap its constraints by itself on each turn, there and
// back. Heights of 54 and 84 tell the two layouts apart.
TEST_F(QvControlViewTest, LayoutFollowsTheInterfaceWhenTheDeviceTurns) {
    makeOverlay(true, true);
    ASSERT_EQ(at(overlay->bottomView()).height(), 54);
    host->rotateDevice(4);
    settle();
    EXPECT_EQ(at(overlay->bottomView()).height(), 84);
    EXPECT_EQ(at(overlay->captureButtonInBottom()).size, (ui::Size{25, 22}));
    // The overlay leaves back and the header to its host after construction.
    EXPECT_TRUE(overlay->back()->isHidden());
    host->rotateDevice(1);
    settle();
    EXPECT_EQ(at(overlay->bottomView()).height(), 54);
}

// One length of media and what the overlay should show for it. A `seekTo` of 0 means the test does
// not seek.
struct TimeCase {
    double seconds; // media length
    double seekTo;
    const char* total;
    const char* elapsed;
    float sliderMax;
};

TEST_F(QvControlViewTest, TimesRoundToWholeSecondsAndShortMediaShowsNoTotal) {
    // Labels round while the slider keeps the exact length: 59.5 s reads 01:00 with a maximum of
    // 59.5. A length of 0.4 s rounds to 0, so no total shows and the maximum becomes 1. Minutes
    // run past 59 without hours: 3725 s is 62 minutes and 5 seconds.
    const TimeCase cases[] = {
        {59.5, 0, "01:00", "00:00", 59.5f},
        {0.4, 0, "--:--", "00:00", 1.0f},
        {3725.4, 3725, "62:05", "62:05", 3725.4f},
    };
    // Built with no engine, so each pass of the loop goes through `setDelegatePlayer`, the way an
    // overlay changes engines during its life.
    makeOverlay(false, false);
    for (const TimeCase& c : cases) {
        open(media().silence(c.seconds));
        overlay->setDelegatePlayer(engine);
        if (c.seekTo > 0) {
            engine->setCurrentPlaybackTime(c.seekTo);
            ASSERT_TRUE(waitFor([&] { return engine->currentPlaybackTime() >= c.seekTo - 0.01; }));
        }
        // Called directly because the overlay's own refresh waits for the manual clock, which this
        // test does not advance.
        overlay->refreshMediaControl();
        EXPECT_EQ(overlay->durationTimeLab()->text(), c.total) << c.seconds;
        EXPECT_EQ(overlay->currentTimeLab()->text(), c.elapsed) << c.seconds;
        EXPECT_NEAR(overlay->progressSlider()->maximumValue(), c.sliderMax, 0.05) << c.seconds;
        EXPECT_FALSE(overlay->play()->isHidden()); // not playing
        EXPECT_TRUE(overlay->pause()->isHidden());
        engine->shutdown();
    }
    // Without an engine every query answers nothing.
    overlay->setDelegatePlayer(nullptr);
    overlay->refreshMediaControl();
    EXPECT_EQ(overlay->durationTimeLab()->text(), "--:--");
    EXPECT_EQ(overlay->currentTimeLab()->text(), "00:00");
    EXPECT_FALSE(overlay->play()->isHidden());
}

// Runs on the manual clock. Shows at 0 s and 5 s must leave one hiding time, 15 s: the overlay is
// still there at 14.9 s and gone at 15.1 s. Had the first show's timer survived, it would have
// hidden at 10 s.
TEST_F(QvControlViewTest, ShownItRefreshesTwiceASecondAndHidesTenSecondsAfterTheLastShow) {
    makeOverlay(true, false);
    EXPECT_FALSE(overlay->isHidden());
    overlay->showControlPannel();
    // The pending call is looked up by its name as a string, so renaming the method means changing
    // these checks as well.
    EXPECT_TRUE(loop().hasPendingPerform(overlay.get(), "refreshMediaControl"));
    advance(5);
    overlay->showControlPannel(); // the auto-hide moves to 10 s after this show
    advance(9.9);
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_TRUE(loop().hasPendingPerform(overlay.get(), "refreshMediaControl"));
    advance(0.2);
    EXPECT_TRUE(overlay->isHidden());
    // The refresh still pending runs, finds the overlay hidden and stops.
    advance(0.6);
    EXPECT_FALSE(loop().hasPendingPerform(overlay.get(), "refreshMediaControl"));
    overlay->showControlPannel();
    EXPECT_FALSE(overlay->isHidden());
    EXPECT_TRUE(loop().hasPendingPerform(overlay.get(), "refreshMediaControl"));
}

TEST_F(QvControlViewTest, SpeedButtonCyclesThroughSevenRates) {
    open(media().video(4));
    makeOverlay(false, false);
    // Eight presses for seven rates: the last row repeats the first to prove that the cycle
    // closes. After 3.0x comes 0.5x, and the slow rates lead back to 1.0x.
    const std::pair<const char*, float> expected[] = {{"1.25x", 1.25f}, {"1.5x", 1.5f},  {"2.0x", 2.0f},
                                                      {"3.0x", 3.0f},   {"0.5x", 0.5f},  {"0.75x", 0.75f},
                                                      {"1.0x", 1.0f},   {"1.25x", 1.25f}};
    EXPECT_EQ(overlay->changeSpeed()->currentTitle(), "1.0x");
    for (auto [title, rate] : expected) {
        // Sends the button's action without a touch, so the timing that tells a press from a hold
        // plays no part here.
        overlay->changeSpeed()->sendActionsForControlEvents(ui::TouchUpInside);
        EXPECT_EQ(overlay->changeSpeed()->currentTitle(), title);
        EXPECT_EQ(engine->playbackRate(), rate);
    }
    // A new overlay starts at 1.0x and leaves the engine's rate alone.
    makeOverlay(false, false);
    EXPECT_EQ(overlay->changeSpeed()->currentTitle(), "1.0x");
    EXPECT_EQ(engine->playbackRate(), 1.25f);
}

// Held, the speed button opens the speeds in order of rate; a quick press still steps.
TEST_F(QvControlViewTest, HoldingTheSpeedButtonOpensTheSpeedsInOrder) {
    open(media().video(4));
    makeOverlay(false, false);
    std::vector<float> chosen;
    // Collects the rates reported to the host, whether they come from a quick step or from the
    // list.
    overlay->setOnSpeedChosen([&](float rate) { chosen.push_back(rate); });
    // Converted to window coordinates, which the host's touches use. Taken once, since the button
    // does not move during this test.
    const Rect button = overlay->changeSpeed()->convertRect(overlay->changeSpeed()->bounds(), nullptr);
    // The clock passes the hold time while the finger is still down, so the list opens before the
    // release. That release must neither count as a press nor close the list.
    auto hold = [&] {
        host->touchDown(button.center());
        advance(QvControlView::kSpeedHoldSeconds + 0.1);
        host->touchUp(button.center());
        settle();
    };
    // A quick press: the next speed, no list.
    host->touchDown(button.center());
    // No clock time passes between down and up, which makes this a quick press.
    host->touchUp(button.center());
    settle();
    EXPECT_EQ(overlay->changeSpeed()->currentTitle(), "1.25x");
    EXPECT_FALSE(overlay->speedList());

    hold();
    auto list = overlay->speedList();
    ASSERT_TRUE(list);
    EXPECT_EQ(overlay->changeSpeed()->currentTitle(), "1.25x"); // the hold stepped nothing
    std::vector<std::string> titles;
    std::string marked;
    for (const auto& b : list->buttons()) {
        titles.push_back(b->currentTitle());
        if (b->isSelected())
            marked = b->currentTitle();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"0.5x", "0.75x", "1.0x", "1.25x", "1.5x", "2.0x", "3.0x"}));
    EXPECT_EQ(marked, "1.25x");
    const Rect panel = list->buttons().front()->superview()->convertRect(
        list->buttons().front()->superview()->bounds(), nullptr);
    EXPECT_LE(panel.maxY(), button.y()); // above the button
    // A tap on 0.75x: down a step past 1.0x, in one go.
    const auto slow = list->buttons()[1];
    host->tap(slow->convertRect(slow->bounds(), nullptr).center());
    settle();
    EXPECT_FALSE(overlay->speedList());
    EXPECT_EQ(overlay->changeSpeed()->currentTitle(), "0.75x");
    EXPECT_EQ(engine->playbackRate(), 0.75f);
    // One entry for the quick press and one for the choice from the list; opening the list
    // reported nothing.
    EXPECT_EQ(chosen, (std::vector<float>{1.25f, 0.75f}));

    // A tap beside the list closes it and changes nothing.
    hold();
    ASSERT_TRUE(overlay->speedList());
    host->tap({5, 5});
    settle();
    EXPECT_FALSE(overlay->speedList());
    EXPECT_EQ(engine->playbackRate(), 0.75f);
}

// The overlay shows one of the two buttons according to the engine's state. Pressing play also
// gives the pause button a 35 by 35 size that lasts until a turn applies the layout's 30 by 30
// again.
TEST_F(QvControlViewTest, PlayAndPauseSwapAndThePauseButtonKeepsItsNewSizeUntilTheNextLayout) {
    open(media().video(4), true);
    makeOverlay(true, false);
    overlay->refreshMediaControl();
    ASSERT_TRUE(engine->isPlaying());
    ASSERT_TRUE(overlay->play()->isHidden());
    overlay->pause()->sendActionsForControlEvents(ui::TouchUpInside);
    settle();
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_FALSE(overlay->play()->isHidden());
    EXPECT_TRUE(overlay->pause()->isHidden());
    overlay->play()->sendActionsForControlEvents(ui::TouchUpInside);
    settle();
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(overlay->play()->isHidden());
    EXPECT_EQ(at(overlay->pause()).size, (ui::Size{35, 35}));
    EXPECT_EQ(at(overlay->play()).size, (ui::Size{30, 30}));
    host->rotateDevice(3);
    settle();
    EXPECT_EQ(at(overlay->pause()).size, (ui::Size{30, 30}));
}

TEST_F(QvControlViewTest, TheSliderSeeksWhenLetGoAndShowsItsValueWhileHeld) {
    open(media().silence(100));
    makeOverlay(true, false);
    // With a length of 100 the second chapter starts at 70 % of the bar, so the positions used
    // below fall clearly on one side or the other.
    overlay->setChapterMarks({{0, "开始 Start"}, {70, "结尾 End"}}, 100);
    overlay->refreshMediaControl();
    auto slider = overlay->progressSlider();
    ASSERT_TRUE(overlay->chapterTip());
    auto tip = overlay->chapterTip()->label();
    const Rect track = slider->convertRect(slider->bounds(), nullptr);
    // Press at three quarters of the track and drag a little further without letting go.
    host->touchDown({track.x() + track.width() * 0.75, track.midY()});
    EXPECT_TRUE(overlay->isMediaSliderBeingDragged());
    host->touchMove({track.x() + track.width() * 0.8, track.midY()});
    // A refresh in mid-drag must leave the slider under the finger; following the engine, still
    // near 0, would pull it back.
    overlay->refreshMediaControl();
    const double held = slider->value();
    EXPECT_GT(held, 60);
    // The same rounding as the overlay's times: a value of 79.6 gives 80, shown as 01:20.
    const int P = static_cast<int>(held + 0.5);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%02d:%02d", P / 60, P % 60);
    EXPECT_EQ(overlay->currentTimeLab()->text(), expected);
    EXPECT_LT(engine->currentPlaybackTime(), 1); // moving does not seek
    // The chapter under the thumb is named just above it.
    EXPECT_FALSE(tip->isHidden());
    EXPECT_EQ(tip->text(), "结尾 End");
    const Rect box = tip->convertRect(tip->bounds(), nullptr);
    // The tip is measured against the thumb drawn for the slider's value, not against the finger,
    // as the two need not share a centre.
    const Rect thumb = slider->convertRect(
        slider->thumbRect(slider->bounds(), slider->trackRect(slider->bounds()), slider->value()), nullptr);
    EXPECT_LE(box.maxY(), thumb.y());
    EXPECT_NEAR(box.midX(), thumb.midX(), 1);
    // Let go where the last move ended, so `held` is also the value to seek to. The seek takes
    // time and is awaited at the end of the test.
    host->touchUp({track.x() + track.width() * 0.8, track.midY()});
    EXPECT_FALSE(overlay->isMediaSliderBeingDragged());
    EXPECT_TRUE(tip->isHidden());
    // The mouse over the bar with no button held names the chapter under it, until it leaves.
    auto& app = ui::Application::shared();
    // Hovering goes by the mouse alone: 30 % of the bar names the first chapter although the
    // release has just asked for a place in the second.
    app.sendHover(ui::Point{track.x() + track.width() * 0.3, track.midY()});
    EXPECT_FALSE(tip->isHidden());
    EXPECT_EQ(tip->text(), "开始 Start");
    app.sendHover(ui::Point{track.x() + track.width() * 0.3, track.y() - 60}); // off the bar
    EXPECT_TRUE(tip->isHidden());
    app.sendHover(ui::Point{track.x() + track.width() * 0.9, track.midY()});
    EXPECT_EQ(tip->text(), "结尾 End");
    app.sendHover(std::nullopt); // out of the window
    EXPECT_TRUE(tip->isHidden());
    EXPECT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - held) < 0.5; }));
}

TEST_F(QvControlViewTest, FullScreenAndBackButtons) {
    // Full-screen mode: the button only swaps its icon.
    makeOverlay(false, false);
    overlay->switchFullScreenIconBtn()->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_TRUE(overlay->switchFullScreenIconBtn()->isSelected());
    EXPECT_EQ(overlay->switchFullScreenIconBtn()->currentImage(), ui::Image::imageNamed("window_a"));

    // Embedded: the host hears of it (always with false) and back hides.
    auto delegate = std::make_shared<RecordingDelegate>();
    // Turned before building, because an embedded overlay shows back only when it is built
    // sideways, and the press below has to be seen hiding it.
    host->rotateDevice(3);
    makeOverlay(true, false);
    overlay->setControlViewDelegate(delegate);
    ASSERT_FALSE(overlay->back()->isHidden());
    overlay->switchFullScreenIconBtn()->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_EQ(delegate->screens, std::vector<bool>{false});
    EXPECT_TRUE(overlay->back()->isHidden());
    // The action is sent straight to the button, so it works although back is hidden. In embedded
    // mode back asks the host to change screen, with false, and `onClickBack` stays uncalled.
    overlay->back()->sendActionsForControlEvents(ui::TouchUpInside);
    EXPECT_EQ(delegate->screens, (std::vector<bool>{false, false}));
    EXPECT_FALSE(overlay->switchFullScreenIconBtn()->isSelected());
    EXPECT_EQ(delegate->backs, 0);
}

// The overlay goes into the presented controller's view instead of the root's, because back must
// find and dismiss the controller that holds it. No engine or layout is needed for that; the clock
// then moves on to let the dismissal finish.
TEST_F(QvControlViewTest, BackInFullScreenModeClosesTheControllerThatOwnsIt) {
    auto presented = ui::ViewController::create();
    root->presentViewController(presented, false);
    overlay = QvControlView::initControlWithTitle("Lesson", 0, nullptr, false, false);
    presented->view()->addSubview(overlay);
    overlay->back()->sendActionsForControlEvents(ui::TouchUpInside);
    advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

} // namespace
