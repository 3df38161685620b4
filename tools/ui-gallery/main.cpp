// ui-gallery: every control of the toolkit on one screen, with an alert, a toast and the
// progress HUD above it. In a window by default; with --headless --png FILE it writes one
// screenshot instead.

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Toast.h"
#include "platform/ui/VolumeView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"
#include "util/HWProgressHUD.h"
#include "util/HexadecimalColor.h"
#include "util/LabelUtilities.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace ui;

namespace {

// A poster drawn in memory: a gradient with a play mark, as a lesson's cover.
std::shared_ptr<Image> poster(int w, int h, double hue) {
    // The cairo objects made here are released by hand, so a new early return would have to
    // destroy those still alive.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, w, h);
    // With a hue from 0 to 1 the colour parts stay between 0 and 1. For 0.3 the top left corner is
    // (0.35, 0.45, 0.78) and the bottom right corner is (0.05, 0.19, 0.3).
    cairo_pattern_add_color_stop_rgb(p, 0, 0.2 + 0.5 * hue, 0.45, 0.9 - 0.4 * hue);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.05, 0.1 + 0.3 * hue, 0.3);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    // The context holds its own reference to the pattern while it is the source, so ours can be
    // dropped here.
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
    // The mark is a triangle pointing right, placed by fractions of the size. At 160 by 100 its
    // corners are (67.2, 32), (99.2, 50) and (67.2, 68).
    cairo_move_to(cr, w * 0.42, h * 0.32);
    cairo_line_to(cr, w * 0.62, h * 0.5);
    cairo_line_to(cr, w * 0.42, h * 0.68);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly, as pending drawing might
    // otherwise be missing from them.
    cairo_surface_flush(s);
    // The stride is passed along because cairo may pad its rows beyond the visible pixels. The
    // data pointer belongs to the surface, so this call has to come before the surface is
    // destroyed.
    auto image = Image::fromARGB(w, h, cairo_image_surface_get_data(s), cairo_image_surface_get_stride(s));
    cairo_surface_destroy(s);
    return image;
}

// Builds the whole screen in viewDidLoad and puts the transient messages over it in showOverlays.
// Instances must be owned by a shared_ptr, because showOverlays calls shared_from_this; make()
// sees to that.
class GalleryController : public ViewController {
public:
    // Uses new rather than make_shared, which could not reach the protected constructor.
    static std::shared_ptr<GalleryController> make() {
        return std::shared_ptr<GalleryController>(new GalleryController());
    }

