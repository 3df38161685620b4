// The interface's scale: the desktop's (GDK_SCALE, Xft.dpi), and a screen at scale 2 drawn
// at twice the pixels with the same layout in points.

#include "platform/ui/DisplayScale.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "support/UITest.h"

#include <gtest/gtest.h>

namespace {

using testing_support::UITest;

TEST(DisplayScaleTest, TheDesktopsScaleAsGtkReadsIt) {
    const struct {
        const char* gdkScale;
        double xftDpi;
        double scale;
    } cases[] = {
        {nullptr, 0, 1},
        {"2", 0, 2},
        {"2", 96, 2},
        {"1", 192, 1}, // GDK_SCALE first,
                       // unless not taken
        {"0", 0, 1},
        {"9", 0, 1},
        {"abc", 144, 1.5},
        {"", 192, 2},
        {nullptr, 96, 1},
        {nullptr, 120, 1.25},
        {nullptr, 144, 1.5},
        {nullptr, 192, 2},
        {nullptr, 72, 1},
        {nullptr, 1e9, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::DisplayScale::fromValues(c.gdkScale, c.xftDpi), c.scale)
            << (c.gdkScale ? c.gdkScale : "(none)") << " " << c.xftDpi;
}

class ScaleTest : public UITest {
protected:
    void TearDown() override {
        ui::Screen::mainScreen().setScale(1);
        UITest::TearDown();
    }
    // Where the dark text drawn on a white screen is, in pixels: its top, height and left.
    struct Ink {
        int top = -1, height = 0, left = -1;
    };
    Ink ink() {
        auto image = host->render();
        Ink found;
        int bottom = -1;
        for (int y = 0; y < static_cast<int>(image->size().height); ++y)
            for (int x = 0; x < static_cast<int>(image->size().width); ++x)
                if (image->pixelAt(x, y).red < 0.5) {
                    if (found.top < 0)
                        found.top = y;
                    bottom = y;
                    if (found.left < 0 || x < found.left)
                        found.left = x;
                }
        found.height = found.top < 0 ? 0 : bottom - found.top + 1;
        return found;
    }
};

TEST_F(ScaleTest, AtScaleTwoTextIsTwiceAsTallInPixelsAndTheLayoutIsTheSameInPoints) {
    root->view()->setBackgroundColor(ui::Color::white());
    auto label = ui::Label::create();
    label->setText("课程 Course");
    label->setFont(ui::Font::systemFont(20));
    label->setTextColor(ui::Color::black());
    root->view()->addSubview(label);
    label->sizeToFit();
    label->setFrame({20, 40, label->frame().width(), label->frame().height()});
    settle();
    const ui::Rect atOne = label->frame();
    const Ink one = ink();
    ASSERT_GT(one.height, 10);
    EXPECT_EQ(host->render()->size().width, 375);

    ui::Screen::mainScreen().setScale(2);
    settle();
    EXPECT_EQ(label->frame(), atOne) << "points stay points";
    const Ink two = ink();
    EXPECT_EQ(host->render()->size().width, 750);
    EXPECT_NEAR(two.height, 2 * one.height, 2);
    // The same place on the screen, at twice its pixels.
    EXPECT_NEAR(two.top, 2 * one.top, 2);
    EXPECT_NEAR(two.left, 2 * one.left, 2);
}

} // namespace
