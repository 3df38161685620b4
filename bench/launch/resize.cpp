// bench-resize: a window playing a lesson, resized as a user drags its corner: the time
// from the new size to the first frame shown at that size (goal <= 50 ms on this
// machine's software path), against the time the same window takes to show a frame of
// all its views and the picture at an unchanged size (the reference), as a ratio.
// Medians of 24 resizes between landscape desktop sizes, on a screenless X server.
//
//   bench-resize

#include "bench/BenchTable.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/media/RenderView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

SDL_Window* theWindow() {
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 1000 && !window; ++id)
        window = SDL_GetWindowFromID(id);
    return window;
}

} // namespace

int main() {
    testing_support::TempDir dir;
    const std::string video = dir.file("lesson.mp4");
    if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=30 -f lavfi -i "
                     "sine=duration=30 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" +
                     video + "'")
                        .c_str()) != 0) {
        std::fprintf(stderr, "bench-resize: cannot make the test file (is ffmpeg installed?)\n");
        return 1;
    }
    testing_support::VirtualDisplay display(1600, 1000);
    if (!display.ok()) {
        std::fprintf(stderr, "bench-resize: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("QV_LOG", "error", 1);

    ui::WindowHost host("bench-resize", ui::Size{1280, 800});
    if (!host.isOpen()) {
        std::fprintf(stderr, "bench-resize: no window: %s\n", host.error().c_str());
        return 1;
    }
    host.setVideoPainter(media::RenderView::sdlPainter());
    auto window = ui::Window::create(ui::Screen::mainScreen().bounds());
    auto root = ui::ViewController::create();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    auto engine = media::PlaybackEngine::create(video, media::PlaybackOptions::defaultOptions());
    engine->view()->setFrame(root->view()->bounds());
    engine->view()->setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    root->view()->addSubview(engine->view());
    engine->setShouldAutoplay(true);
    engine->prepareToPlay();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    host.runUntil([&] { return host.videoPicturesPresented() > 10 || Clock::now() > deadline; });
    if (host.videoPicturesPresented() <= 10) {
        std::fprintf(stderr, "bench-resize: the lesson did not play\n");
        return 1;
    }

    // Until a frame is shown after `since` at `size` (the screen's size, which the window's
    // own size event sets).
    auto timeToFrame = [&](ui::Size size) {
        const auto start = Clock::now();
        const long before = host.framesPresented();
        const auto limit = start + std::chrono::seconds(5);
        host.runUntil([&] {
            return (host.framesPresented() > before && ui::Screen::mainScreen().bounds().size == size) ||
                   Clock::now() > limit;
        });
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const ui::Size sizes[] = {{1100, 700}, {1280, 800}, {960, 600}, {1400, 860}};
    std::vector<double> resized, repainted;
    SDL_Window* sdl = theWindow();
    for (int i = 0; i < 24; ++i) {
        const ui::Size size = sizes[i % 4];
        SDL_SetWindowSize(sdl, int(size.width), int(size.height));
        resized.push_back(timeToFrame(size));
        ui::markScreenDirty();
        foundation::RunLoop::main().post([] {});
        repainted.push_back(timeToFrame(size));
    }
    engine->shutdown();
    const double ours = median(resized), reference = median(repainted);
    std::printf("renderer: %s\n", host.rendererName().c_str());
    std::printf(
        "resize of a playing window to its first frame at the new size: %.1f ms (goal <= 50 ms: %s)\n", ours,
        ours <= 50 ? "met" : "missed");
    std::printf("reference: a frame of every view and the picture at an unchanged size: %.1f ms\n",
                reference);
    std::printf("ratio resize / unchanged repaint: %.2f\n", reference > 0 ? ours / reference : 0.0);
    bench::tableRow("resize of a playing window to its first frame", bench::figure(ours, "ms", 1),
                    bench::figure(reference, "ms (unchanged repaint)", 1),
                    reference > 0 ? ours / reference : NAN, "<= 50 ms", bench::verdict(ours <= 50));
    return 0;
}
