#include "platform/ui/WindowHost.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ui {

namespace {

std::atomic<bool> g_terminateRequested{false};
Uint32 g_wakeEvent = 0;

void onTerminateSignal(int) {
    g_terminateRequested = true;
}

// Whether a GL driver here would run on a GPU: a kernel graphics device to draw with.
// Without one, Mesa rasterises GL on the CPU, which costs more than SDL's own software
// renderer and maps a large compiler into the process.
bool hardwareGraphicsLikely() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return std::filesystem::exists("/dev/nvidiactl", ec);
}

// A stretch of the views' painting that is drawn over the video: opaque (copied) or partly
// transparent (blended). Wholly transparent stretches, most of a playing video, are skipped.
struct PaintedRun {
    SDL_Rect rect;
    bool opaque;
};

// Splits cairo's premultiplied ARGB painting into runs of tiles along each band of rows,
// and turns its partly transparent pixels to SDL's straight alpha on the way, so that
// translucent views blend over the video as they do off-screen.
std::vector<PaintedRun> paintedRuns(std::uint8_t* pixels, int pitch, int w, int h) {
    constexpr int kTile = 32;
    enum Kind { Clear, Opaque, Partial };
    std::vector<PaintedRun> runs;
    for (int y0 = 0; y0 < h; y0 += kTile) {
        const int y1 = std::min(h, y0 + kTile);
        int runStart = -1;
        Kind runKind = Clear;
        auto close = [&](int x) {
            if (runStart >= 0 && runKind != Clear)
                runs.push_back({{runStart, y0, x - runStart, y1 - y0}, runKind == Opaque});
            runStart = -1;
        };
        for (int x0 = 0; x0 < w; x0 += kTile) {
            const int x1 = std::min(w, x0 + kTile);
            bool anyPainted = false, allOpaque = true;
            for (int y = y0; y < y1; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * pitch);
                for (int x = x0; x < x1; ++x) {
                    const std::uint32_t pixel = row[x];
                    const std::uint32_t alpha = pixel >> 24;
                    anyPainted |= alpha != 0;
                    allOpaque &= alpha == 0xff;
                    if (alpha != 0 && alpha != 0xff) {
                        auto straight = [alpha](std::uint32_t c) {
                            return std::min(255u, (c * 255 + alpha / 2) / alpha);
                        };
                        row[x] = (alpha << 24) | (straight((pixel >> 16) & 0xff) << 16) |
                                 (straight((pixel >> 8) & 0xff) << 8) | straight(pixel & 0xff);
                    }
                }
            }
            const Kind kind = !anyPainted ? Clear : allOpaque ? Opaque : Partial;
            if (runStart < 0 || kind != runKind) {
                close(x0);
                runStart = x0;
                runKind = kind;
            }
        }
        close(w);
    }
    return runs;
}

SDL_Renderer* createRenderer(SDL_Window* window) {
    // A driver named by the user (SDL_RENDER_DRIVER) is taken as it stands.
    if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER) && !hardwareGraphicsLikely()) {
        // SDL would otherwise back the software renderer's window surface with a GL texture.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE))
            return renderer;
    }
    if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED))
        return renderer;
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

} // namespace

