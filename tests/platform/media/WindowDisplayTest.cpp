// The window as the screen gets it, on a real X server without a screen: the picture in
// its view's hole with its aspect, views over it opaque and translucent, a new picture
// shown under the views' last painting, and the views painted again when they change.
// Once as the host chooses here (without a GPU: into the window's own pixels), once with
// SDL's software renderer and once with its GL renderer.

#include "platform/foundation/RunLoop.h"
#include "platform/media/PictureSlot.h"
#include "platform/media/RenderView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

using testing_support::VirtualDisplay;

namespace {

struct Rgb {
    double r, g, b;
};

// A flat picture in the decoder's layout (BT.601, limited range).
AVFrame* flatFrame(int w, int h, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    for (int row = 0; row < h; ++row)
        std::memset(f->data[0] + row * f->linesize[0], y, w);
    for (int row = 0; row < h / 2; ++row) {
        std::memset(f->data[1] + row * f->linesize[1], u, w / 2);
        std::memset(f->data[2] + row * f->linesize[2], v, w / 2);
    }
    return f;
}

// 2:1 (64x32 unless asked), so the 4:3 hole letterboxes it.
void showFlat(media::PictureSlot& slot, std::uint8_t y, std::uint8_t u, std::uint8_t v, int w = 64,
              int h = 32) {
    AVFrame* f = flatFrame(w, h, y, u, v);
    slot.show(f, 0);
    av_frame_free(&f);
}

::testing::AssertionResult near(const std::shared_ptr<ui::Image>& image, int x, int y, Rgb want) {
    const ui::Color c = image->pixelAt(x, y);
    if (std::abs(c.red - want.r) < 0.15 && std::abs(c.green - want.g) < 0.15 &&
        std::abs(c.blue - want.b) < 0.15)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "at (" << x << ", " << y << ") " << c.red << " " << c.green << " " << c.blue << ", expected "
           << want.r << " " << want.g << " " << want.b;
}

const Rgb kGreen{0, 1, 0}, kBlue{0, 0, 1}, kRed{1, 0, 0}, kGray{0.5, 0.5, 0.5}, kBlack{0, 0, 0};

class WindowDisplayTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        s_display = new VirtualDisplay(1600, 1000); // room for every size the resize cases take
        ASSERT_TRUE(s_display->ok()) << "Xvfb did not start";
        setenv("DISPLAY", s_display->name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
    }
    static void TearDownTestSuite() {
        delete s_display;
        s_display = nullptr;
    }
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        // Mesa's GL driver leaves allocations behind at exit and is unloaded before the leak
        // check could name it, so its report cannot be told apart from ours.
        if (std::string(GetParam()) == "opengl")
            GTEST_SKIP() << "GL under AddressSanitizer";
#endif
        if (*GetParam())
            SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, GetParam(), SDL_HINT_OVERRIDE);
        else
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        // SDL's software renderer as the host falls back to it without a GPU: on the X
        // server's own pixels, not a GL texture.
        if (std::string(GetParam()) == "software")
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        ui::Application::shared().resetForTesting();
        host = std::make_unique<ui::WindowHost>("display test", ui::Size{320, 240});
        ASSERT_TRUE(host->isOpen()) << host->error();
        if (*GetParam() && host->rendererName() != GetParam())
            GTEST_SKIP() << "no " << GetParam() << " renderer here";
        host->setVideoPainter(media::RenderView::sdlPainter());

        window = ui::Window::create(ui::Screen::mainScreen().bounds());
        root = ui::ViewController::create();
        root->view()->setBackgroundColor({0.5, 0.5, 0.5, 1});
        window->setRootViewController(root);
        window->makeKeyAndVisible();

        slot = std::make_shared<media::PictureSlot>();
        video = media::RenderView::create(slot);
        video->setFrame({40, 40, 160, 120});
        root->view()->addSubview(video);
        cover = ui::View::create();
        cover->setBackgroundColor({1, 0, 0, 1});
        cover->setFrame({0, 0, 60, 60});
        root->view()->addSubview(cover);
        veil = ui::View::create();
        veil->setBackgroundColor({1, 1, 1, 0.5});
        veil->setFrame({170, 120, 50, 40}); // over the hole's right edge, the picture and a band
        root->view()->addSubview(veil);
    }
    void TearDown() override {
        video.reset();
        window.reset();
        root.reset();
        host.reset();
        ui::Application::shared().resetForTesting();
        SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    }

    static VirtualDisplay* s_display;
    std::unique_ptr<ui::WindowHost> host;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::ViewController> root;
    std::shared_ptr<media::PictureSlot> slot;
    std::shared_ptr<media::RenderView> video;
    std::shared_ptr<ui::View> cover, veil;
};

