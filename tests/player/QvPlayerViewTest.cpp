// The embedded player view through its real engine: events and their order, the
// full-screen flag, orientation changes, resume positions by file name (also across
// stop), embedded drags, the audio picture and snapshots.

#include "player/QvPlayerView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/VolumeView.h"
#include "player/PlayerGestureControl.h"
#include "player/PlayerTestSupport.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/ZYLButton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>

using testing_support::PlayerTest;

namespace {

// Keeps the event codes in the order they arrive and checks that each comes with an empty message.
// One recorder serves all the views of a test, so two living views that report the same thing
// leave two entries.
class EventRecorder : public PlayerViewDelegate {
public:
    std::vector<std::int32_t> events;
    void onPlayBackEvent(std::int32_t type, const std::string& msg) override {
        EXPECT_EQ(msg, "");
        events.push_back(type);
    }
};

// Places an embedded QvPlayerView in the root's view and follows it from there. make() only builds
// and places it; playback begins with start(), and release() lets go of it, which is when the
// resume entry is settled. Tests write an entry first, run through these steps and read the entry
// back. Two views may live at once, but only the one in `view` is shut down by the tear-down.
class QvPlayerViewTest : public PlayerTest {
protected:
    std::shared_ptr<QvPlayerView> view;
    std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();

    // The engine is stopped before the reference is dropped, and both happen while the base
    // fixture, with its settings and root view, still stands. A view built without an address has
    // no engine to stop.
    void TearDown() override {
        if (view && view->player())
            view->player()->shutdown();
        view.reset();
        PlayerTest::TearDown();
    }
    std::shared_ptr<QvPlayerView> make(const std::string& url, bool canShot = false, bool isAudio = false,
                                       int waterType = 0, std::optional<std::string> water = std::nullopt) {
        auto v = QvPlayerView::initPalyWithPlayUrl(url, "Lesson", waterType, water, isAudio, 0, std::nullopt,
                                                   canShot);
        return place(v);
    }
    std::shared_ptr<QvPlayerView> make(PlayerOptions options) {
        options.title = "Lesson";
        return place(QvPlayerView::create(std::move(options)));
    }
    // The delegate is set before the view joins the hierarchy, so an event sent while it is being
    // added would be recorded. The test of a view built in landscape relies on this when it
    // expects none. The view takes the full width of the page and a height of 211, on which the
    // frames in the tests are based.
    std::shared_ptr<QvPlayerView> place(std::shared_ptr<QvPlayerView> v) {
        v->setDelegatePlayerView(recorder);
        v->setFrame({0, 0, root->view()->bounds().width(), 211});
        root->view()->addSubview(v);
        settle();
        return v;
    }
    // Prepared is not the same as being at the stored position: the resume seek may still be under
    // way when this returns.
    void startAndWaitUntilPrepared(const std::string& url, bool canShot = false) {
        view = make(url, canShot);
        view->start();
        ASSERT_TRUE(waitFor([&] { return view->player()->isPreparedToPlay(); }));
    }
    void seekAndWait(double seconds) {
        auto engine = view->player();
        engine->pause();
        engine->setCurrentPlaybackTime(seconds);
        ASSERT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - seconds) < 0.05; }));
    }
    // Waits for the "视频错误" alert and presses its button.
    void acceptErrorAlert() {
        ASSERT_TRUE(waitFor([&] { return root->presentedViewController() != nullptr; }));
        // Any controller could be presented here, so the cast is checked before the message is
        // read and the button pressed.
        auto* alert = dynamic_cast<ui::AlertController*>(root->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->message(), "视频错误");
        alert->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
        advance(0.5);
    }
    // The host lets go of the view: its tear-down settles the resume entry.
    void release() {
        // The superview holds a reference too, so the view has to leave it before the reset can
        // destroy it.
        view->removeFromSuperview();
        view.reset();
        settle();
    }
};