struct WindowHost::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // The views' last painting (transparent where video shows through) and its holes; the
    // holes' views stay valid while it does, since any change to the views marks the
    // screen dirty and so repaints it before the next use.
    SDL_Texture* texture = nullptr;
    int textureW = 0, textureH = 0;
    bool painted = false;
    std::vector<VideoHole> holes;
    std::vector<PaintedRun> runs;
    bool mouseDown = false;
    bool closed = false;

    ~Impl() {
        if (texture)
            SDL_DestroyTexture(texture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

WindowHost::WindowHost(const std::string& title, Size size)
    : m_impl(std::make_unique<Impl>()) {
    foundation::RunLoop::assertOnMainThread("WindowHost");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        m_error = SDL_GetError();
        return;
    }
    m_impl->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      static_cast<int>(size.width), static_cast<int>(size.height),
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
    if (!m_impl->window) {
        m_error = SDL_GetError();
        return;
    }
    m_impl->renderer = createRenderer(m_impl->window);
    if (!m_impl->renderer) {
        m_error = SDL_GetError();
        return;
    }
    if (!g_wakeEvent)
        g_wakeEvent = SDL_RegisterEvents(1);
    foundation::RunLoop::main().setWakeUpHandler([] {
        SDL_Event e{};
        e.type = g_wakeEvent;
        SDL_PushEvent(&e);
    });
    Application::shared().screenResized(size);
    // When the application turns the interface, the window turns with it.
    SDL_Window* window = m_impl->window;
    Screen::mainScreen().setSizeObserver([window](Size s) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w != static_cast<int>(s.width) || h != static_cast<int>(s.height))
            SDL_SetWindowSize(window, static_cast<int>(s.width), static_cast<int>(s.height));
    });
    std::signal(SIGTERM, onTerminateSignal);
    std::signal(SIGINT, onTerminateSignal);
}

WindowHost::~WindowHost() {
    foundation::RunLoop::main().setWakeUpHandler(nullptr);
    Screen::mainScreen().setSizeObserver(nullptr);
}

bool WindowHost::isOpen() const {
    return m_error.empty() && m_impl->window && !m_impl->closed;
}

void WindowHost::run(double seconds) {
    if (!isOpen())
        return;
    loop(seconds, nullptr);
    Application::shared().terminate();
}

bool WindowHost::runUntil(const std::function<bool()>& done) {
    if (!isOpen())
        return done();
    return loop(0, done) == End::Done;
}

void WindowHost::presentNow() {
    if (!isOpen())
        return;
    takeScreenDirty();
    takeVideoDirty();
    present(true);
}

std::string WindowHost::rendererName() const {
    SDL_RendererInfo info{};
    if (!m_impl->renderer || SDL_GetRendererInfo(m_impl->renderer, &info) != 0 || !info.name)
        return {};
    return info.name;
}

WindowHost::End WindowHost::loop(double seconds, const std::function<bool()>& done) {
    auto& loop = foundation::RunLoop::main();
    auto& app = Application::shared();
    const auto start = std::chrono::steady_clock::now();
    markScreenDirty();
    for (;;) {
        if (m_impl->closed)
            return End::Closed;
        if (g_terminateRequested.exchange(false))
            return End::Signalled;
        if (m_stopRequested.exchange(false))
            return End::Stopped;
        if (seconds > 0 && std::chrono::steady_clock::now() - start >= foundation::seconds(seconds))
            return End::TimeUp;
        if (done && done())
            return End::Done;

        // Sleep in SDL's event wait until an event, a post, or the next timer.
        int waitMs = 100;
        if (loop.hasPostedTasks())
            waitMs = 0;
        else if (auto due = loop.nextDueTime()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - loop.now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, 100));
        }
        SDL_Event e;
        bool have = SDL_WaitEventTimeout(&e, waitMs) != 0;
        while (have) {
            switch (e.type) {
            case SDL_QUIT:
                m_impl->closed = true;
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                    app.screenResized(
                        {static_cast<double>(e.window.data1), static_cast<double>(e.window.data2)});
                // A window put away is an application in the background.
                if (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED)
                    app.enterBackground();
                markScreenDirty();
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_LEFT) {
                    m_impl->mouseDown = true;
                    app.sendTouch(TouchPhase::Began, {double(e.button.x), double(e.button.y)});
                }
                break;
            case SDL_MOUSEMOTION:
                if (m_impl->mouseDown)
                    app.sendTouch(TouchPhase::Moved, {double(e.motion.x), double(e.motion.y)});
                break;
            case SDL_MOUSEBUTTONUP:
                if (e.button.button == SDL_BUTTON_LEFT && m_impl->mouseDown) {
                    m_impl->mouseDown = false;
                    app.sendTouch(TouchPhase::Ended, {double(e.button.x), double(e.button.y)});
                }
                break;
            case SDL_KEYDOWN:
                if (m_keyHandler && m_keyHandler(e.key.keysym.sym))
                    break;
                switch (e.key.keysym.sym) {
                case SDLK_l:
                    Device::currentDevice().setOrientation(3);
                    break;
                case SDLK_r:
                    Device::currentDevice().setOrientation(4);
                    break;
                case SDLK_p:
                    Device::currentDevice().setOrientation(1);
                    break;
                case SDLK_ESCAPE:
                    if (Window* key = app.keyWindow()) {
                        ViewController* top = key->topMostController();
                        if (top && top->presentingViewController())
                            top->dismissViewController(true);
                    }
                    break;
                default:
                    break;
                }
                break;
            default:
                break; // wake-ups only end the wait
            }
            have = SDL_PollEvent(&e) != 0;
        }
        loop.runOnce(foundation::Duration::zero());
        const bool viewsChanged = takeScreenDirty();
        const bool videoChanged = takeVideoDirty();
        if (viewsChanged || (videoChanged && !m_impl->holes.empty()))
            present(viewsChanged);
    }
}

