/*
 * Checks text measuring and drawing by building small view trees, rendering the host to an image
 * and reading single pixels or counting inked ones. Sample points are chosen from the frames,
 * inside and just outside what should be drawn, so moving a view means moving its points too. A
 * changed tree is rendered again before it is sampled, because an image taken earlier does not
 * follow later changes.
 */
#include "platform/ui/Button.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "support/TempDir.h"
#include "support/UITest.h"
#include "util/HWToolBox.h"
#include "util/LabelUtilities.h"

#include <cmath>

using namespace ui;
using testing_support::UITest;

namespace {

class DrawingTest : public UITest {
protected:
    // Counts pixels in `r` that differ clearly from `background`.
    int inkIn(const Image& image, Rect r, Color background) {
        int count = 0;
        // The edges are cut to whole pixels and the far ones are left out: {10, 100, 200, 40}
        // covers x 10 to 209 and y 100 to 139.
        for (int y = int(r.minY()); y < int(r.maxY()); ++y)
            for (int x = int(r.minX()); x < int(r.maxX()); ++x) {
                // The three channel differences are added up, so a faint smoothed edge (0.05 in
                // each, 0.15 together) is not counted. Alpha plays no part.
                Color c = image.pixelAt(x, y);
                if (std::abs(c.red - background.red) + std::abs(c.green - background.green) +
                        std::abs(c.blue - background.blue) >
                    0.3)
                    ++count;
            }
        return count;
    }
};

TEST_F(DrawingTest, MeasuringWrapsAtTheWidthAndTheFactoryAppliesItsArguments) {
    const Font font = Font::systemFont(14);
    // At 1000 points the text stays on one line, so this is the line height that the wrapped text
    // is compared with.
    double one = HWToolBox::getHeightByWidth(1000, "水印 watermark", font);
    double wrapped = HWToolBox::getHeightByWidth(100, "水印 watermark 水印 watermark 水印 watermark", font);
    EXPECT_GT(one, 14);
    EXPECT_LT(one, 30);
    EXPECT_GE(wrapped, 3 * one - 1); // at least three lines in 100 points
    EXPECT_EQ(HWToolBox::getHeightByWidth(100, "", font), 0);
    EXPECT_GT(HWToolBox::getHeightByWidth(100, "a", Font::systemFont(28)), one);

    // The fourth argument picks the alignment: 1 centres here, and 0 below gives left.
    auto centred =
        util::createLabelWithFrame({1, 2, 54, 20}, Color::white(), Font::systemFont(12), 1, "00:00");
    EXPECT_EQ(centred->frame(), (Rect{1, 2, 54, 20}));
    EXPECT_EQ(centred->textAlignment(), TextAlignment::Center);
    EXPECT_EQ(centred->textColor(), Color::white());
    EXPECT_EQ(centred->font(), Font::systemFont(12));
    EXPECT_EQ(centred->text(), "00:00");
    auto left = util::createLabelWithFrame({}, Color::black(), Font::systemFont(12), 0, "--:--");
    EXPECT_EQ(left->textAlignment(), TextAlignment::Left);
}

TEST_F(DrawingTest, PixelsOfAKnownTree) {
    root->view()->setBackgroundColor(Color::white());
    auto red = View::create({10, 10, 100, 50});
    red->setBackgroundColor({1, 0, 0, 1});
    auto halfBlue = View::create({150, 10, 100, 50});
    halfBlue->setBackgroundColor({0, 0, 1, 1});
    halfBlue->setAlpha(0.5);
    // Same frame as the red view and added after it, so if hidden views were drawn, the sample at
    // (50, 30) would be green.
    auto hidden = View::create({10, 10, 100, 50});
    hidden->setBackgroundColor({0, 1, 0, 1});
    hidden->setHidden(true);
    auto label = Label::create({10, 100, 200, 40});
    label->setText("第一课 Lesson");
    label->setFont(Font::systemFont(20));
    auto shade = View::create({10, 200, 100, 100});
    auto gradient = std::make_shared<GradientLayer>();
    gradient->setFrame({0, 0, 100, 100});
    gradient->setColors({Color::black().withAlpha(0), Color::black()});
    shade->addSublayer(gradient);
    for (auto& v : std::initializer_list<std::shared_ptr<View>>{red, halfBlue, hidden, label, shade})
        root->view()->addSubview(v);

    auto image = host->render();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{375, 667}));
    EXPECT_EQ(image->pixelAt(50, 30), (Color{1, 0, 0, 1}));
    // Blue at half alpha over white: red is 0.5 * 0 + 0.5 * 1 = 0.5, while blue stays 1 because
    // both colours have it in full.
    Color mixed = image->pixelAt(200, 30);
    EXPECT_NEAR(mixed.blue, 1.0, 0.01);
    EXPECT_NEAR(mixed.red, 0.5, 0.01);
    EXPECT_EQ(image->pixelAt(300, 400), Color::white());
    EXPECT_GT(inkIn(*image, {10, 100, 200, 40}, Color::white()), 80); // the label's text is there
    // The strip from y 150 to 190 lies between the label, which ends at 140, and the shade, which
    // starts at 200, so any ink here has spilled out of one of them.
    EXPECT_EQ(inkIn(*image, {10, 150, 200, 40}, Color::white()), 0);
    EXPECT_LT(image->pixelAt(50, 205).red, image->pixelAt(50, 295).red + 1); // dark at the bottom
    // Black's alpha grows from 0 to 1 over y 200 to 300. At 295 it is about 0.95, leaving red near
    // 0.05; at 205 it is about 0.05, leaving red near 0.95.
    EXPECT_LT(image->pixelAt(50, 295).red, 0.1);
    EXPECT_GT(image->pixelAt(50, 205).red, 0.9);

    // A title alone is centred: its ink spans equally to both sides of the middle.
    auto titled = Button::create({0, 400, 200, 40});
    titled->setTitle("确定");
    titled->setTitleColor(Color::black());
    root->view()->addSubview(titled);
    image = host->render();
    // Both start beyond the opposite end, so a title without ink leaves last at -1, below first,
    // and the ASSERT stops the test before a middle is computed from nothing.
    int first = 200, last = -1;
    for (int x = 0; x < 200; ++x) {
        if (inkIn(*image, {double(x), 400, 1, 40}, Color::white()) > 0) {
            first = std::min(first, x);
            last = x;
        }
    }
    ASSERT_GT(last, first);
    EXPECT_NEAR((first + last) / 2.0, 100, 2);

    // Brightness dims the whole picture.
    Screen::mainScreen().setBrightness(0);
    // This point was white in the first picture and the button does not reach it, so the drop
    // comes from the brightness alone.
    EXPECT_LT(host->pixelAt({300, 400}).red, 0.3);
}

