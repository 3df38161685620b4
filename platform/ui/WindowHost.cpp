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
#include "platform/ui/internal/PaintedRuns.h"
#include "platform/ui/internal/X11EventWait.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ui {

namespace {

Uint32 g_wakeEvent = 0;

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

// Whether the window's own pixels are 32-bit with the colour bytes where cairo's ARGB32 has
// them, so that the views' painting and RGB32 pictures go into them as they are.
bool drawableDirectly(const SDL_Surface* surface) {
    return surface && surface->pixels &&
           (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
            surface->format->format == SDL_PIXELFORMAT_ARGB8888);
}

// Without a GPU the window's own pixels are drawn into (null); else an SDL renderer.
SDL_Renderer* createRenderer(SDL_Window* window) {
    // A driver named by the user (SDL_RENDER_DRIVER) is taken as it stands.
    if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER) && !hardwareGraphicsLikely()) {
        // SDL would otherwise back the window's pixels with a GL texture.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (drawableDirectly(SDL_GetWindowSurface(window)))
            return nullptr;
        if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE))
            return renderer;
    }
    if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED))
        return renderer;
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

} // namespace

WindowHost::PixelRect WindowHost::PixelRect::of(const Rect& r, double scale) {
    return {int(std::lround(r.x() * scale)), int(std::lround(r.y() * scale)),
            int(std::lround(r.width() * scale)), int(std::lround(r.height() * scale))};
}

struct WindowHost::Impl {
    SDL_Window* window = nullptr;
    // Null when drawing into the window's own pixels.
    SDL_Renderer* renderer = nullptr;
    // The views' last painting (transparent where video shows through) and its holes; the
    // holes' views stay valid while it does, since any change to the views marks the
    // screen dirty and so repaints it before the next use. Through a renderer the painting
    // is a texture; into the window's pixels it is kept here.
    SDL_Texture* texture = nullptr;
    std::vector<std::uint32_t> painting;
    int paintedW = 0, paintedH = 0;
    bool painted = false;
    std::vector<VideoHole> holes;
    std::vector<internal::PaintedRun> runs;
    // Into the window's pixels: the surface last drawn (SDL's), and what the last frame
    // changed in it (all of it, or the pictures' rectangles).
    SDL_Surface* surface = nullptr;
    bool wholeChanged = false;
    std::vector<SDL_Rect> changed;
    // The loop's sleep on X11 (else SDL's); shared with the run loop's wake-up handler,
    // which other threads call.
    std::shared_ptr<internal::X11EventWait> eventWait;
    std::chrono::steady_clock::time_point lastPump;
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

    // Paints the views into `pixels` (premultiplied ARGB32, `w` x `h`) and finds their holes
    // and runs.
    void paintViews(std::uint8_t* pixels, int pitch, int w, int h, internal::Alpha alpha) {
        cairo_surface_t* target =
            cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, pitch);
        cairo_t* cr = cairo_create(target);
        const Rect screen = Screen::mainScreen().bounds();
        cairo_scale(cr, w / std::max(1.0, screen.width()), h / std::max(1.0, screen.height()));
        holes = Renderer::renderScreen(cr, screen.size, Renderer::VideoMode::Hole);
        cairo_destroy(cr);
        cairo_surface_flush(target);
        cairo_surface_destroy(target);
        runs = internal::paintedRuns(pixels, pitch, w, h, alpha);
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
    if (!m_impl->renderer && !drawableDirectly(SDL_GetWindowSurface(m_impl->window))) {
        m_error = SDL_GetError();
        return;
    }
    m_impl->eventWait = internal::X11EventWait::forWindow(m_impl->window);
    if (auto wait = m_impl->eventWait) {
        foundation::RunLoop::main().setWakeUpHandler([wait] { wait->wake(); });
    } else {
        if (!g_wakeEvent)
            g_wakeEvent = SDL_RegisterEvents(1);
        foundation::RunLoop::main().setWakeUpHandler([] {
            SDL_Event e{};
            e.type = g_wakeEvent;
            SDL_PushEvent(&e);
        });
    }
    Application::shared().screenResized(size);
    // When the application turns the interface, the window turns with it.
    SDL_Window* window = m_impl->window;
    Screen::mainScreen().setSizeObserver([window](Size s) {
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w != static_cast<int>(s.width) || h != static_cast<int>(s.height))
            SDL_SetWindowSize(window, static_cast<int>(s.width), static_cast<int>(s.height));
    });
    catchEndSignals();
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

