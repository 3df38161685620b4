/*
 * Checks what the user sees while something happens: view animations, toasts, the progress message
 * and the spinner. Time moves by advancing the loop in exact steps, so a test can look just before
 * and just after a deadline. Animated views are read in two ways: plain getters give the value
 * being moved to, and the presentation getters give what is on screen at that moment.
 */
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/Toast.h"
#include "support/UITest.h"
#include "util/HWProgressHUD.h"

using namespace ui;
using foundation::seconds;
using testing_support::UITest;

namespace {

class FeedbackTest : public UITest {};

TEST_F(FeedbackTest, AnimationsChangeTheModelAtOnceAndTheScreenOverTime) {
    auto v = View::create({0, 0, 100, 100});
    root->view()->addSubview(v);
    bool done = false;
    // The block runs before animate returns: the checks right after it already see the end values,
    // though the loop has not advanced.
    View::animate(
        0.5,
        [&] {
            v->setAlpha(0);
            v->setFrame({100, 0, 100, 100});
            v->setHidden(true);
        },
        [&](bool finished) { done = finished; });
    EXPECT_EQ(v->alpha(), 0);
    EXPECT_TRUE(v->isHidden()); // a hidden flag does not animate
    EXPECT_EQ(v->presentationAlpha(), 1);
    loop().advance(seconds(0.25));
    // Half of the 0.5 s has passed, so alpha is half way from 1 to 0 and x half way from 0 to 100.
    // The margins leave room for the timing curve.
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 0.05);
    EXPECT_NEAR(v->presentationFrame().x(), 50, 5);
    EXPECT_FALSE(done);
    loop().advance(seconds(0.25));
    EXPECT_TRUE(done);
    EXPECT_EQ(v->presentationAlpha(), 0);
    EXPECT_EQ(v->presentationFrame(), (Rect{100, 0, 100, 100}));

    // A new animation of the same property takes over from where the screen is.
    v->setAlpha(1);
    View::animate(1.0, [&] { v->setAlpha(0); });
    loop().advance(seconds(0.5));
    View::animate(1.0, [&] { v->setAlpha(1); });
    // The first animation had already set the model to 0 and the second sets it to 1, so a reading
    // of 0.5 can only be where the screen had got to.
    EXPECT_NEAR(v->presentationAlpha(), 0.5, 0.05);
    loop().advance(seconds(1.0));
    EXPECT_EQ(v->presentationAlpha(), 1);
}

TEST_F(FeedbackTest, ToastShowsThreeSecondsAtTheBottomAndATapDismissesIt) {
    auto toast = Toast::show(root->view(), "截图已保存至相册");
    EXPECT_EQ(Toast::messageOf(*toast), "截图已保存至相册");
    Rect f = toast->frame();
    EXPECT_NEAR(f.midX(), 187.5, 0.5);
    EXPECT_GT(f.minY(), 667 / 2.0);
    loop().advance(seconds(2.9));
    EXPECT_EQ(Toast::current(*root->view()), toast);
    // Completes the three seconds: 2.9 + 0.1.
    loop().advance(seconds(0.1));
    EXPECT_EQ(Toast::current(*root->view()), nullptr);

    toast = Toast::show(root->view(), "截图失败，每分钟仅可截图三次");
    auto second = Toast::show(root->view(), "截图保存失败");
    EXPECT_EQ(toast->superview(), nullptr); // replaced
    settle();
    host->tap(second->frame().center());
    EXPECT_EQ(Toast::current(*root->view()), nullptr);
}