VirtualDisplay* WindowDisplayTest::s_display = nullptr;

TEST_P(WindowDisplayTest, PictureUnderTheViewsAndNewPicturesUnderTheirLastPainting) {
    showFlat(*slot, 145, 54, 34); // green
    auto shown = host->captureWindow();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->size(), (ui::Size{320, 240}));
    EXPECT_TRUE(near(shown, 120, 100, kGreen));
    // 2:1 in a 160 x 120 hole: 160 x 80, with 20 rows of black above and below.
    EXPECT_TRUE(near(shown, 120, 50, kBlack));
    EXPECT_TRUE(near(shown, 120, 150, kBlack));
    EXPECT_TRUE(near(shown, 20, 20, kRed));                 // over the hole's corner
    EXPECT_TRUE(near(shown, 50, 50, kRed));                 // ... and inside the hole
    EXPECT_TRUE(near(shown, 260, 200, kGray));              // the views around the hole
    EXPECT_TRUE(near(shown, 185, 130, {0.5, 1, 0.5}));      // half white over green
    EXPECT_TRUE(near(shown, 210, 130, {0.75, 0.75, 0.75})); // ... over gray
    EXPECT_TRUE(near(shown, 185, 150, kGray));              // ... and over the black band

    // A new picture alone: the loop shows it without painting the views again.
    const long frames = host->framesPresented();
    showFlat(*slot, 41, 240, 110); // blue
    ui::markVideoDirty();
    foundation::RunLoop::main().post([] {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    host->runUntil(
        [&] { return host->videoPicturesPresented() >= 1 || std::chrono::steady_clock::now() > deadline; });
    ASSERT_EQ(host->videoPicturesPresented(), 1);
    EXPECT_GT(host->framesPresented(), frames);
    shown = host->captureWindow();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 120, 100, kBlue));
    EXPECT_TRUE(near(shown, 50, 50, kRed));
    EXPECT_TRUE(near(shown, 185, 130, {0.5, 0.5, 1}));
    EXPECT_TRUE(near(shown, 185, 150, kGray));
    EXPECT_TRUE(near(shown, 120, 50, kBlack));

    // A picture larger than its place is shrunk to it, in its aspect.
    showFlat(*slot, 145, 54, 34, 1280, 640); // green
    ui::markVideoDirty();
    foundation::RunLoop::main().post([] {});
    host->runUntil(
        [&] { return host->videoPicturesPresented() >= 2 || std::chrono::steady_clock::now() > deadline; });
    ASSERT_EQ(host->videoPicturesPresented(), 2);
    shown = host->captureWindow();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 120, 100, kGreen));
    EXPECT_TRUE(near(shown, 100, 62, kGreen)); // its first rows
    EXPECT_TRUE(near(shown, 120, 50, kBlack));
    EXPECT_TRUE(near(shown, 120, 150, kBlack));
    // The views' painting is put over a new picture once, and not again where it was not.
    EXPECT_TRUE(near(shown, 185, 130, {0.5, 1, 0.5}));
    EXPECT_TRUE(near(shown, 185, 150, kGray));
    EXPECT_TRUE(near(shown, 210, 130, {0.75, 0.75, 0.75}));

    // A picture of another aspect takes the bands, and gives them back.
    auto showNew = [&](std::uint8_t y, std::uint8_t u, std::uint8_t v, int w, int h) {
        const long before = host->videoPicturesPresented();
        showFlat(*slot, y, u, v, w, h);
        ui::markVideoDirty();
        foundation::RunLoop::main().post([] {});
        host->runUntil([&] {
            return host->videoPicturesPresented() > before || std::chrono::steady_clock::now() > deadline;
        });
        return host->captureWindow();
    };
    shown = showNew(41, 240, 110, 64, 48); // blue, 4:3
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 120, 50, kBlue));
    EXPECT_TRUE(near(shown, 185, 150, {0.5, 0.5, 1}));
    shown = showNew(145, 54, 34, 64, 32); // green, 2:1
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 120, 50, kBlack));
    EXPECT_TRUE(near(shown, 120, 150, kBlack));
    EXPECT_TRUE(near(shown, 185, 150, kGray));
    EXPECT_TRUE(near(shown, 120, 100, kGreen));

    // Filling its view, the picture is cut at the view's edges.
    video->setScalingMode(media::ScalingMode::AspectFill);
    shown = host->captureWindow();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 120, 45, kGreen));
    EXPECT_TRUE(near(shown, 120, 155, kGreen));
    EXPECT_TRUE(near(shown, 120, 165, kGray)); // not beyond
    EXPECT_TRUE(near(shown, 205, 100, kGray));
    video->setScalingMode(media::ScalingMode::AspectFit);

    // A view moved: painted again, and the hole it left shows the picture.
    cover->setFrame({250, 170, 60, 60});
    shown = host->captureWindow();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 20, 20, kGray));
    EXPECT_TRUE(near(shown, 50, 70, kGreen));
    EXPECT_TRUE(near(shown, 280, 200, kRed));
}