    // Lays the screen out from top to bottom, with each section hung from the one before it:
    // header, card, player, volume, brightness, spinner. Changing one section's height therefore
    // moves those below it. Each view is added to its parent before its constraints are made, and
    // labels get an empty frame because the constraints place them. The positions worked out below
    // assume the default size of 414 by 736.
    void viewDidLoad() override {
        auto root = view();
        root->setBackgroundColor(util::colorWithHexString("#F2F3F7", 1.0));

        // Header: a dark bar with a tinted back button and a centred title.
        auto header = View::create();
        header->setBackgroundColor(util::colorWithHexString("#1E2233", 1.0));
        root->addSubview(header);
        header->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(root->anchor(Attribute::Left));
            m.right().equalTo(root->anchor(Attribute::Right));
            m.top().equalTo(root->anchor(Attribute::Top));
            m.height().equalTo(56);
        });
        auto back = Button::create();
        back->setImage(Image::imageNamed("back-new"));
        // The icon is treated as a template so that the white tint below colours it for the dark
        // bar.
        back->setImageIsTemplate(true);
        back->setTintColor(Color::white());
        header->addSubview(back);
        back->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(header->anchor(Attribute::Left)).offset(10);
            m.centerY().equalTo(header->anchor(Attribute::CenterY));
            m.size().equalTo(Size{45, 45});
        });
        auto title =
            util::createLabelWithFrame({}, Color::white(), Font::boldSystemFont(18), 1, "课程播放器 · 控件");
        header->addSubview(title);
        title->makeConstraints([&](ConstraintMaker& m) {
            m.center().equalTo(header);
            m.width().equalTo(260);
            m.height().equalTo(45);
        });

        // Lesson card: poster, title, wrapped description.
        auto card = View::create();
        card->setBackgroundColor(Color::white());
        card->setCornerRadius(10);
        card->setClipsToBounds(true);
        root->addSubview(card);
        // At the default width the card is 414 - 32 = 382 wide. It starts at 56 + 16 = 72 and ends
        // at 204.
        card->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(root->anchor(Attribute::Left)).offset(16);
            m.right().equalTo(root->anchor(Attribute::Right)).offset(-16);
            m.top().equalTo(header->anchor(Attribute::Bottom)).offset(16);
            m.height().equalTo(132);
        });
        // The 160 by 100 picture must fill 144 by 96, so it is scaled by the larger ratio, 0.96,
        // to 153.6 by 96. That leaves 4.8 over on the left and right, which the clipping set below
        // cuts off.
        auto cover = ImageView::create(poster(160, 100, 0.3));
        cover->setContentMode(ContentMode::AspectFill);
        card->addSubview(cover);
        cover->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(card->anchor(Attribute::Left)).offset(12);
            m.centerY().equalTo(card->anchor(Attribute::CenterY));
            m.size().equalTo(Size{144, 96});
        });
        cover->setCornerRadius(6);
        cover->setClipsToBounds(true);
        auto lessonTitle = util::createLabelWithFrame({}, util::colorWithHexString("#1E2233", 1.0),
                                                      Font::boldSystemFont(16), 0, "第三课：离线下载");
        card->addSubview(lessonTitle);
        // The text column lines up with the cover's top and bottom edges. With the title taking 22
        // and a gap of 4, the description has 96 - 26 = 70 in height, and 382 - 168 - 12 = 202 in
        // width.
        lessonTitle->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(cover->anchor(Attribute::Right)).offset(12);
            m.right().equalTo(card->anchor(Attribute::Right)).offset(-12);
            m.top().equalTo(cover->anchor(Attribute::Top));
            m.height().equalTo(22);
        });
        auto body = util::createLabelWithFrame(
            {}, Color::systemGray(), Font::systemFont(13), 0,
            "下载的课程在没有网络时也能观看。Lessons you download play on trains and planes.");
        // Zero lifts the limit on lines, so the text can wrap within the height left to it.
        body->setNumberOfLines(0);
        card->addSubview(body);
        body->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(lessonTitle->anchor(Attribute::Left));
            m.right().equalTo(lessonTitle->anchor(Attribute::Right));
            m.top().equalTo(lessonTitle->anchor(Attribute::Bottom)).offset(4);
            m.bottom().equalTo(cover->anchor(Attribute::Bottom));
        });

        // A player bar: gradient, play and pause, times, slider, speed, snapshot, full screen.
        auto player = View::create();
        player->setBackgroundColor(util::colorWithHexString("#2B3A55", 1.0));
        player->setCornerRadius(10);
        player->setClipsToBounds(true);
        root->addSubview(player);
        // Runs from 220 to 340 at the default size. The fixed height of 120 is also built into the
        // gradient's frame below.
        player->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(card->anchor(Attribute::Left));
            m.right().equalTo(card->anchor(Attribute::Right));
            m.top().equalTo(card->anchor(Attribute::Bottom)).offset(16);
            m.height().equalTo(120);
        });
        auto shade = std::make_shared<GradientLayer>();
        shade->setColors({Color::black().withAlpha(0), Color::black().withAlpha(0.75)});
        // The layer gets a fixed frame instead of constraints: 66 + 54 = 120 puts it along the
        // bottom of the player. The width of 1000 is deliberately larger than the default player,
        // whose clipping trims the excess. If the player's height changes, this frame and the row
        // offset of -27 must follow.
        shade->setFrame({0, 66, 1000, 54});
        player->addSublayer(shade);
        auto spinner = ActivityIndicatorView::create(ActivityIndicatorView::kStyleWhiteLarge);
        player->addSubview(spinner);
        // Occupies 14 to 51 from the top, which keeps it clear of the shaded band that starts at
        // 66.
        spinner->makeConstraints([&](ConstraintMaker& m) {
            m.centerX().equalTo(player->anchor(Attribute::CenterX));
            m.top().equalTo(player->anchor(Attribute::Top)).offset(14);
            m.size().equalTo(Size{37, 37});
        });
        spinner->startAnimating();

        auto play = Button::create();
        play->setImage(Image::imageNamed("zanting_default"));
        play->setImage(Image::imageNamed("zanting_press"), StateHighlighted);
        player->addSubview(play);
        auto elapsed = util::createLabelWithFrame({}, Color::white(), Font::systemFont(12), 1, "01:05");
        auto total = util::createLabelWithFrame({}, Color::white(), Font::systemFont(12), 1, "12:40");
        player->addSubview(elapsed);
        player->addSubview(total);
        auto speed = Button::create();
        speed->setTitle("1.25x");
        speed->setTitleFont(Font::systemFont(12));
        player->addSubview(speed);
        auto shot = Button::create();
        shot->setImage(Image::imageNamed("shot"));
        player->addSubview(shot);
        auto full = Button::create();
        full->setImage(Image::imageNamed("full_a"));
        full->setImage(Image::imageNamed("window_a"), StateSelected);
        // Each tap flips the selected state, and that alone swaps the two images set above; the
        // window itself is not resized.
        full->addTarget([](Control& c) { c.setSelected(!c.isSelected()); }, TouchUpInside);
        player->addSubview(full);
        auto progress = Slider::create();
        // The slider counts in seconds to match the labels: 12:40 is 12 * 60 + 40 = 760 and 01:05
        // is 65. Nothing links them at run time, so change the label text and these numbers
        // together.
        progress->setMaximumValue(760);
        progress->setValue(65);
        progress->setMinimumTrackTintColor({76 / 255.0, 157 / 255.0, 1, 1});
        progress->setMaximumTrackTintColor(Color::systemGray());
        progress->setThumbImage(Image::imageNamed("anniu-default-mid"));
        progress->setThumbImage(Image::imageNamed("anniu-press"), StateHighlighted);
        player->addSubview(progress);

        // Sets height, width and vertical centre for one control of the bar. An offset of -27 from
        // the bottom is the middle of the 54 high shaded band. The horizontal position comes from
        // a second makeConstraints call below, which adds to these constraints, so a control needs
        // both.
        auto row = [&](const std::shared_ptr<View>& v, double w, double h) {
            v->makeConstraints([&](ConstraintMaker& m) {
                m.centerY().equalTo(player->anchor(Attribute::Bottom)).offset(-27);
                m.size().equalTo(Size{w, h});
            });
        };
        row(play, 30, 30);
        row(elapsed, 40, 20);
        row(total, 40, 20);
        row(speed, 35, 25);
        row(shot, 22, 22);
        row(full, 25, 22);
        // The bar is chained from both ends: play and the elapsed time from the left edge, then
        // full screen, snapshot, speed and total time from the right edge inwards. Each link
        // depends on the neighbour's edge, so removing a control means reattaching the next one.
        play->makeConstraints(
            [&](ConstraintMaker& m) { m.left().equalTo(player->anchor(Attribute::Left)).offset(10); });
        elapsed->makeConstraints(
            [&](ConstraintMaker& m) { m.left().equalTo(play->anchor(Attribute::Right)).offset(5); });
        full->makeConstraints(
            [&](ConstraintMaker& m) { m.right().equalTo(player->anchor(Attribute::Right)).offset(-10); });
        shot->makeConstraints(
            [&](ConstraintMaker& m) { m.right().equalTo(full->anchor(Attribute::Left)).offset(-14); });
        speed->makeConstraints(
            [&](ConstraintMaker& m) { m.right().equalTo(shot->anchor(Attribute::Left)).offset(-12); });
        total->makeConstraints(
            [&](ConstraintMaker& m) { m.right().equalTo(speed->anchor(Attribute::Left)).offset(-6); });
        // The slider takes whatever the two chains leave. In a player 382 wide the elapsed time
        // ends at 85 and the total starts at 218, so with gaps of 6 the slider runs from 91 to
        // 212, a width of 121.
        progress->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(elapsed->anchor(Attribute::Right)).offset(6);
            m.right().equalTo(total->anchor(Attribute::Left)).offset(-6);
            m.centerY().equalTo(elapsed->anchor(Attribute::CenterY));
            m.height().equalTo(30);
        });

        // Volume and a plain slider, each with a caption.
        auto caption = [&](const std::string& text, const std::shared_ptr<View>& below) {
            // The label is added to the root view but aligned with the card. It is returned so
            // that a control can be centred on it and the next caption hung below it.
            auto l = util::createLabelWithFrame({}, util::colorWithHexString("#1E2233", 1.0),
                                                Font::systemFont(14), 0, text);
            root->addSubview(l);
            l->makeConstraints([&](ConstraintMaker& m) {
                m.left().equalTo(card->anchor(Attribute::Left)).offset(4);
                m.top().equalTo(below->anchor(Attribute::Bottom)).offset(16);
                m.width().equalTo(120);
                m.height().equalTo(20);
            });
            return l;
        };
        auto volumeCaption = caption("音量 Volume", player);
        auto volume = VolumeView::create();
        root->addSubview(volume);
        // The captions end at 20 + 120 = 140, so both controls run from there to the card's right
        // edge at 398, a width of 258.
        volume->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(volumeCaption->anchor(Attribute::Right));
            m.right().equalTo(card->anchor(Attribute::Right));
            m.centerY().equalTo(volumeCaption->anchor(Attribute::CenterY));
            m.height().equalTo(34);
        });
        // Hangs from the volume caption rather than the volume control. Captions are 20 + 16 = 36
        // apart and the controls are 34 high, which leaves 2 between the controls; a taller
        // control would need a larger gap in the caption helper.
        auto brightnessCaption = caption("亮度 Brightness", volumeCaption);
        auto brightness = Slider::create();
        brightness->setValue(0.7f);
        root->addSubview(brightness);
        brightness->makeConstraints([&](ConstraintMaker& m) {
            m.left().equalTo(brightnessCaption->anchor(Attribute::Right));
            m.right().equalTo(card->anchor(Attribute::Right));
            m.centerY().equalTo(brightnessCaption->anchor(Attribute::CenterY));
            m.height().equalTo(34);
        });
        auto grey = ActivityIndicatorView::create(ActivityIndicatorView::kStyleLarge);
        root->addSubview(grey);
        // Sets a position but no size, unlike the spinner in the player, so the size is left to
        // the view itself.
        grey->makeConstraints([&](ConstraintMaker& m) {
            m.centerX().equalTo(root->anchor(Attribute::CenterX));
            m.top().equalTo(brightnessCaption->anchor(Attribute::Bottom)).offset(20);
        });
        grey->startAnimating();
    }

    // The toast and HUD that the application shows for results and network changes, then,
    // once the HUD is gone, the alert it shows for failures.
    void showOverlays() {
        // Asks for the controller's view, so main calls this after the controller has been
        // installed in the window.
        Toast::show(view(), "截图已保存至相册", 60);
        HWProgressHUD::showMessage("当前为移动网络，下载已暂停", kHudSeconds);
        // The delayed block holds a weak pointer so that waiting does not keep the controller
        // alive. If the controller is gone when the block runs, no alert is shown. The cast is
        // needed because shared_from_this is inherited and yields a pointer to a base type.
        std::weak_ptr<GalleryController> weak =
            std::static_pointer_cast<GalleryController>(shared_from_this());
        // The extra 0.1 s puts the alert at 2.6 s, just after the HUD's 2.5 s have passed, so the
        // two do not overlap.
        foundation::DispatchQueue::main()->asyncAfter(foundation::seconds(kHudSeconds + 0.1), [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            auto alert = AlertController::create("提示", "下载目录不存在，请检查保存路径");
            alert->addAction({"确定", AlertActionStyle::Cancel, nullptr});
            self->presentViewController(alert, false);
        });
    }
    // Sets both how long the HUD stays and when the alert follows. The times suggested in the
    // usage text, 0.5 and 3, lie on either side of 2.6, so a longer value here can make that text
    // wrong.
    static constexpr double kHudSeconds = 2.5;