TEST_F(DrawingTest, ImagesAndButtonsDrawFromResources) {
    testing_support::TempDir dir;
    // An icon made in memory, written as a resource, loaded by name.
    std::vector<std::uint32_t> pixels(20 * 10, 0xFF00FF00);
    // The last argument is the bytes per row: 20 pixels of 4 bytes make 80. It has to change along
    // with the width.
    auto icon = Image::fromARGB(20, 10, reinterpret_cast<const std::uint8_t*>(pixels.data()), 80);
    ASSERT_TRUE(icon->writePNG(dir.file("play.png")));
    Image::setResourceDirectory(dir.path());
    auto loaded = Image::imageNamed("play");
    // Reset ahead of the ASSERT, which could otherwise leave the test with the directory still
    // pointing at a temporary folder.
    Image::setResourceDirectory("");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->size(), (Size{20, 10}));
    EXPECT_FALSE(Image::imageNamed("no-such-image"));

    auto button = Button::create({0, 0, 40, 40});
    button->setImage(loaded);
    button->setImageIsTemplate(true);
    button->setTintColor(Color::white());
    root->view()->addSubview(button);
    auto image = host->render();
    // Centred in the 40 by 40 button, a 20 by 10 icon spans x 10 to 30 and y 15 to 25: (20, 20) is
    // inside it and (2, 20) is well to its left.
    EXPECT_EQ(image->pixelAt(20, 20), Color::white()); // the tint, not the green
    EXPECT_EQ(image->pixelAt(2, 20), Color::black());  // nothing drawn beside the icon

    auto fit = ImageView::create(loaded);
    fit->setContentMode(ContentMode::AspectFit);
    fit->setFrame({100, 100, 100, 100});
    root->view()->addSubview(fit);
    image = host->render();
    // The scale is the smaller of 100 / 20 and 100 / 10, so 5. The picture becomes 100 by 50 and
    // fills y 125 to 175, which leaves y 110 in the empty band above.
    EXPECT_EQ(image->pixelAt(150, 150), (Color{0, 1, 0, 1}));
    EXPECT_EQ(image->pixelAt(150, 110), Color::black()); // letterboxed

    auto frames = Image::animated({loaded, loaded->tinted(Color::white())}, {0.1, 0.1});
    fit->setImage(frames);
    EXPECT_EQ(fit->currentFrameIndex(), 0u);
    // Each frame lasts 0.1 s, so the first step shows the second frame and the next one wraps
    // round to the first.
    loop().advance(foundation::seconds(0.1));
    EXPECT_EQ(fit->currentFrameIndex(), 1u);
    loop().advance(foundation::seconds(0.1));
    EXPECT_EQ(fit->currentFrameIndex(), 0u);
}

