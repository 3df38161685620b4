// qvplay: the application's players on one address, without the script application.
//
//   qvplay [OPTIONS] ADDRESS             the full-screen player in a window: controls on a
//                                        tap, gestures, speeds, resume; space pauses,
//                                        left/right seek 5 s, [ and ] change the speed,
//                                        Esc or q closes
//   qvplay --embedded [OPTIONS] ADDRESS  a portrait screen with an embedded player view
//                                        (snapshot button on); prints its events
//   qvplay --headless --seconds N [--png-at T FILE.png] ... ADDRESS
//                                        the same off-screen for N seconds (or to the end),
//                                        writing the screen as shown at playback time T
//
// OPTIONS: --title TEXT, --water-mark TEXT, --water-type N, --rate R, --show-controls
// (shows the controls once the media opens, as a tap would), --home DIR, --bare (the
// engine's picture alone, without a player around it: for measuring the engine),
// --size WxH (the screen's size in points; 854x480, or 375x812 embedded).
// Prints the engine's notifications as lines, and after a window run what the window
// showed. Exit status 1 on a playback error, 2 on bad arguments.

#include "platform/foundation/Language.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/QvPlayerView.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;

namespace {

// In the catalogue: --help reads in the person's language.
const char* const kUsage =
    foundation::N_("usage: qvplay [--embedded] [--title TEXT] [--water-mark TEXT] [--water-type N]\n"
                   "              [--rate R] [--show-controls] [--home DIR] [--bare] [--size WxH] ADDRESS\n"
                   "       qvplay --headless --seconds N [--png-at T FILE.png] [same options] ADDRESS\n");

int usage(const std::string& why = {}) {
    return foundation::usageError("qvplay", why, kUsage);
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct Options {
    bool headless = false, embedded = false, showControls = false, bare = false;
    double seconds = 0, pngAt = -1, rate = 1;
    int width = 0, height = 0;
    std::string png, address, title, home;
    std::optional<std::string> waterMark;
    int waterType = 0;
};

// The embedded player's host: a portrait screen with the player on top in 16:9; it fills
// the screen while the player says it is full screen, as a script screen would do.
class EmbeddedScreen : public PlayerViewDelegate {
public:
    EmbeddedScreen(std::shared_ptr<ui::ViewController> root, std::shared_ptr<QvPlayerView> player)
        : m_root(std::move(root))
        , m_player(std::move(player)) {}
    void layout(bool fullScreen) {
        ui::Rect b = m_root->view()->bounds();
        m_player->setFrame(fullScreen ? b : ui::Rect{0, 0, b.width(), b.width() * 9 / 16});
    }
    void onPlayBackEvent(std::int32_t type, const std::string& msg) override {
        say("event=" + std::to_string(type) + " msg=" + msg);
        if (type == player_event::kFullScreenOn || type == player_event::kLandscapeLeft ||
            type == player_event::kLandscapeRight)
            layout(true);
        else if (type == player_event::kFullScreenOff)
            layout(false);
    }

private:
    std::shared_ptr<ui::ViewController> m_root;
    std::shared_ptr<QvPlayerView> m_player;
};

} // namespace

int main(int argc, char** argv) {
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qvplay", kUsage))
        return *done;
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--headless")
            o.headless = true;
        else if (a == "--embedded")
            o.embedded = true;
        else if (a == "--show-controls")
            o.showControls = true;
        else if (a == "--bare")
            o.bare = true;
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof(value().c_str());
        else if (a == "--png-at" && i + 2 < argc) {
            o.pngAt = std::atof(value().c_str());
            o.png = value();
        } else if (a == "--rate" && i + 1 < argc)
            o.rate = std::atof(value().c_str());
        else if (a == "--title" && i + 1 < argc)
            o.title = value();
        else if (a == "--water-mark" && i + 1 < argc)
            o.waterMark = value();
        else if (a == "--water-type" && i + 1 < argc)
            o.waterType = std::atoi(value().c_str());
        else if (a == "--home" && i + 1 < argc)
            o.home = value();
        else if (a == "--size" && i + 1 < argc) {
            if (std::sscanf(value().c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width < 64 ||
                o.height < 64)
                return usage();
        } else if (o.address.empty() && !a.empty() && a[0] != '-')
            o.address = a;
        else
            return usage("unknown option \"" + a + "\"");
    }
    if (o.address.empty() || (o.headless && o.seconds <= 0))
        return usage(o.address.empty() ? "no address to play" : "--headless needs --seconds");
    if (!o.home.empty())
        foundation::Paths::setHome(o.home);
    if (o.title.empty())
        o.title = o.address.substr(o.address.rfind('/') + 1);

    // The full-screen player is landscape only; the embedded one lives in a portrait screen.
    const ui::Size size = o.width > 0  ? ui::Size{double(o.width), double(o.height)}
                          : o.embedded ? ui::Size{375, 812}
                                       : ui::Size{854, 480};
    // Keys and the window's figures belong to a window; the rest is any host's.
    std::unique_ptr<ui::Host> host;
    ui::WindowHost* windowHost = nullptr;
    if (o.headless) {
        host = std::make_unique<ui::HeadlessHost>(size);
    } else {
        auto window = std::make_unique<ui::WindowHost>("qvplay · " + o.title, size);
        if (!window->isOpen()) {
            std::fprintf(stderr, "qvplay: no window (%s); use --headless\n", window->error().c_str());
            return 1;
        }
        window->setVideoPainter(media::RenderView::sdlPainter());
        windowHost = window.get();
        host = std::move(window);
    }

    auto root = ui::ViewController::create();
    root->view()->setBackgroundColor(o.embedded ? ui::Color{0.12, 0.12, 0.14, 1} : ui::Color::black());
    auto window = ui::Window::create(ui::Screen::mainScreen().bounds());
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    std::shared_ptr<QvPlayerController> controller;
    std::shared_ptr<QvPlayerView> playerView;
    std::shared_ptr<EmbeddedScreen> screen;
    std::shared_ptr<media::PlaybackEngine> bareEngine;
    if (o.bare) {
        bareEngine = media::PlaybackEngine::create(o.address, media::PlaybackOptions::defaultOptions());
        bareEngine->setScalingMode(1);
        bareEngine->setShouldAutoplay(true);
        bareEngine->view()->setFrame(root->view()->bounds());
        bareEngine->view()->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
        root->view()->addSubview(bareEngine->view());
        bareEngine->prepareToPlay();
    } else if (o.embedded) {
        playerView = QvPlayerView::initPalyWithPlayUrl(o.address, o.title, o.waterType, o.waterMark, false, 0,
                                                       std::nullopt, true);
        screen = std::make_shared<EmbeddedScreen>(root, playerView);
        playerView->setDelegatePlayerView(screen);
        root->view()->addSubview(playerView);
        screen->layout(playerView->isFullScreen());
        playerView->start();
    } else {
        controller = QvPlayerController::create();
        controller->setPlayUrl(o.address);
        controller->setTitle(o.title);
        controller->setWaterType(o.waterType);
        controller->setWaterString(o.waterMark);
        root->presentViewController(controller, false);
    }
    auto engine = o.bare ? bareEngine : o.embedded ? playerView->player() : controller->player();
    auto control = o.bare ? nullptr : o.embedded ? playerView->mediaControl() : controller->mediaControl();
    if (!engine) {
        std::fprintf(stderr, "qvplay: cannot play %s\n", o.address.c_str());
        return 1;
    }
    engine->setPlaybackRate(static_cast<float>(o.rate));

    int finishReason = -1;
    auto& center = NotificationCenter::defaultCenter();
    const foundation::Value sender(engine);
    center.addObserver(media::kPlaybackIsPreparedToPlayDidChangeNotification, sender,
                       [&](const Notification&) {
                           say("prepared duration=" + std::to_string(engine->duration()));
                           if (o.showControls && control && control->isHidden())
                               control->showControlPannel();
                       });
    center.addObserver(media::kPlaybackStateDidChangeNotification, sender, [&](const Notification&) {
        say("state=" + std::to_string(engine->playbackState()) +
            " at=" + std::to_string(engine->currentPlaybackTime()));
    });
    center.addObserver(media::kPlaybackLoadStateDidChangeNotification, sender,
                       [&](const Notification&) { say("load=" + std::to_string(engine->loadState())); });
    center.addObserver(media::kPlaybackDidFinishNotification, sender, [&](const Notification& n) {
        finishReason = n.userInfo.at(media::kPlaybackDidFinishReasonUserInfoKey).intValue();
        say("finished reason=" + std::to_string(finishReason));
    });

    if (o.headless) {
        bool written = o.png.empty();
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
        // Every new picture and the end of playback are posted to the loop and wake it.
        host->runUntil([&] {
            // The picture on screen, not the clock: under load the clock runs ahead of it.
            if (!written && engine->view()->slot()->pictureTime() >= o.pngAt) {
                written = host->writeScreenshot(o.png);
                say(std::string(written ? "wrote " : "cannot write ") + o.png + " at " +
                    std::to_string(engine->currentPlaybackTime()));
            }
            return finishReason >= 0 || std::chrono::steady_clock::now() >= end;
        });
        if (finishReason == media::FinishReasonPlaybackError) {
            // Let the error alert come up, so a picture shows what the learner sees.
            RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(400));
        }
        if (!written && host->writeScreenshot(o.png))
            say("wrote " + o.png + " at the end");
        engine->shutdown();
        std::fflush(stdout);
        std::_Exit(finishReason == media::FinishReasonPlaybackError ? 1 : 0);
    }

