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

namespace ui {

namespace {

std::atomic<bool> g_terminateRequested{false};
Uint32 g_wakeEvent = 0;

void onTerminateSignal(int) {
    g_terminateRequested = true;
}

} // namespace

struct WindowHost::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int textureW = 0, textureH = 0;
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
    m_impl->renderer = SDL_CreateRenderer(m_impl->window, -1, SDL_RENDERER_ACCELERATED);
    if (!m_impl->renderer)
        m_impl->renderer = SDL_CreateRenderer(m_impl->window, -1, SDL_RENDERER_SOFTWARE);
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
    present();
    takeScreenDirty();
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
        if (takeScreenDirty())
            present();
    }
}

void WindowHost::present() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_impl->renderer, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    if (!m_impl->texture || w != m_impl->textureW || h != m_impl->textureH) {
        if (m_impl->texture)
            SDL_DestroyTexture(m_impl->texture);
        m_impl->texture =
            SDL_CreateTexture(m_impl->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        SDL_SetTextureBlendMode(m_impl->texture, SDL_BLENDMODE_BLEND);
        m_impl->textureW = w;
        m_impl->textureH = h;
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(m_impl->texture, nullptr, &pixels, &pitch) != 0)
        return;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                                   CAIRO_FORMAT_ARGB32, w, h, pitch);
    cairo_t* cr = cairo_create(surface);
    Rect screen = Screen::mainScreen().bounds();
    cairo_scale(cr, w / std::max(1.0, screen.width()), h / std::max(1.0, screen.height()));
    auto holes = Renderer::renderScreen(cr, screen.size, Renderer::VideoMode::Hole);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    SDL_UnlockTexture(m_impl->texture);

    SDL_SetRenderDrawColor(m_impl->renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_impl->renderer);
    if (m_videoPainter) {
        for (auto& hole : holes)
            m_videoPainter(m_impl->renderer, *hole.view, hole.screenRect);
    }
    SDL_RenderCopy(m_impl->renderer, m_impl->texture, nullptr, nullptr);
    SDL_RenderPresent(m_impl->renderer);
}

bool WindowHost::writeScreenshot(const std::string& path) {
    // The off-screen renderer paints the same tree, video pictures included.
    return HeadlessHost::writeScreenPNG(path);
}

} // namespace ui
