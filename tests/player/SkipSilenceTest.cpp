// Skipping silence offered by the script: a switch under the speeds, heard by the engine at
// once, kept for the learner's next lessons; not offered, nothing changes.
#include "player/ChoiceList.h"
#include "player/PlayerTestSupport.h"
#include "player/QvControlView.h"
#include "player/QvPlayerView.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Button.h"

#include <gtest/gtest.h>

namespace {

class SkipSilenceTest : public testing_support::PlayerTest {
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
    void play(bool offered) {
        stop();
        view = QvPlayerView::initPalyWithPlayUrl(media().video(4), "Lesson", 0, std::nullopt, false, 0, std::nullopt,
                                                 false);
        if (offered)
            view->setSkipSilenceOffered(true);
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

TEST_F(SkipSilenceTest, TheSwitchUnderTheSpeedsIsHeardAtOnceAndKept) {
    play(true);
    EXPECT_EQ(speedList().back(), "跳过静音 Skip silence");
    EXPECT_FALSE(view->player()->skipsSilence());
    tapRow("跳过静音 Skip silence");
    EXPECT_FALSE(view->mediaControl()->speedList());
    EXPECT_TRUE(view->player()->skipsSilence());
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().boolForKey("QvSkipSilence"));
    EXPECT_EQ(speedList().back(), "跳过静音 Skip silence *");
    EXPECT_EQ(view->player()->playbackRate(), 1.0f); // the speed stays as it was

    play(true); // the next lesson skips from its start
    EXPECT_TRUE(view->player()->skipsSilence());
    speedList(); // open again to switch off
    tapRow("跳过静音 Skip silence");
    EXPECT_FALSE(view->player()->skipsSilence());
    EXPECT_FALSE(foundation::UserDefaults::standardUserDefaults().boolForKey("QvSkipSilence"));

    // Not offered: the speeds alone, and the learner's switch does not reach this lesson.
    foundation::UserDefaults::standardUserDefaults().setBool(true, "QvSkipSilence");
    play(false);
    EXPECT_EQ(speedList().size(), 7u);
    EXPECT_FALSE(view->player()->skipsSilence());
}

} // namespace