    windowHost->setKeyHandler([&](int key) {
        switch (key) {
        case SDLK_SPACE:
            engine->isPlaying() ? engine->pause() : engine->play();
            return true;
        case SDLK_LEFT:
        case SDLK_RIGHT:
            engine->setCurrentPlaybackTime(engine->currentPlaybackTime() + (key == SDLK_LEFT ? -5 : 5));
            return true;
        case SDLK_LEFTBRACKET:
        case SDLK_RIGHTBRACKET:
            if (!control)
                return false;
            control->changePlaySpeed();
            say("rate=" + std::to_string(engine->playbackRate()));
            return true;
        case SDLK_q:
            host->requestStop();
            return true;
        default:
            return false;
        }
    });
    // Closing the full-screen player (back, Esc, the error alert) ends the program.
    std::function<void()> watchClose = [&] {
        if (controller && !root->presentedViewController())
            host->requestStop();
        else
            RunLoop::main().postAfter(std::chrono::milliseconds(200), watchClose);
    };
    RunLoop::main().postAfter(std::chrono::milliseconds(200), watchClose);
    host->run(o.seconds);
    // What the window showed, for benchmarks: frames put on screen, new pictures among them,
    // pictures the engine made due, and where playback got to.
    say("window renderer=" + windowHost->rendererName() +
        " frames=" + std::to_string(windowHost->framesPresented()) +
        " pictures=" + std::to_string(windowHost->videoPicturesPresented()) + " shown=" +
        std::to_string(engine->framesShown()) + " at=" + std::to_string(engine->currentPlaybackTime()));
    // Leaving saves the resume position, as closing the player does.
    if (controller && root->presentedViewController())
        root->dismissViewController(false);
    if (playerView)
        playerView->stop();
    engine->shutdown();
    std::fflush(stdout);
    std::_Exit(finishReason == media::FinishReasonPlaybackError ? 1 : 0);
}