void WindowHost::present() {
    if (!isOpen())
        return;
    takeScreenDirty();
    takeVideoDirty();
    presentFrame(true);
}

std::string WindowHost::rendererName() const {
    if (!m_impl->renderer)
        return m_impl->window ? "surface" : "";
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(m_impl->renderer, &info) != 0 || !info.name)
        return {};
    return info.name;
}

WindowHost::End WindowHost::loop(double seconds, const std::function<bool()>& done) {
    auto& loop = foundation::RunLoop::main();
    const auto start = std::chrono::steady_clock::now();
    // The first frame is drawn whole; later runs go on from what the window shows.
    if (!m_impl->painted)
        markScreenDirty();
    for (;;) {
        if (m_impl->closed)
            return End::Closed;
        if (takeEndSignal())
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
        for (bool have = waitForEvent(e, waitMs); have; have = nextEvent(e))
            handleEvent(e);
        loop.runOnce(foundation::Duration::zero());
        const bool viewsChanged = takeScreenDirty();
        const bool videoChanged = takeVideoDirty();
        if (viewsChanged || (videoChanged && !m_impl->holes.empty()))
            presentFrame(viewsChanged);
    }
}

void WindowHost::handleEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_QUIT:
        m_impl->closed = true;
        break;
    case SDL_WINDOWEVENT:
        handleWindowEvent(e);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONUP:
        handlePointer(e);
        break;
    case SDL_KEYDOWN:
        handleKey(e);
        break;
    default:
        break; // wake-ups only end the wait
    }
}

void WindowHost::handleWindowEvent(const SDL_Event& e) {
    auto& app = Application::shared();
    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        app.screenResized({static_cast<double>(e.window.data1), static_cast<double>(e.window.data2)});
    // A window put away is an application in the background.
    if (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED)
        app.enterBackground();
    // The pointer coming and going and the focus changing show nothing new.
    if (e.window.event != SDL_WINDOWEVENT_ENTER && e.window.event != SDL_WINDOWEVENT_LEAVE &&
        e.window.event != SDL_WINDOWEVENT_FOCUS_GAINED && e.window.event != SDL_WINDOWEVENT_FOCUS_LOST &&
        e.window.event != SDL_WINDOWEVENT_TAKE_FOCUS)
        markScreenDirty();
}

// The left button is a finger: pressed, dragged and lifted.
void WindowHost::handlePointer(const SDL_Event& e) {
    auto& app = Application::shared();
    switch (e.type) {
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
    default:
        break;
    }
}

void WindowHost::handleKey(const SDL_Event& e) {
    if (m_keyHandler && m_keyHandler(e.key.keysym.sym))
        return;
    switch (e.key.keysym.sym) {
    case SDLK_l:
        Device::currentDevice().setOrientation(DeviceOrientationLandscapeLeft);
        break;
    case SDLK_r:
        Device::currentDevice().setOrientation(DeviceOrientationLandscapeRight);
        break;
    case SDLK_p:
        Device::currentDevice().setOrientation(DeviceOrientationPortrait);
        break;
    case SDLK_ESCAPE:
        if (Window* key = Application::shared().keyWindow()) {
            ViewController* top = key->topMostController();
            if (top && top->presentingViewController())
                top->dismissViewController(true);
        }
        break;
    default:
        break;
    }
}

