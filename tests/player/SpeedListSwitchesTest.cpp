// The switches the script may offer under the speeds: skipping silence (heard by the
// engine at once, kept for the learner's next lessons) and listening without the picture
// (the video stopped, the audio picture in its place, the place and speed carried over);
// not offered, nothing changes.
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/media/RenderView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "player/ChoiceList.h"
#include "player/PlayerTestSupport.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/QvPlayerView.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

class SpeedListSwitchesTest : public testing_support::PlayerTest {
protected:
    std::shared_ptr<QvPlayerView> view;

    void TearDown() override {
        stop();
        PlayerTest::TearDown();
    }
    void stop() {
        if (view) {
            view->stop();
            view->removeFromSuperview();
            view.reset();
        }
    }
    void play(bool offered, std::optional<bool> audioOnly = std::nullopt, double seconds = 4) {
        stop();
        PlayerOptions options;
        options.address = media().video(seconds);
        options.skipSilenceOffered = offered;
        options.audioOnly = audioOnly;
        view = QvPlayerView::create(std::move(options));
        view->setFrame({0, 0, root->view()->bounds().width(), 211});
        root->view()->addSubview(view);
        view->start();
        ASSERT_TRUE(waitFor([&] { return view->player()->isPreparedToPlay(); }));
    }
    // The speed list's rows, a marked one with " *"; it is left open.
    std::vector<std::string> speedList() {
        auto overlay = view->mediaControl();
        overlay->showControlPannel();
        advance(1); // apart from the last tap: no double tap
        const auto button = overlay->changeSpeed();
        const auto at = button->convertRect(button->bounds(), nullptr).center();
        host->touchDown(at);
        advance(QvControlView::kSpeedHoldSeconds + 0.1);
        host->touchUp(at);
        settle();
        std::vector<std::string> rows;
        if (auto list = overlay->speedList())
            for (const auto& b : list->buttons())
                rows.push_back(b->currentTitle() + (b->isSelected() ? " *" : ""));
        return rows;
    }
    void tapRow(const std::string& title) {
        auto list = view->mediaControl()->speedList();
        ASSERT_TRUE(list);
        for (const auto& b : list->buttons())
            if (b->currentTitle() == title) {
                advance(1);
                host->tap(b->convertRect(b->bounds(), nullptr).center());
                settle();
                return;
            }
        FAIL() << "no row " << title;
    }
};

TEST_F(SpeedListSwitchesTest, TheSwitchUnderTheSpeedsIsHeardAtOnceAndKept) {
    play(true);
    EXPECT_EQ(speedList().back(), "跳过静音");
    EXPECT_FALSE(view->player()->skipsSilence());
    tapRow("跳过静音");
    EXPECT_FALSE(view->mediaControl()->speedList());
    EXPECT_TRUE(view->player()->skipsSilence());
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().boolForKey("QvSkipSilence"));
    EXPECT_EQ(speedList().back(), "跳过静音 *");
    EXPECT_EQ(view->player()->playbackRate(), 1.0f); // the speed stays as it was

    play(true); // the next lesson skips from its start
    EXPECT_TRUE(view->player()->skipsSilence());
    speedList(); // open again to switch off
    tapRow("跳过静音");
    EXPECT_FALSE(view->player()->skipsSilence());
    EXPECT_FALSE(foundation::UserDefaults::standardUserDefaults().boolForKey("QvSkipSilence"));

    // Not offered: the speeds alone, and the learner's switch does not reach this lesson.
    foundation::UserDefaults::standardUserDefaults().setBool(true, "QvSkipSilence");
    play(false);
    EXPECT_EQ(speedList().size(), 7u);
    EXPECT_FALSE(view->player()->skipsSilence());
}

TEST_F(SpeedListSwitchesTest, ListeningWithoutThePictureStopsTheVideoAndCarriesThePlaceOver) {
    play(false, true, 8);
    auto engine = view->player();
    engine->setPlaybackRate(1.5f);
    ASSERT_TRUE(waitFor([&] { return engine->currentPlaybackTime() > 1; }));
    EXPECT_FALSE(engine->picturesOn());
    EXPECT_FALSE(view->audioPicture()->isHidden());
    EXPECT_TRUE(engine->view()->isHidden()); // no frozen last picture behind it
    // Playing on, no picture is decoded (a few already read may be).
    const long decoded = engine->framesDecoded();
    ASSERT_TRUE(waitFor([&] { return engine->currentPlaybackTime() > 2.5; }));
    EXPECT_LE(engine->framesDecoded() - decoded, 10);
    EXPECT_EQ(speedList().back(), "仅听声音 *");

    // Back to the picture from the list: where the sound was, at the same speed.
    const double before = engine->currentPlaybackTime();
    tapRow("仅听声音");
    EXPECT_TRUE(engine->picturesOn());
    EXPECT_TRUE(view->audioPicture()->isHidden());
    EXPECT_FALSE(engine->view()->isHidden());
    const long again = engine->framesDecoded();
    ASSERT_TRUE(waitFor([&] { return engine->framesDecoded() > again + 10; }));
    EXPECT_NEAR(engine->currentPlaybackTime(), before, 1.5);
    EXPECT_EQ(engine->playbackRate(), 1.5f);
    EXPECT_TRUE(engine->isPlaying());

    // Offered but off: the picture plays, and the row is there unmarked.
    play(false, false);
    EXPECT_TRUE(view->player()->picturesOn());
    EXPECT_EQ(speedList().back(), "仅听声音");
}

// The full-screen player listens without the picture the same way, from the script's option.
TEST_F(SpeedListSwitchesTest, TheFullScreenPlayerListensWithoutThePictureToo) {
    auto player = QvPlayerController::create();
    PlayerOptions options;
    options.address = media().video(6);
    options.audioOnly = true;
    player->setOptions(std::move(options));
    root->presentViewController(player, false);
    ASSERT_TRUE(waitFor([&] { return player->player() && player->player()->isPreparedToPlay(); }));
    ASSERT_TRUE(waitFor([&] { return !player->player()->picturesOn(); }));
    EXPECT_FALSE(player->audioPicture()->isHidden());
    EXPECT_TRUE(player->player()->view()->isHidden());
    ASSERT_TRUE(waitFor([&] { return player->player()->currentPlaybackTime() > 0.5; }));
    player->dismissViewController(false);
    settle();
}

} // namespace