TEST_P(WindowDisplayTest, AViewOverAPictureStaysOverItWhenOnlyThePictureUnderneathChanges) {
    auto upperSlot = std::make_shared<media::PictureSlot>();
    auto upper = media::RenderView::create(upperSlot);
    upper->setFrame({150, 120, 100, 80}); // over the lower hole's bottom right
    root->view()->addSubview(upper);
    showFlat(*slot, 145, 54, 34, 64, 48); // green, 4:3: fills the lower hole
    showFlat(*upperSlot, 41, 240, 110);   // blue, 2:1: 100 x 50 with bands of 15 rows
    auto shown = host->captureWindow();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(near(shown, 100, 100, kGreen));
    EXPECT_TRUE(near(shown, 160, 150, kBlue));
    EXPECT_TRUE(near(shown, 160, 125, kBlack)); // the upper view's band, over the lower picture
    // The lower picture alone, three times: the first ones may come with the window's
    // first events (shown, exposed), which draw everything; the last is a new picture and
    // nothing else.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (const Rgb& colour : {kRed, kGreen, kRed}) {
        const long before = host->videoPicturesPresented();
        if (colour.r > 0)
            showFlat(*slot, 81, 90, 240, 64, 48);
        else
            showFlat(*slot, 145, 54, 34, 64, 48);
        ui::markVideoDirty();
        foundation::RunLoop::main().post([] {});
        host->runUntil([&] {
            return host->videoPicturesPresented() > before || std::chrono::steady_clock::now() > deadline;
        });
        ASSERT_GT(host->videoPicturesPresented(), before);
        shown = host->captureWindow();
        ASSERT_TRUE(shown);
        EXPECT_TRUE(near(shown, 100, 100, colour));
        EXPECT_TRUE(near(shown, 160, 150, kBlue));
        EXPECT_TRUE(near(shown, 160, 125, kBlack));
    }
    upper->removeFromSuperview();
}

// The window the host made (the only one).
SDL_Window* hostWindow() {
    for (Uint32 id = 1; id < 64; ++id)
        if (SDL_Window* w = SDL_GetWindowFromID(id))
            return w;
    return nullptr;
}