TEST_F(DrawingTest, AScaledPictureFollowsItsImageAndSizeAndOffScreenViewsStillDrawWhatReachesIn) {
    // 40x20: red on the left half, blue on the right.
    std::vector<std::uint32_t> pixels(40 * 20);
    for (int i = 0; i < 40 * 20; ++i)
        pixels[i] = i % 40 < 20 ? 0xFFFF0000 : 0xFF0000FF;
    auto halves = Image::fromARGB(40, 20, reinterpret_cast<const std::uint8_t*>(pixels.data()), 160);
    auto view = ImageView::create(halves);
    // 200 by 100 keeps the picture's 2:1 shape at five times its size, so it fills the frame from
    // x 50 to 250 with the colours meeting at 150.
    view->setFrame({50, 300, 200, 100});
    root->view()->addSubview(view);
    auto image = host->render();
    EXPECT_EQ(image->pixelAt(60, 350), (Color{1, 0, 0, 1}));
    EXPECT_EQ(image->pixelAt(240, 350), (Color{0, 0, 1, 1}));
    EXPECT_EQ(image->pixelAt(48, 350), Color::black());
    EXPECT_EQ(image->pixelAt(252, 350), Color::black());

    // The copy made for the last size is not shown for a new picture or a new size.
    std::vector<std::uint32_t> green(40 * 20, 0xFF00FF00);
    // The new picture has the same size as the old one, so a scaled copy looked up by size alone
    // would still show red here.
    view->setImage(Image::fromARGB(40, 20, reinterpret_cast<const std::uint8_t*>(green.data()), 160));
    image = host->render();
    EXPECT_EQ(image->pixelAt(60, 350), (Color{0, 1, 0, 1}));
    // The frame now ends at x 150 and y 350. The points (200, 340) and (140, 360) were inside the
    // old frame, so they show whether anything of the larger copy is left.
    view->setFrame({50, 300, 100, 50});
    image = host->render();
    EXPECT_EQ(image->pixelAt(140, 340), (Color{0, 1, 0, 1}));
    EXPECT_EQ(image->pixelAt(200, 340), Color::black());
    EXPECT_EQ(image->pixelAt(140, 360), Color::black());

    // A view wholly off screen draws nothing of its own, but a subview of it that reaches
    // onto the screen is drawn, unless the view clips it.
    auto away = View::create({-500, 500, 100, 50});
    away->setBackgroundColor({0, 1, 0, 1});
    // Relative to its parent at -500, this lands at x 20 to 60 and y 500 to 540 on screen, and
    // (40, 520) is its middle. The parent itself ends at x -400.
    auto reaching = View::create({520, 0, 40, 40});
    reaching->setBackgroundColor({1, 0, 0, 1});
    away->addSubview(reaching);
    root->view()->addSubview(away);
    EXPECT_EQ(host->render()->pixelAt(40, 520), (Color{1, 0, 0, 1}));
    away->setClipsToBounds(true);
    EXPECT_EQ(host->render()->pixelAt(40, 520), Color::black());
}

} // namespace