// A table of keys over a short player: its columns whole, and all of it inside the view.
TEST_F(FeedbackTest, ATableTooTallForTheViewIsDrawnSmallerAndStaysInside) {
    auto player = View::create({0, 0, 640, 211});
    root->view()->addSubview(player);
    std::string table;
    // The line break goes before each row but the first, so the text has exactly 13 lines and no
    // empty one at the end.
    for (int i = 0; i < 13; ++i)
        table += (i ? "\n" : "") + std::string("Esc/Backspace/Alt+←\tLeave full screen");
    auto toast = Toast::show(player, table);
    const Rect f = toast->frame();
    EXPECT_GE(f.minY(), 0);
    EXPECT_LE(f.maxY(), 211);
    EXPECT_LE(f.width(), 640);
    // Its 13 lines unwrapped: the label is as tall as the table laid out without a width.
    auto* label = dynamic_cast<Label*>(toast->subviews().front().get());
    ASSERT_TRUE(label);
    EXPECT_LT(label->font().pointSize, 15);
    EXPECT_NEAR(label->frame().height(), TextLayout::measure(table, label->font(), 0, 0).height, 1);
    // A short message keeps its size and place.
    auto plain = Toast::show(root->view(), "截图已保存至相册");
    EXPECT_LT(plain->frame().height(), 60);
}

TEST_F(FeedbackTest, ProgressHudTimingAndGeometry) {
    auto hud = HWProgressHUD::shared();
    HWProgressHUD::showMessage("网络已断开，下载已暂停", 2.0);
    // The box is made 10 ms after the call, so there is none yet.
    EXPECT_FALSE(hud->box());
    loop().advance(seconds(0.01));
    ASSERT_TRUE(hud->box());
    auto box = hud->box();
    EXPECT_EQ(hud->currentMessage(), "网络已断开，下载已暂停");
    EXPECT_EQ(box->cornerRadius(), 3);
    EXPECT_NEAR(box->frame().midX(), 187.5, 0.5);
    // The middle of the 375 by 667 screen is (187.5, 333.5).
    EXPECT_NEAR(box->frame().midY(), 333.5, 0.5);
    Rect label = box->subviews().front()->frame();
    EXPECT_EQ(label.x(), 15);
    EXPECT_LE(label.width(), 240);
    EXPECT_EQ(box->presentationAlpha(), 0);
    loop().advance(seconds(0.2));
    EXPECT_EQ(box->presentationAlpha(), 1);
    // 1.80 s have now passed since the call (0.01 + 0.2 + 1.59), which is 1.79 s since the box
    // appeared, so it is still there. The last step of 0.21 s ends at 2.01 s, 2.0 s after it
    // appeared.
    loop().advance(seconds(1.59));
    EXPECT_TRUE(hud->box());
    loop().advance(seconds(0.01 + 0.2)); // 2.0 s after it began to show
    EXPECT_FALSE(hud->box());

    // A new message replaces the one showing, 10 ms later, and from another thread too.
    HWProgressHUD::showMessage("first", 5.0);
    loop().advance(seconds(0.5));
    std::thread([] { HWProgressHUD::showMessage("second", 5.0); }).join();
    // The thread has been joined, so the request is already made. The first box has to go before
    // the 10 ms wait for the second can be measured.
    ASSERT_TRUE(loop().runUntil([&] { return !hud->box(); }));
    loop().advance(seconds(0.01));
    EXPECT_EQ(hud->currentMessage(), "second");
    // Outlasts the second message's 5 s, so the shared HUD does not carry it into a later test.
    loop().advance(seconds(6));
}

TEST_F(FeedbackTest, SpinnerTurnsOnlyWhileAnimating) {
    auto spinner = ActivityIndicatorView::create(ActivityIndicatorView::kStyleLarge);
    root->view()->addSubview(spinner);
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    int before = spinner->phase();
    loop().advance(seconds(0.25));
    EXPECT_NE(spinner->phase(), before);
    spinner->stopAnimating();
    // Read again after stopping, since the phase moved while the spinner was turning.
    before = spinner->phase();
    loop().advance(seconds(1));
    EXPECT_EQ(spinner->phase(), before);
    EXPECT_TRUE(spinner->isHidden());
}

} // namespace