bool WindowHost::waitForEvent(SDL_Event& e, int waitMs) {
    if (!m_impl->eventWait)
        return SDL_WaitEventTimeout(&e, waitMs) != 0;
    if (!SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) {
        const bool xInput = m_impl->eventWait->wait(waitMs);
        // SDL also keeps the screen saver away while it pumps: at least once a second.
        const auto now = std::chrono::steady_clock::now();
        if (xInput || now - m_impl->lastPump >= std::chrono::seconds(1)) {
            SDL_PumpEvents();
            m_impl->lastPump = now;
        }
    }
    return nextEvent(e);
}

bool WindowHost::nextEvent(SDL_Event& e) {
    // With our own wait, SDL's queue holds what the last pump brought: pumping again for
    // every event would ask the X server each time.
    if (m_impl->eventWait)
        return SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
    return SDL_PollEvent(&e) != 0;
}

void WindowHost::presentFrame(bool viewsChanged) {
    const int composed = compose(viewsChanged);
    if (composed < 0 || !show())
        return;
    ++m_framesPresented;
    if (composed > 0)
        ++m_videoPicturesPresented;
}

bool WindowHost::show() {
    if (m_impl->renderer) {
        SDL_RenderPresent(m_impl->renderer);
        return true;
    }
    // Only what changed goes to the X server.
    if (m_impl->wholeChanged)
        return SDL_UpdateWindowSurface(m_impl->window) == 0;
    if (m_impl->changed.empty())
        return false;
    return SDL_UpdateWindowSurfaceRects(m_impl->window, m_impl->changed.data(),
                                        static_cast<int>(m_impl->changed.size())) == 0;
}

std::shared_ptr<Image> WindowHost::captureWindow() {
    if (!isOpen())
        return nullptr;
    // The frame composed is read back before it is shown: what is on screen afterwards.
    const bool viewsChanged = takeScreenDirty();
    takeVideoDirty();
    if (compose(viewsChanged) < 0)
        return nullptr;
    const int w = m_impl->paintedW, h = m_impl->paintedH;
    std::vector<std::uint32_t> pixels(std::size_t(w) * h);
    bool read = false;
    if (m_impl->renderer) {
        read = SDL_RenderReadPixels(m_impl->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                    w * 4) == 0;
    } else if (SDL_Surface* surface = m_impl->surface; surface && SDL_LockSurface(surface) == 0) {
        // The window's pixels carry no alpha: they are all opaque.
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(surface->pixels) + std::size_t(y) * surface->pitch);
            for (int x = 0; x < w; ++x)
                pixels[std::size_t(y) * w + x] = row[x] | 0xff000000u;
        }
        SDL_UnlockSurface(surface);
        read = true;
    }
    if (show())
        ++m_framesPresented;
    if (!read)
        return nullptr;
    return Image::fromARGB(w, h, reinterpret_cast<const std::uint8_t*>(pixels.data()), w * 4);
}

int WindowHost::compose(bool viewsChanged) {
    return m_impl->renderer ? composeThroughRenderer(viewsChanged) : composeIntoWindow(viewsChanged);
}

int WindowHost::composeThroughRenderer(bool viewsChanged) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_impl->renderer, &w, &h);
    if (w <= 0 || h <= 0)
        return -1;
    if (!m_impl->texture || w != m_impl->paintedW || h != m_impl->paintedH) {
        if (m_impl->texture)
            SDL_DestroyTexture(m_impl->texture);
        m_impl->texture =
            SDL_CreateTexture(m_impl->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        m_impl->paintedW = w;
        m_impl->paintedH = h;
        m_impl->painted = false;
    }
    if (viewsChanged || !m_impl->painted) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(m_impl->texture, nullptr, &pixels, &pitch) != 0)
            return -1;
        // SDL's renderer blends straight alpha.
        m_impl->paintViews(static_cast<std::uint8_t*>(pixels), pitch, w, h, internal::Alpha::Straight);
        SDL_UnlockTexture(m_impl->texture);
        m_impl->painted = true;
    }

    SDL_SetRenderDrawColor(m_impl->renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_impl->renderer);
    bool newPicture = false;
    if (m_videoPainter) {
        VideoTarget target;
        target.sdlRenderer = m_impl->renderer;
        target.width = w;
        target.height = h;
        target.scale = w / std::max(1.0, Screen::mainScreen().bounds().width());
        for (auto& hole : m_impl->holes)
            newPicture = m_videoPainter(target, *hole.view, hole.screenRect).newPicture || newPicture;
    }
    for (const auto& run : m_impl->runs) {
        const SDL_Rect r{run.rect.x, run.rect.y, run.rect.w, run.rect.h};
        SDL_SetTextureBlendMode(m_impl->texture, run.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_RenderCopy(m_impl->renderer, m_impl->texture, &r, &r);
    }
    return newPicture ? 1 : 0;
}