TEST_F(QvPlayerViewTest, BuiltWithEverythingInItsPlaceAndNothingPlayingYet) {
    // Snapshot button and audio picture are both switched on, to see every part in one view.
    // `plain` below has neither.
    view = make(media().video(4), true, true);
    const auto& kids = view->subviews();
    ASSERT_EQ(kids.size(), 8u);
    EXPECT_EQ(kids[0], view->player()->view());
    EXPECT_EQ(kids[1], view->waterLabel());
    EXPECT_EQ(kids[2], view->subtitleView());
    // Unlike in the full-screen player, the audio picture lies below the controls and the spinner
    // is on top of everything.
    EXPECT_EQ(kids[3], view->audioPicture());
    EXPECT_EQ(kids[4], view->mediaControl());
    EXPECT_EQ(kids[5], view->gestureControlView());
    EXPECT_EQ(kids[6], view->gestures()->centerView());
    EXPECT_EQ(kids[7], view->indicator());
    EXPECT_FALSE(view->player()->isPreparedToPlay());
    EXPECT_TRUE(view->indicator()->isAnimating());
    EXPECT_FALSE(view->mediaControl()->isHidden()); // embedded controls start shown
    EXPECT_FALSE(view->isFullScreen());
    // The surface keeps 50 at the top, 84 at the bottom and 35 on the right for the snapshot button.
    EXPECT_EQ(frameIn(*view->gestureControlView(), *view), ui::Rect(0, 50, 375 - 35, 211 - 134));
    // 120 by 120 in the middle of 375 by 211: (375 - 120) / 2 = 127.5 and (211 - 120) / 2 = 45.5.
    EXPECT_EQ(frameIn(*view->audioPicture(), *view), ui::Rect(127.5, 45.5, 120, 120));
    EXPECT_FALSE(view->audioPicture()->isHidden());
    ASSERT_TRUE(view->audioPicture()->image());
    EXPECT_TRUE(view->audioPicture()->image()->isAnimated());
    EXPECT_EQ(view->waterLabel()->frame(), ui::Rect(-100, -100, 150, 60));

    auto plain = make(media().video(4), false, false);
    EXPECT_TRUE(plain->audioPicture()->isHidden());
    EXPECT_EQ(frameIn(*plain->gestureControlView(), *plain), ui::Rect(0, 50, 375, 211 - 134));
    // Not held in `view`, so its engine is stopped here and not by the tear-down.
    plain->player()->shutdown();
}

TEST_F(QvPlayerViewTest, ScreenChangesAndOrientationsBecomeEventsInOrder) {
    view = make(media().video(4));
    auto other = make(media().video(4));
    view->onChangeScreen(false);
    view->onChangeScreen(false);
    // The same call toggles: the first turns full screen on and sends 10003, the second turns it
    // off and sends 10004. Only `view` was called, so the other view adds nothing.
    EXPECT_EQ(recorder->events, (std::vector<std::int32_t>{10003, 10004}));
    recorder->events.clear();

    struct Step {
        int device;
        std::int32_t event;
        bool fullScreen;
    };
    // Both living views report every orientation change, also when nothing turned. (A device
    // turned to its left shows the interface in landscape right, 3.)
    for (Step s : {Step{3, 10007, true}, Step{4, 10006, true}, Step{4, 10006, true}, Step{1, 10004, false},
                   Step{5, 10004, false}}) {
        recorder->events.clear();
        host->rotateDevice(s.device);
        settle();
        // One entry from each of the two views sharing the recorder.
        EXPECT_EQ(recorder->events, (std::vector<std::int32_t>{s.event, s.event})) << "device " << s.device;
        EXPECT_EQ(view->isFullScreen(), s.fullScreen);
        EXPECT_EQ(view->mediaControl()->back()->isHidden(), !s.fullScreen);
        EXPECT_EQ(view->mediaControl()->headerView()->isHidden(), !s.fullScreen);
    }
    other->player()->shutdown();
}

