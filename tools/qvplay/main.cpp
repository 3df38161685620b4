// qvplay: a small player on the playback engine, for checking a file or an address.
//
//   qvplay ADDRESS                       a window: space pauses, left/right seek 5 s,
//                                        [ and ] change the speed, s saves a snapshot,
//                                        q quits
//   qvplay --headless --seconds N [--png-at T FILE.png] [--rate R] ADDRESS
//                                        plays off-screen for N seconds (or to the end) and
//                                        writes the picture shown at playback time T
//
// Prints the engine's notifications as lines. Exit status 1 on a playback error, 2 on
// bad arguments.

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;

namespace {

int usage() {
    std::fprintf(stderr, "usage: qvplay ADDRESS\n"
                         "       qvplay --headless --seconds N [--png-at T FILE.png] [--rate R] ADDRESS\n");
    return 2;
}

const float kRates[] = {0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f, 3.0f};

} // namespace

int main(int argc, char** argv) {
    bool headless = false;
    double seconds = 0, pngAt = -1, rate = 1;
    std::string png, address;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--headless")
            headless = true;
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (a == "--png-at" && i + 2 < argc) {
            pngAt = std::atof(argv[++i]);
            png = argv[++i];
        } else if (a == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (address.empty() && !a.empty() && a[0] != '-')
            address = a;
        else
            return usage();
    }
    if (address.empty() || (headless && seconds <= 0))
        return usage();

    media::PlaybackEngine::setLogReport(false);
    media::PlaybackEngine::setLogLevel(8);
    media::PlaybackEngine::checkIfFFmpegVersionMatch(true);

    const ui::Size size{854, 480};
    std::unique_ptr<ui::WindowHost> windowHost;
    std::unique_ptr<ui::HeadlessHost> offscreen;
    if (headless) {
        offscreen = std::make_unique<ui::HeadlessHost>(size);
    } else {
        windowHost = std::make_unique<ui::WindowHost>("qvplay · " + address, size);
        if (!windowHost->isOpen()) {
            std::fprintf(stderr, "qvplay: no window (%s); use --headless\n", windowHost->error().c_str());
            return 1;
        }
        windowHost->setVideoPainter(media::RenderView::sdlPainter());
    }

    auto engine = media::PlaybackEngine::create(address, media::PlaybackOptions::defaultOptions());
    engine->setScalingMode(1);
    engine->setShouldAutoplay(true);
    engine->setPlaybackRate(static_cast<float>(rate));
    auto root = ui::ViewController::create();
    auto window = ui::Window::create(ui::Screen::mainScreen().bounds());
    root->view()->setBackgroundColor(ui::Color::black());
    auto view = engine->view();
    view->setFrame(root->view()->bounds());
    view->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    root->view()->addSubview(view);
    window->setRootViewController(root);
    window->makeKeyAndVisible();

    int finishReason = -1;
    auto& center = NotificationCenter::defaultCenter();
    foundation::Value sender(engine);
    auto say = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
    center.addObserver(
        media::kPlaybackIsPreparedToPlayDidChangeNotification, sender,
        [&](const Notification&) { say("prepared duration=" + std::to_string(engine->duration())); });
    center.addObserver(media::kPlaybackStateDidChangeNotification, sender, [&](const Notification&) {
        say("state=" + std::to_string(engine->playbackState()) +
            " at=" + std::to_string(engine->currentPlaybackTime()));
    });
    center.addObserver(media::kPlaybackLoadStateDidChangeNotification, sender,
                       [&](const Notification&) { say("load=" + std::to_string(engine->loadState())); });
    center.addObserver(media::kPlaybackDidFinishNotification, sender, [&](const Notification& n) {
        finishReason = n.userInfo.at(media::kPlaybackDidFinishReasonUserInfoKey).intValue();
        say("finished reason=" + std::to_string(finishReason));
        if (windowHost && finishReason == media::FinishReasonPlaybackError)
            windowHost->requestStop();
    });
    engine->prepareToPlay();

    if (headless) {
        bool written = png.empty();
        RunLoop::main().runUntil(
            [&] {
                if (!written && engine->currentPlaybackTime() >= pngAt &&
                    engine->view()->slot()->hasPicture()) {
                    written = offscreen->writePNG(png);
                    say(std::string(written ? "wrote " : "cannot write ") + png + " at " +
                        std::to_string(engine->currentPlaybackTime()));
                }
                return finishReason >= 0;
            },
            std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        if (!written && finishReason != media::FinishReasonPlaybackError && offscreen->writePNG(png))
            say("wrote " + png + " at the end");
        engine->shutdown();
        std::fflush(stdout);
        std::_Exit(finishReason == media::FinishReasonPlaybackError ? 1 : 0);
    }

    int rateIndex = 2;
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
            rateIndex = std::clamp(rateIndex + (key == SDLK_LEFTBRACKET ? -1 : 1), 0, 6);
            engine->setPlaybackRate(kRates[rateIndex]);
            say("rate=" + std::to_string(kRates[rateIndex]));
            return true;
        case SDLK_s: {
            auto image = engine->thumbnailImageAtCurrentTime();
            std::string name = "qvplay-snapshot-" +
                               std::to_string(static_cast<long>(engine->currentPlaybackTime() * 1000)) +
                               ".png";
            say(image && image->writePNG(name) ? "snapshot " + name : std::string("no picture to save"));
            return true;
        }
        case SDLK_q:
            windowHost->requestStop();
            return true;
        default:
            return false;
        }
    });
    windowHost->run(seconds);
    engine->shutdown();
    std::fflush(stdout);
    std::_Exit(finishReason == media::FinishReasonPlaybackError ? 1 : 0);
}