protected:
    // Not public, so that outside code has to go through make() and gets a shared owner.
    GalleryController() = default;
};

const char* const kUsage =
    "usage: ui-gallery [--headless] [--png FILE] [--at SECONDS] [--seconds N] [--size WxH]\n"
    "  --at: when the headless screenshot is taken (0.5: toast and HUD; 3: the alert)\n";

// Returns the status for main to exit with. The reason may be left out, as it is for a malformed
// size.
int usage(const std::string& why = {}) {
    return foundation::usageError("ui-gallery", why, kUsage);
}

} // namespace

int main(int argc, char** argv) {
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "ui-gallery", kUsage))
        return *done;
    bool headless = false;
    std::string png;
    // Zero is the value for no time limit: the window then runs until it is closed.
    double seconds = 0;
    double at = 0.5;
    Size size{414, 736};
    // Options that take a value also check that another argument follows. A trailing "--png"
    // therefore matches no branch and is reported as an unknown option.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--headless")
            headless = true;
        else if (a == "--png" && i + 1 < argc)
            png = argv[++i];
        else if (a == "--at" && i + 1 < argc)
            at = std::atof(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--size" && i + 1 < argc) {
            // Both numbers must be read and be at least 100: "800x600" is accepted, while "800"
            // yields one number and "80x600" is too narrow, so both end in the usage message.
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 100 || h < 100)
                return usage();
            size = {double(w), double(h)};
        } else
            return usage("unknown option \"" + a + "\"");
    }
    // A headless run has no other result than its picture, so a file name is required. The reverse
    // is allowed: --png without --headless saves what the window shows at the end.
    if (headless && png.empty())
        return usage("--headless needs --png");

    // The requested size is given to the host, while the toolkit window further down takes its
    // bounds from the main screen, so the host is set up first. Both kinds are then driven through
    // the same base pointer.
    std::unique_ptr<Host> host;
    if (headless) {
        host = std::make_unique<HeadlessHost>(size);
    } else {
        // Kept under its own type until it is known to be open, because isOpen and error are asked
        // of the WindowHost. Ownership then moves to host.
        auto window = std::make_unique<WindowHost>("qvplayer · gallery", size);
        if (!window->isOpen()) {
            std::fprintf(stderr, "ui-gallery: no window (%s); use --headless --png FILE\n",
                         window->error().c_str());
            return 1;
        }
        host = std::move(window);
    }

    auto window = Window::create(Screen::mainScreen().bounds());
    auto gallery = GalleryController::make();
    // The order matters: the controller is installed and the window made visible before the
    // overlays are placed on the controller's view.
    window->setRootViewController(gallery);
    window->makeKeyAndVisible();
    gallery->showOverlays();

    // Headless: the real clock runs up to the moment of the picture; a window runs until
    // it is closed (or for the seconds asked), and the picture is what it shows then.
    if (headless) {
        // The deadline counts from after showOverlays, so --at is on nearly the same scale as the
        // alert's delay: 0.5 falls well before 2.6 and 3 falls after it. The steady clock keeps
        // the wait unaffected by changes to the system time.
        const auto until = std::chrono::steady_clock::now() + foundation::seconds(at);
        host->runUntil([&] { return std::chrono::steady_clock::now() >= until; });
    } else {
        host->run(seconds);
    }
    // Reached without a file name in window mode alone, since headless runs were checked earlier.
    if (png.empty())
        return 0;
    std::error_code ec;
    // For "shots/a/x.png" this creates "shots/a"; a bare "x.png" has an empty parent and needs
    // nothing. The error code form does not throw on a file system error, and ec is not examined:
    // a folder that could not be made shows up as a failed write below.
    if (auto dir = std::filesystem::path(png).parent_path(); !dir.empty())
        std::filesystem::create_directories(dir, ec);
    if (!host->writeScreenshot(png)) {
        std::fprintf(stderr, "ui-gallery: cannot write %s\n", png.c_str());
        return 1;
    }
    return 0;
}