TEST_F(QvPlayerViewTest, BuiltInLandscapeItStartsFullScreenWithoutAnEvent) {
    // Turned before the view exists, so the view has to read the orientation when it is built and
    // cannot learn it from a change.
    host->rotateDevice(3);
    view = make(media().video(4));
    EXPECT_TRUE(view->isFullScreen());
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(QvPlayerViewTest, QuickScreenChangesGiveOneWatermarkRefresh) {
    view = make(media().video(4), false, false, 2, "学员");
    view->onChangeScreen(false);
    advance(1.0);
    // The first refresh is still to come after 1.0 s, and this asks for a second one. By 1.6 s the
    // first has run; the second, requested a second later, would still be pending if it had not
    // been cancelled.
    view->onChangeScreen(false);
    EXPECT_TRUE(loop().hasPendingPerform(view.get(), "showWaterMark"));
    advance(0.6); // the first refresh runs and cancels the second
    EXPECT_FALSE(loop().hasPendingPerform(view.get(), "showWaterMark"));
    EXPECT_EQ(view->waterLabel()->text(), "学员");
    // Zero means any number of lines, so a long text may wrap here, while the full-screen player
    // keeps its label on one line.
    EXPECT_EQ(view->waterLabel()->numberOfLines(), 0);
}

TEST_F(QvPlayerViewTest, TheWatermarkStandsWhileAFullScreenPlayerCoversItAndMovesAgainAfter) {
    // The process has one watermark movement: the full-screen player takes it, and gives it
    // back to the embedded player under it when it closes.
    view = make(media().video(4), false, false, 2, "学员");
    view->start();
    auto label = view->waterLabel();
    // Whether the label goes on moving over `seconds` of real time (a report already on its
    // way to the main queue is let through first).
    auto moves = [&](double seconds) {
        waitFor([] { return false; }, 0.25);
        const ui::Rect before = label->frame();
        return waitFor([&] { return label->frame() != before; }, seconds);
    };
    // Shows that the label does move before it is covered. Without this, standing still below
    // would prove nothing.
    ASSERT_TRUE(moves(2));

    auto cover = QvPlayerController::create();
    cover->setPlayUrl(media().video(4));
    cover->setWaterType(2);
    cover->setWaterString("学员 full screen");
    root->presentViewController(cover, false);
    settle();
    host->rotateDevice(3); // the embedded player under it refreshes its watermark after a turn...
    advance(2);
    // At ten reports a second, 0.6 s hold about six chances to move, so a label still driven by
    // its refresh would be caught.
    EXPECT_FALSE(moves(0.6)); // ...and still stands
    auto coverLabel = cover->waterLabel();
    const ui::Rect coverAt = coverLabel->frame();
    // The covering label has to move at the same time: the movement has changed hands and has not
    // simply stopped.
    EXPECT_TRUE(waitFor([&] { return coverLabel->frame() != coverAt; }, 2));

    root->dismissViewController(false);
    settle();
    EXPECT_TRUE(moves(2));
    EXPECT_EQ(label->text(), "学员");
}

TEST_F(QvPlayerViewTest, ResumeKeysAreFileNames) {
    // Only the last part of the path counts here, where the full-screen player keeps the folders,
    // so the same file name in two courses shares one entry.
    EXPECT_EQ(QvPlayerView::progressKey("media/course/12/lesson3.mp4?t=99"), "lesson3.mp4");
    // The query has to be cut before the path is split: with the split first, the slash in x=1/2
    // would leave "2" as the key.
    EXPECT_EQ(QvPlayerView::progressKey("media/a/b/clip7.mp4?x=1/2"), "clip7.mp4");
    EXPECT_EQ(QvPlayerView::progressKey("media/c/clip7.mp4"), "clip7.mp4");
    EXPECT_EQ(QvPlayerView::progressKey("media/c/"), "");
}

TEST_F(QvPlayerViewTest, ReleasedItKeepsThePositionUnlessWithinThreeSecondsOfTheEnd) {
    const std::string file = media().silence(100);
    const std::string key = QvPlayerView::progressKey(file);
    struct Case {
        double at;
        std::int64_t stored;
    };
    // At 96.9 s of 100 there are 3.1 s left, so the position is kept, cut to 96. At 97.9 s only
    // 2.1 s are left, and the lesson counts as finished: 0 is stored and the next start is from
    // the beginning.
    for (Case c : {Case{96.9, 96}, Case{97.9, 0}}) {
        // An old value unlike both expected ones, so that a release that stored nothing would be
        // noticed.
        settings().setInteger(125, key);
        startAndWaitUntilPrepared(file);
        // Prepared, it seeks to the stored position (here beyond the end of the media).
        seekAndWait(c.at);
        release();
        EXPECT_EQ(settings().integerForKey(key), c.stored) << c.at;
    }
}

TEST_F(QvPlayerViewTest, StopSettlesThePositionBeforeTheEngineForgetsIt) {
    const std::string file = media().silence(100);
    const std::string key = QvPlayerView::progressKey(file);
    settings().setInteger(30, key);
    startAndWaitUntilPrepared(file);
    // The resume seek has to land first. Issued before it, the seek to 50.4 could be overtaken by
    // it.
    EXPECT_TRUE(waitFor([&] { return std::abs(view->player()->currentPlaybackTime() - 30) < 0.1; }));
    seekAndWait(50.4);
    // The script's usual way out: stop, then remove the element.
    view->stop();
    EXPECT_TRUE(view->player()->isShutDown());
    EXPECT_EQ(settings().integerForKey(key), 50);
    view->player()->play(); // a stopped view plays nothing more
    EXPECT_FALSE(view->player()->isPlaying());
    release();
    // Read again after the release: the engine is shut down by then, and a second store from it
    // must not replace the 50 already kept.
    EXPECT_EQ(settings().integerForKey(key), 50);
}

TEST_F(QvPlayerViewTest, TheErrorAlertKeepsWhereTheLearnerWas) {
    const std::string file = media().silence(100);
    const std::string key = QvPlayerView::progressKey(file);
    settings().setInteger(40, key);
    startAndWaitUntilPrepared(file);
    seekAndWait(62.5);
    // The engine's report of a failure in the middle of the lesson (a server that went
    // away answers so only after the engine's two minutes of reconnecting).
    foundation::NotificationCenter::defaultCenter().post(
        media::kPlaybackDidFinishNotification, foundation::Value(view->player()),
        {{media::kPlaybackDidFinishReasonUserInfoKey, foundation::Value(media::FinishReasonPlaybackError)}});
    acceptErrorAlert();
    // Already stored when the alert has been accepted, and the release must not change it
    // afterwards. 62 differs from the 40 the lesson was opened with, so it can only come from the
    // position at the failure.
    EXPECT_EQ(settings().integerForKey(key), 62);
    release();
    EXPECT_EQ(settings().integerForKey(key), 62);
}

TEST_F(QvPlayerViewTest, PositionsSurviveAViewThatNeverOpenedItsMedia) {
    const std::string broken = foundation::Paths::home() + "/lesson-broken.mp4";
    std::ofstream(broken) << std::string(40000, 'x');
    // 1800 stands for an earlier session. A view that never opened its media has no position of
    // its own, and storing the engine's would wipe out the learner's.
    settings().setInteger(1800, "lesson-broken.mp4");
    view = make(broken);
    view->start();
    acceptErrorAlert();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // The spinner runs from the moment the view is built, so a failed opening has to stop it as
    // well.
    EXPECT_FALSE(view->indicator()->isAnimating());
    release();
    EXPECT_EQ(settings().integerForKey("lesson-broken.mp4"), 1800);

    // Stopped before it opened: the same.
    const std::string slow = media().silence(90);
    settings().setInteger(1800, QvPlayerView::progressKey(slow));
    view = make(slow);
    view->start();
    // Directly after start(), with nothing run in between, so the media has had no time to open.
    view->stop();
    release();
    EXPECT_EQ(settings().integerForKey(QvPlayerView::progressKey(slow)), 1800);
}

TEST_F(QvPlayerViewTest, PlayedToTheEndItSends10001AndClearsThePosition) {
    const std::string file = media().video(2);
    const std::string key = QvPlayerView::progressKey(file);
    settings().setInteger(0, key);
    startAndWaitUntilPrepared(file);
    ASSERT_TRUE(waitFor([&] { return !recorder->events.empty(); }));
    // Exactly one event: the end must not be reported twice, and starting sends nothing.
    EXPECT_EQ(recorder->events, std::vector<std::int32_t>{10001});
    EXPECT_EQ(settings().integerForKey(key), 0);
    EXPECT_TRUE(settings().objectForKey(key).isNumber()); // stored as 0, not removed
    // The engine stands at the end of the media now, and the release must leave the 0 alone. The
    // full-screen player behaves differently and stores where its engine stands.
    release();
    EXPECT_EQ(settings().integerForKey(key), 0);
}

TEST_F(QvPlayerViewTest, EmbeddedDragsSeekHalfASecondPerPointAndShowTheControls) {
    const std::string file = media().silence(3725);
    settings().setInteger(100, QvPlayerView::progressKey(file));
    startAndWaitUntilPrepared(file);
    ASSERT_TRUE(waitFor([&] { return std::abs(view->player()->currentPlaybackTime() - 100) < 0.1; }));
    view->player()->pause();
    auto g = view->gestures();
    // Hidden beforehand, so that it can only be the drag that shows them below.
    view->mediaControl()->hideControlPannel();
    settle();
    const ui::Rect s = frameIn(*view->gestureControlView(), *window);
    host->touchDown({s.x() + 100, s.y() + 40});
    // 80 points at half a second each are 40 s: 100 becomes 140, shown as 02:20. That is four
    // times as far as the same drag goes in the full-screen player.
    host->touchMove({s.x() + 180, s.y() + 40});
    EXPECT_NEAR(g->currentRate(), 140, 0.1);
    EXPECT_EQ(g->forwardTimeLabel()->text(), "02:20/62:05");
    EXPECT_FALSE(view->mediaControl()->isHidden()); // shown at once, without animation
    host->touchUp({s.x() + 180, s.y() + 40});
    EXPECT_TRUE(waitFor([&] { return std::abs(view->player()->currentPlaybackTime() - 140) < 0.1; }));
    // It ends shown: the drag made it visible, then the end toggled it twice.
    EXPECT_FALSE(view->mediaControl()->isHidden());

    // The shown target is held within the media at both ends, and the seconds are written with two
    // digits.
    EXPECT_EQ(g->seekText(4000, 3725), "62:05/62:05");
    EXPECT_EQ(g->seekText(-1, 3725), "00:00/62:05");
    // Beyond the end it seeks two seconds before it.
    host->touchDown({s.x() + 10, s.y() + 40});
    host->touchMove({s.x() + 330, s.y() + 40}); // +160 s, still inside
    host->touchUp({s.x() + 330, s.y() + 40});
    ASSERT_TRUE(waitFor([&] { return std::abs(view->player()->currentPlaybackTime() - 300) < 0.2; }));
    view->player()->setCurrentPlaybackTime(3700);
    ASSERT_TRUE(waitFor([&] { return std::abs(view->player()->currentPlaybackTime() - 3700) < 0.2; }));
    // 190 points add 95 s, and 3795 lies beyond the end at 3725. The seek goes to 3723, which
    // leaves two seconds to play, so the drag does not end the lesson at once.
    drag({s.x() + 10, s.y() + 40}, {s.x() + 200, s.y() + 40});
    EXPECT_TRUE(waitFor([&] { return std::abs(view->player()->currentPlaybackTime() - 3723) < 0.2; }));
}

TEST_F(QvPlayerViewTest, TheBrightnessPanelShowsOnlyWhileFullScreen) {
    view = make(media().video(4));
    auto g = view->gestures();
    const ui::Rect s = frameIn(*view->gestureControlView(), *window);
    ui::Screen::mainScreen().setBrightness(0.5);
    drag({s.x() + 20, s.y() + 70}, {s.x() + 20, s.y() + 10});
    EXPECT_NEAR(ui::Screen::mainScreen().brightness(), 0.7, 1e-9);
    // The level has changed all the same, by 60 / 300 = 0.2; in the page only the panel is kept
    // back.
    EXPECT_TRUE(g->brigtnessBg()->isHidden());
    view->onChangeScreen(false); // full screen on
    host->touchDown({s.x() + 20, s.y() + 70});
    host->touchMove({s.x() + 20, s.y() + 10});
    EXPECT_FALSE(g->brigtnessBg()->isHidden());
    host->touchUp({s.x() + 20, s.y() + 10});
    advance(1.1);
    EXPECT_TRUE(g->brigtnessBg()->isHidden());
    ui::Screen::mainScreen().setBrightness(1.0);
}

TEST_F(QvPlayerViewTest, InThePageAVolumeDragTellsItsLevelWithoutThePanel) {
    view = make(media().video(4));
    const ui::Rect s = frameIn(*view->gestureControlView(), *window);
    ui::SystemVolume::shared().setValue(0.5f);
    drag({s.maxX() - 20, s.y() + 70}, {s.maxX() - 20, s.y() + 10}); // 60 points up: +0.2
    EXPECT_TRUE(view->gestures()->volumeBg()->isHidden()) << "the panel is the full screen's";
    // Looked up on the player view itself, as the message belongs to it and not to the whole page.
    auto toast = ui::Toast::current(*view);
    ASSERT_TRUE(toast);
    EXPECT_EQ(ui::Toast::messageOf(*toast), "音量 70%");
    ui::SystemVolume::shared().setValue(1.0f);
}

TEST_F(QvPlayerViewTest, TheMouseOverThePictureShowsTheControlsUntilItRests) {
    for (const bool fullScreen : {false, true}) {
        SCOPED_TRACE(fullScreen ? "full screen" : "in the page");
        if (fullScreen) {
            view.reset();
            // Resetting `view` does not remove the first player from the page. It is the child
            // added last, so it is taken from the back of the list.
            root->view()->subviews().back()->removeFromSuperview();
            settle();
        }
        view = make(media().video(4));
        if (fullScreen)
            view->onChangeScreen(false);
        auto overlay = view->mediaControl();
        overlay->hideControlPannel();
        // Lets the hiding come to its end, so that the hover starts from controls that are really
        // hidden.
        advance(1);
        ASSERT_TRUE(overlay->isHidden());
        const ui::Rect s = frameIn(*view->gestureControlView(), *window);
        ui::Application::shared().sendHover(s.center());
        settle();
        EXPECT_FALSE(overlay->isHidden()) << "the mouse moved over the picture";
        // Moving on keeps them; resting lets them go after the idle time.
        for (int i = 0; i < 3; ++i) {
            // Each wait is two seconds short of the idle time, and the move after it starts the
            // count again. Together the three waits are longer than one idle time, so controls
            // that counted from the first hover would be gone. Every move goes to a new point.
            advance(QvControlView::kAutoHideDelay - 2);
            ui::Application::shared().sendHover(ui::Point{s.center().x + i + 1, s.center().y});
            settle();
        }
        EXPECT_FALSE(overlay->isHidden());
        advance(QvControlView::kAutoHideDelay + 1);
        EXPECT_TRUE(overlay->isHidden());
        // Over the bar, where the surface leaves room for the controls, as well.
        ui::Application::shared().sendHover(ui::Point{s.center().x, s.maxY() + 20});
        settle();
        EXPECT_FALSE(overlay->isHidden());
        // Takes the mouse away again, so that the next round starts without it.
        ui::Application::shared().sendHover(std::nullopt);
    }
}

// On a lesson whose key frames are 10 s apart, a start or a resume at 6 s shows the
// picture at 6 s first, not the key frame at 0 s, in both players.
TEST_F(QvPlayerViewTest, StartsAndResumesAreExactFromTheFirstPicture) {
    // 30 s with a key frame every 10: the nearest one before 6 s is at 0, so a player that only
    // jumps to key frames would show that picture first.
    const std::string lesson = media().sparseKeys(30, 10);
    struct Case {
        const char* name;
        bool resume;
    };
    for (const Case& c : {Case{"start_at", false}, Case{"a kept position", true}}) {
        SCOPED_TRACE(c.name);
        // With start_at the entry is 0, so only the option can lead to 6 s; with a kept position
        // the option is left unset. Each case tests one way alone.
        settings().setInteger(c.resume ? 6 : 0, QvPlayerView::progressKey(lesson));
        PlayerOptions options;
        options.address = lesson;
        if (!c.resume)
            options.startAt = 6;
        view = make(std::move(options));
        auto slot = view->player()->view()->slot();
        // NaN means no picture yet, since 0 is a real picture time. The value is atomic and shared
        // because the slot's handler writes it while the test reads it, and the handler may
        // outlive this round of the loop.
        auto first = std::make_shared<std::atomic<double>>(NAN);
        // The handler holds the slot weakly: the slot keeps the handler, and a strong reference
        // back would keep both alive for good.
        slot->setOnChange([weak = std::weak_ptr<media::PictureSlot>(slot), first] {
            auto held = weak.lock();
            double none = NAN;
            // Stores the first picture time only. compare_exchange compares the bits and not the
            // values, so the NaN in `none` matches the NaN in `first` although NaN == NaN is
            // false. Once a number is in, later pictures change nothing.
            if (held && std::isnan(first->load()))
                first->compare_exchange_strong(none, held->pictureTime());
        });
        view->start();
        ASSERT_TRUE(waitFor([&] { return !std::isnan(first->load()); }));
        EXPECT_NEAR(first->load(), 6, 0.05) << "the first picture shown is another";
        view->player()->shutdown();
        view->removeFromSuperview();
        view.reset();
        settle();
    }
    // The full-screen player, from a kept position.
    settings().setInteger(6, QvPlayerController::progressKey(lesson));
    auto player = QvPlayerController::create();
    player->setPlayUrl(lesson);
    root->presentViewController(player, false);
    settle();
    ASSERT_TRUE(waitFor([&] {
        return player->player()->isPreparedToPlay() && player->player()->view()->slot()->hasPicture();
    }));
    // Only a lower bound, because playback may have gone on past 6 s by the time the picture is
    // looked at. A start from the key frame would be near 0.
    EXPECT_GE(player->player()->view()->slot()->pictureTime(), 5.95);
    player->player()->shutdown();
    root->dismissViewController(false);
    settle();
}

// The page's player is small: its watermark keeps off the header (back, title) and the bar.
TEST_F(QvPlayerViewTest, TheWatermarkKeepsOffTheControls) {
    // Landscape makes the view full screen, which is when the header is shown. In the page it is
    // hidden and there would be nothing at the top to keep off.
    host->rotateDevice(3);
    for (const int type : {1, 2}) {
        SCOPED_TRACE(type);
        // The second round replaces the first player entirely, engine included, so that only one
        // label is moving.
        if (view) {
            view->player()->shutdown();
            view->removeFromSuperview();
            view.reset();
            settle();
        }
        // A long text on purpose: it may wrap, and a taller label has less room between header and
        // bar.
        view = make(media().video(4), false, false, type, "学员 88C70388-0937-8A6A-B14A-EF9F869B0E75");
        view->setFrame({0, 0, 667, 375});
        settle();
        view->start();
        ASSERT_TRUE(waitFor([&] { return view->player()->isPreparedToPlay(); }));
        auto overlay = view->mediaControl();
        ASSERT_FALSE(overlay->headerView()->isHidden());
        const double top = overlay->headerView()->frame().maxY();
        const double bottom = overlay->bottomView()->frame().y();
        auto label = view->waterLabel();
        int looks = 0;
        // The condition doubles as the check. Each poll looks at the label once, and the wait ends
        // after 20 looks or after 6 s.
        waitFor(
            [&] {
                const ui::Rect f = label->frame();
                // Not counted while the label is still parked at a negative position or is faded
                // out, since it covers nothing then.
                if (f.x() >= 0 && label->alpha() > 0.05) {
                    ++looks;
                    EXPECT_GE(f.y(), top) << "over the back arrow and the title";
                    EXPECT_LE(f.maxY(), bottom) << "over the bar";
                }
                return looks >= 20;
            },
            6);
        // Without this the test would pass if the label had never come into sight.
        EXPECT_GE(looks, 20);
    }
}

TEST_F(QvPlayerViewTest, ADoubleTapWithoutAnEngineDoesNothing) {
    view = make("");
    EXPECT_FALSE(view->player());
    view->start();
    host->tap({100, 100});
    host->tap({100, 100});
    // Called directly as well, so that the missing engine is met both through the taps and through
    // the method.
    view->palyOrPause();
    view->stop();
    EXPECT_TRUE(settings().objectForKey("").isNull());
}

// Adds the snapshot button to the fixture. Its tests turn the device first and give the view the
// whole root view, and they judge a press by the toast, the saved files and the timestamps that
// ScreenShotTimer keeps for the limit.
class SnapshotTest : public QvPlayerViewTest {
protected:
    void pressSnapshot() {
        auto button = view->mediaControl()->captureButtonInBottom();
        // A width of 0 is how the view leaves the button out, and a tap on its centre would then
        // hit something else.
        ASSERT_GT(button->bounds().width(), 0);
        host->tap(button->convertRect(button->bounds(), nullptr).center());
        advance(1); // apart from the next press, no double tap
    }
    // The file is written in its own time, so the message may follow the press with a delay. The
    // text has to match exactly, since success and failure each have their own.
    bool waitForToast(const std::string& text) {
        return waitFor([&] { return toastText() == text; });
    }
};

TEST_F(SnapshotTest, ThreeAMinuteSavedAsPicturesWithTheirToasts) {
    host->rotateDevice(3);
    view = make(media().video(4), true);
    view->setFrame(root->view()->bounds());
    settle();
    // Before the first picture there is nothing to save: a failure that costs nothing.
    pressSnapshot();
    EXPECT_EQ(toastText(), "截图保存失败");
    EXPECT_TRUE(ScreenShotTimer::shareTimer().shotTimeStamps().empty());

    view->start();
    ASSERT_TRUE(waitFor([&] { return view->player()->view()->slot()->hasPicture(); }));
    for (int i = 0; i < 3; ++i) {
        pressSnapshot();
        ASSERT_TRUE(waitForToast("截图已保存至相册")) << toastText();
        // The next message has the same text, so the old toast has to go, or the next wait would
        // be satisfied by it at once.
        ui::Toast::current(*root->view())->removeFromSuperview();
    }
    EXPECT_EQ(savedPictures().size(), 3u);
    // A saved name alone proves little, so each file is read back as a picture.
    for (const auto& name : savedPictures())
        EXPECT_TRUE(ui::Image::fromPNGFile(foundation::Paths::picturesDirectory() + "/" + name)) << name;
    // The fourth press falls within the same minute, as each press takes only about a second. The
    // refusal comes at once and writes no file.
    pressSnapshot();
    EXPECT_EQ(toastText(), "截图失败，每分钟仅可截图三次");
    EXPECT_EQ(savedPictures().size(), 3u);
    view->mediaControl()->showControlPannel();
    settle();
    keepScreenshot("player-embedded-snapshot");
}

TEST_F(SnapshotTest, NoSnapshotIsOfferedWhereThereIsNoPicture) {
    host->rotateDevice(3);
    struct Case {
        const char* name;
        bool scriptSaysAudio, listening;
    };
    // The first case gives the view no hint, so it has to find out from the opened media that
    // there is no picture. The last is a video played for its sound only, where a picture exists
    // but is not shown.
    for (const Case& c : {Case{"sound alone, the script silent", false, false},
                          Case{"sound alone, told", true, false}, Case{"a video listened to", false, true}}) {
        SCOPED_TRACE(c.name);
        PlayerOptions options;
        options.address = c.listening ? media().video(4) : media().tone(4);
        options.canShot = true;
        options.isAudio = c.scriptSaysAudio;
        if (c.listening)
            options.audioOnly = true;
        view = make(std::move(options));
        view->setFrame(root->view()->bounds());
        view->start();
        ASSERT_TRUE(waitFor([&] { return view->player()->isPreparedToPlay(); }));
        settle();
        EXPECT_EQ(view->mediaControl()->captureButtonInBottom()->bounds().width(), 0)
            << "a snapshot of nothing";
        EXPECT_FALSE(view->audioPicture()->isHidden());
        view->player()->shutdown();
        view->removeFromSuperview();
        view.reset();
        settle();
    }
    // With a picture it is there.
    startAndWaitUntilPrepared(media().video(4), true);
    view->setFrame(root->view()->bounds());
    settle();
    EXPECT_GT(view->mediaControl()->captureButtonInBottom()->bounds().width(), 0);
}

TEST_F(SnapshotTest, AFailedSaveSaysSoAndCostsNothing) {
    host->rotateDevice(3);
    // The pictures folder cannot be made: a file stands in its way.
    std::filesystem::create_directories(
        std::filesystem::path(foundation::Paths::picturesDirectory()).parent_path());
    std::ofstream(foundation::Paths::picturesDirectory()) << "not a folder";
    startAndWaitUntilPrepared(media().video(4), true);
    view->setFrame(root->view()->bounds());
    settle();
    ASSERT_TRUE(waitFor([&] { return view->player()->view()->slot()->hasPicture(); }));
    pressSnapshot();
    EXPECT_TRUE(waitForToast("截图保存失败")) << toastText();
    // Timestamps are what the limit counts, so a failed save must leave none.
    EXPECT_TRUE(ScreenShotTimer::shareTimer().shotTimeStamps().empty());
    // Three more failures, then the folder is back: the next snapshot is still allowed.
    for (int i = 0; i < 3; ++i) {
        ui::Toast::current(*root->view())->removeFromSuperview();
        pressSnapshot();
        EXPECT_TRUE(waitForToast("截图保存失败")) << toastText();
    }
    // With the file out of the way the folder can be made by the save itself.
    std::filesystem::remove(foundation::Paths::picturesDirectory());
    ui::Toast::current(*root->view())->removeFromSuperview();
    pressSnapshot();
    EXPECT_TRUE(waitForToast("截图已保存至相册")) << toastText();
    // One success after four failures leaves one timestamp.
    EXPECT_EQ(ScreenShotTimer::shareTimer().shotTimeStamps().size(), 1u);
    // Then where it went, in both languages.
    advance(ui::Toast::kDuration + 0.1);
    ASSERT_EQ(savedPictures().size(), 1u);
    EXPECT_EQ(toastText(),
              "截图已保存到 " + foundation::Paths::picturesDirectory() + "/" + savedPictures()[0]);
}

} // namespace