int WindowHost::composeIntoWindow(bool viewsChanged) {
    // SDL makes the window's pixels again after a resize.
    SDL_Surface* surface = SDL_GetWindowSurface(m_impl->window);
    if (!drawableDirectly(surface) || surface->w <= 0 || surface->h <= 0)
        return -1;
    const int w = surface->w, h = surface->h;
    if (surface != m_impl->surface || w != m_impl->paintedW || h != m_impl->paintedH) {
        m_impl->surface = surface;
        m_impl->painting.assign(std::size_t(w) * h, 0);
        m_impl->paintedW = w;
        m_impl->paintedH = h;
        m_impl->painted = false;
    }
    auto* painting = reinterpret_cast<std::uint8_t*>(m_impl->painting.data());
    const int paintingPitch = w * 4;
    // A frame that paints the views again is drawn whole; a new picture alone is drawn in
    // its place, with the views' painting put over it again there only.
    const bool whole = viewsChanged || !m_impl->painted;
    if (whole) {
        m_impl->paintViews(painting, paintingPitch, w, h, internal::Alpha::Premultiplied);
        m_impl->painted = true;
    }
    if (SDL_LockSurface(surface) != 0)
        return -1;
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    if (whole)
        for (int y = 0; y < h; ++y)
            std::memset(pixels + std::size_t(y) * surface->pitch, 0, std::size_t(w) * 4);
    m_impl->wholeChanged = whole;
    m_impl->changed.clear();
    bool newPicture = false;
    if (m_videoPainter) {
        VideoTarget target;
        target.pixels = pixels;
        target.pitch = surface->pitch;
        target.width = w;
        target.height = h;
        target.scale = w / std::max(1.0, Screen::mainScreen().bounds().width());
        // Holes come in z-order: a view over a picture just written is written again, so
        // that the lower picture does not show through it.
        std::vector<PixelRect> written;
        for (auto& hole : m_impl->holes) {
            const PixelRect place =
                internal::intersection(PixelRect::of(hole.screenRect, target.scale), {0, 0, w, h});
            target.repaint = whole || std::any_of(written.begin(), written.end(), [&](const PixelRect& done) {
                                 return internal::intersection(done, place).w > 0;
                             });
            const VideoPainted painted = m_videoPainter(target, *hole.view, hole.screenRect);
            newPicture = newPicture || painted.newPicture;
            const PixelRect wrote = internal::intersection(painted.wrote, {0, 0, w, h});
            if (whole || wrote.w <= 0)
                continue;
            written.push_back(wrote);
            internal::putRuns(m_impl->runs, painting, paintingPitch, pixels, surface->pitch, wrote);
            m_impl->changed.push_back({wrote.x, wrote.y, wrote.w, wrote.h});
        }
    }
    if (whole)
        internal::putRuns(m_impl->runs, painting, paintingPitch, pixels, surface->pitch, {0, 0, w, h});
    SDL_UnlockSurface(surface);
    return newPicture ? 1 : 0;
}

bool WindowHost::writeScreenshot(const std::string& path) {
    // The off-screen renderer paints the same tree, video pictures included.
    return HeadlessHost::writeScreenPNG(path);
}

} // namespace ui