void WindowHost::present(bool viewsChanged) {
    const int composed = compose(viewsChanged);
    if (composed < 0)
        return;
    SDL_RenderPresent(m_impl->renderer);
    ++m_framesPresented;
    if (composed > 0)
        ++m_videoPicturesPresented;
}

std::shared_ptr<Image> WindowHost::captureWindow() {
    if (!isOpen())
        return nullptr;
    // The frame composed is read back before it is shown: what is on screen afterwards.
    const bool viewsChanged = takeScreenDirty();
    takeVideoDirty();
    if (compose(viewsChanged) < 0)
        return nullptr;
    std::vector<std::uint8_t> pixels(std::size_t(m_impl->textureW) * m_impl->textureH * 4);
    const int stride = m_impl->textureW * 4;
    const bool read =
        SDL_RenderReadPixels(m_impl->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), stride) == 0;
    SDL_RenderPresent(m_impl->renderer);
    ++m_framesPresented;
    if (!read)
        return nullptr;
    return Image::fromARGB(m_impl->textureW, m_impl->textureH, pixels.data(), stride);
}

int WindowHost::compose(bool viewsChanged) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_impl->renderer, &w, &h);
    if (w <= 0 || h <= 0)
        return -1;
    if (!m_impl->texture || w != m_impl->textureW || h != m_impl->textureH) {
        if (m_impl->texture)
            SDL_DestroyTexture(m_impl->texture);
        m_impl->texture =
            SDL_CreateTexture(m_impl->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        m_impl->textureW = w;
        m_impl->textureH = h;
        m_impl->painted = false;
    }
    if (viewsChanged || !m_impl->painted) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(m_impl->texture, nullptr, &pixels, &pitch) != 0)
            return -1;
        cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                                       CAIRO_FORMAT_ARGB32, w, h, pitch);
        cairo_t* cr = cairo_create(surface);
        Rect screen = Screen::mainScreen().bounds();
        cairo_scale(cr, w / std::max(1.0, screen.width()), h / std::max(1.0, screen.height()));
        m_impl->holes = Renderer::renderScreen(cr, screen.size, Renderer::VideoMode::Hole);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
        m_impl->runs = paintedRuns(static_cast<std::uint8_t*>(pixels), pitch, w, h);
        cairo_surface_destroy(surface);
        SDL_UnlockTexture(m_impl->texture);
        m_impl->painted = true;
    }

    SDL_SetRenderDrawColor(m_impl->renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_impl->renderer);
    bool newPicture = false;
    if (m_videoPainter) {
        for (auto& hole : m_impl->holes)
            newPicture = m_videoPainter(m_impl->renderer, *hole.view, hole.screenRect) || newPicture;
    }
    for (const auto& run : m_impl->runs) {
        SDL_SetTextureBlendMode(m_impl->texture, run.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_RenderCopy(m_impl->renderer, m_impl->texture, &run.rect, &run.rect);
    }
    return newPicture ? 1 : 0;
}

bool WindowHost::writeScreenshot(const std::string& path) {
    // The off-screen renderer paints the same tree, video pictures included.
    return HeadlessHost::writeScreenPNG(path);
}

} // namespace ui