// Resizes the window as a user does (the X server first, the toolkit when the event
// comes) and shows a new picture; answers once both have reached the screen.
bool resizeAndShow(ui::WindowHost& host, media::PictureSlot& slot, int w, int h, std::uint8_t y,
                   std::uint8_t u, std::uint8_t v, int pictureW, int pictureH) {
    SDL_SetWindowSize(hostWindow(), w, h);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    host.runUntil([&] {
        const ui::Size now = ui::Screen::mainScreen().bounds().size;
        return (now.width == w && now.height == h) || std::chrono::steady_clock::now() > deadline;
    });
    const long before = host.videoPicturesPresented();
    showFlat(slot, y, u, v, pictureW, pictureH);
    ui::markVideoDirty();
    foundation::RunLoop::main().post([] {});
    host.runUntil([&] {
        return host.videoPicturesPresented() > before || std::chrono::steady_clock::now() > deadline;
    });
    const ui::Size now = ui::Screen::mainScreen().bounds().size;
    return now.width == w && now.height == h && host.videoPicturesPresented() > before;
}

TEST_P(WindowDisplayTest, APlayingWindowResizedUpAndDownWritesOnlyInsideItsPixels) {
    // Pictures of a lesson keep coming while the learner drags the window's edge; under
    // AddressSanitizer a write outside the window's pixels ends the test.
    video->setFrame(root->view()->bounds());
    video->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    const int sizes[][2] = {{1100, 800}, {375, 812}, {1000, 600}, {600, 1000},
                            {320, 178},  {813, 417}, {1279, 721}};
    int shown = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto& size : sizes) {
            SDL_SetWindowSize(hostWindow(), size[0], size[1]);
            for (int k = 0; k < 3; ++k) {
                showFlat(*slot, k % 2 ? 145 : 41, k % 2 ? 54 : 240, k % 2 ? 34 : 110, 1280, 720);
                ui::markVideoDirty();
                foundation::RunLoop::main().post([] {});
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
                host->runUntil([&] { return std::chrono::steady_clock::now() > until; });
            }
            shown += resizeAndShow(*host, *slot, size[0], size[1], 145, 54, 34, 1280, 720);
        }
    EXPECT_EQ(shown, 3 * 7);
}

TEST_P(WindowDisplayTest, ThePictureFillsExactlyItsPlaceAtEverySize) {
    // Every pixel of the aspect-fit rectangle shows the picture (none left from the one
    // before), every pixel of the bands is black: sizes odd and even, small and large.
    cover->removeFromSuperview();
    veil->removeFromSuperview();
    video->setFrame(root->view()->bounds());
    video->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    const int sizes[][2] = {{320, 178}, {812, 375}, {375, 812},  {321, 241}, {640, 480},
                            {999, 333}, {853, 480}, {1280, 720}, {333, 999}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        ASSERT_TRUE(resizeAndShow(*host, *slot, size[0], size[1], 41, 240, 110, 1280, 720)); // blue
        ASSERT_TRUE(resizeAndShow(*host, *slot, size[0], size[1], 145, 54, 34, 1280, 720));  // green
        auto image = host->captureWindow();
        ASSERT_TRUE(image);
        const ui::Rect place = video->pictureRect({1280, 720}, video->bounds());
        int wrong = 0;
        std::string first;
        for (int y = 0; y < size[1]; y += 1)
            for (int x = 0; x < size[0]; x += 1) {
                // A pixel on the rectangle's edge may be either (rounding).
                const bool inside =
                    x >= place.x() + 1 && x < place.maxX() - 1 && y >= place.y() + 1 && y < place.maxY() - 1;
                const bool outside =
                    x < place.x() - 1 || x >= place.maxX() + 1 || y < place.y() - 1 || y >= place.maxY() + 1;
                if (!inside && !outside)
                    continue;
                auto result = near(image, x, y, inside ? kGreen : kBlack);
                if (!result && wrong++ == 0)
                    first = result.message();
            }
        EXPECT_EQ(wrong, 0) << first;
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowDisplayTest, ::testing::Values("", "software", "opengl"),
                         [](const auto& info) { return std::string(*info.param ? info.param : "chosen"); });

} // namespace
