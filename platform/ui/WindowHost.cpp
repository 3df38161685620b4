#include "platform/ui/WindowHost.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Device.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/Image.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/internal/WindowCompositor.h"
#include "platform/ui/internal/WindowGeometry.h"
#include "platform/ui/internal/X11EventWait.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace ui {

namespace {

Uint32 g_wakeEvent = 0;

// The window's pixels as the application's points (the screen's scale).
Size toPoints(Size pixels) {
    const double scale = Screen::mainScreen().scale();
    return {pixels.width / scale, pixels.height / scale};
}

Point toPoints(int x, int y) {
    const double scale = Screen::mainScreen().scale();
    return {x / scale, y / scale};
}

// The name of a pressed key (see KeyPress), empty for keys nothing answers. Punctuation
// typed with shift is named as typed on a US layout ("<", ">", "?").
KeyPress keyPressOf(SDL_Keycode sym, Uint16 mod) {
    KeyPress key;
    key.alt = mod & KMOD_ALT;
    key.ctrl = mod & KMOD_CTRL;
    key.shift = mod & KMOD_SHIFT;
    switch (sym) {
    case SDLK_SPACE:
        key.name = "space";
        return key;
    case SDLK_LEFT:
        key.name = "left";
        return key;
    case SDLK_RIGHT:
        key.name = "right";
        return key;
    case SDLK_UP:
        key.name = "up";
        return key;
    case SDLK_DOWN:
        key.name = "down";
        return key;
    case SDLK_ESCAPE:
        key.name = "escape";
        return key;
    case SDLK_BACKSPACE:
        key.name = "backspace";
        return key;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        key.name = "enter";
        return key;
    case SDLK_TAB:
        key.name = "tab";
        return key;
    case SDLK_PAGEUP:
        key.name = "pageup";
        return key;
    case SDLK_PAGEDOWN:
        key.name = "pagedown";
        return key;
    case SDLK_DELETE:
        key.name = "delete";
        return key;
    case SDLK_HOME:
        key.name = "home";
        return key;
    case SDLK_END:
        key.name = "end";
        return key;
    case SDLK_COMMA:
        key.name = key.shift ? "<" : ",";
        return key;
    case SDLK_PERIOD:
        key.name = key.shift ? ">" : ".";
        return key;
    case SDLK_SLASH:
        key.name = key.shift ? "?" : "/";
        return key;
    case SDLK_LESS:
        key.name = "<";
        return key;
    case SDLK_GREATER:
        key.name = ">";
        return key;
    case SDLK_QUESTION:
        key.name = "?";
        return key;
    case SDLK_LEFTBRACKET:
        key.name = "[";
        return key;
    case SDLK_RIGHTBRACKET:
        key.name = "]";
        return key;
    default:
        break;
    }
    if ((sym >= SDLK_a && sym <= SDLK_z) || (sym >= SDLK_0 && sym <= SDLK_9))
        key.name = std::string(1, static_cast<char>(sym));
    return key;
}

} // namespace

WindowHost::PixelRect WindowHost::PixelRect::of(const Rect& r, double scale) {
    return {int(std::lround(r.x() * scale)), int(std::lround(r.y() * scale)),
            int(std::lround(r.width() * scale)), int(std::lround(r.height() * scale))};
}

struct WindowHost::Impl {
    SDL_Window* window = nullptr;
    std::unique_ptr<internal::WindowCompositor> compositor; // goes before the window
    std::unique_ptr<internal::WindowGeometry> geometry;
    // The loop's sleep on X11 (else SDL's); shared with the run loop's wake-up handler,
    // which other threads call.
    std::shared_ptr<internal::X11EventWait> eventWait;
    std::chrono::steady_clock::time_point lastPump;
    bool mouseDown = false;
    bool closed = false;

    ~Impl() {
        compositor.reset();
        if (window)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

WindowHost::WindowHost(const std::string& title, const WindowPlacement& asked)
    : m_impl(std::make_unique<Impl>()) {
    foundation::RunLoop::assertOnMainThread("WindowHost");
    // SDL would keep the screen awake from the window's start to its end, whatever plays;
    // the application holds the screen saver off itself, only while a lesson plays.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        m_error = SDL_GetError();
        return;
    }
    const WindowPlacement placement = internal::WindowGeometry::initial(asked);
    const Size size = placement.size;
    const int x = placement.position ? int(placement.position->x) : int(SDL_WINDOWPOS_CENTERED);
    const int y = placement.position ? int(placement.position->y) : int(SDL_WINDOWPOS_CENTERED);
    m_impl->window = SDL_CreateWindow(
        title.c_str(), x, y, static_cast<int>(size.width), static_cast<int>(size.height),
        SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN | (placement.maximized ? SDL_WINDOW_MAXIMIZED : 0));
    if (!m_impl->window) {
        m_error = SDL_GetError();
        return;
    }
    m_impl->geometry = std::make_unique<internal::WindowGeometry>(m_impl->window, placement);
    int left = 0, top = 0;
    SDL_GetWindowPosition(m_impl->window, &left, &top);
    Application::shared().setScreenOrigin({static_cast<double>(left), static_cast<double>(top)});
    m_impl->compositor = internal::WindowCompositor::create(m_impl->window, m_error);
    if (!m_impl->compositor)
        return;
    m_impl->eventWait = internal::X11EventWait::forWindow(m_impl->window);
    // Copy and paste go through the desktop's clipboard; the input method's candidates open
    // beside the caret of the field being typed in.
    Clipboard::shared().setHandlers(
        [] {
            std::string text;
            if (char* got = SDL_GetClipboardText()) {
                text = got;
                SDL_free(got);
            }
            return text;
        },
        [](const std::string& text) { SDL_SetClipboardText(text.c_str()); });
    Application::shared().setCaretObserver([](std::optional<Rect> caret) {
        if (!caret)
            return;
        const PixelRect p = PixelRect::of(*caret, Screen::mainScreen().scale());
        SDL_Rect r{p.x, p.y, std::max(1, p.w), p.h};
        SDL_SetTextInputRect(&r);
    });
    Application::shared().setTitleHandler(
        [window = m_impl->window](const std::string& title) { SDL_SetWindowTitle(window, title.c_str()); });
    Application::shared().setDesktopHandlers(
        [window = m_impl->window] {
            if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)
                SDL_RestoreWindow(window);
            SDL_RaiseWindow(window);
        },
        [](bool awake) { awake ? SDL_DisableScreenSaver() : SDL_EnableScreenSaver(); });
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
    Application::shared().screenResized(toPoints(size));
    // When the application turns the interface, the window turns with it.
    SDL_Window* window = m_impl->window;
    internal::WindowGeometry* geometry = m_impl->geometry.get();
    Screen::mainScreen().setSizeObserver([window, geometry](Size s) {
        if (geometry->isFullScreen())
            return; // the monitor's size, whatever the interface does meanwhile
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        const double scale = Screen::mainScreen().scale();
        const int pw = int(std::lround(s.width * scale)), ph = int(std::lround(s.height * scale));
        if (w != pw || h != ph)
            SDL_SetWindowSize(window, pw, ph);
    });
    Screen::mainScreen().setFullScreenObserver([geometry](bool on) {
        const int o = Application::shared().statusBarOrientation();
        const Size back =
            geometry->setFullScreen(on, o == 3 || o == 4, Application::shared().isLandscapeByTurning());
        // The application takes the size given back at once (the desktop may say nothing),
        // so that a turn that follows starts from it rather than from the monitor's.
        if (back.width > 0)
            Application::shared().screenResized(toPoints(back));
    });
    if (Screen::mainScreen().wantsFullScreen())
        m_impl->geometry->setFullScreen(true, size.width > size.height);
    catchEndSignals();
}

WindowHost::~WindowHost() {
    foundation::RunLoop::main().setWakeUpHandler(nullptr);
    Application::shared().setDesktopHandlers(nullptr, nullptr);
    Application::shared().setCaretObserver(nullptr);
    Clipboard::shared().setHandlers(nullptr, nullptr);
    Screen::mainScreen().setSizeObserver(nullptr);
    Screen::mainScreen().setFullScreenObserver(nullptr);
}

bool WindowHost::isOpen() const {
    return m_error.empty() && m_impl->window && !m_impl->closed;
}

WindowPlacement WindowHost::placement() const {
    if (!m_impl->geometry)
        return {};
    m_impl->geometry->windowChanged(); // the frame's borders are known by now
    return m_impl->geometry->placement();
}

bool WindowHost::isFullScreen() const {
    return m_impl->geometry && m_impl->geometry->isFullScreen();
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

void WindowHost::setVideoPainter(VideoPainter painter) {
    if (m_impl->compositor)
        m_impl->compositor->setVideoPainter(std::move(painter));
}

std::string WindowHost::rendererName() const {
    return m_impl->compositor ? m_impl->compositor->rendererName() : std::string();
}

WindowHost::End WindowHost::loop(double seconds, const std::function<bool()>& done) {
    auto& loop = foundation::RunLoop::main();
    const auto start = std::chrono::steady_clock::now();
    // The first frame is drawn whole; later runs go on from what the window shows.
    if (!m_impl->compositor->painted())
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
        if (viewsChanged || (videoChanged && m_impl->compositor->hasHoles()))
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
    case SDL_MOUSEWHEEL:
        handlePointer(e);
        break;
    case SDL_KEYDOWN:
        handleKey(e);
        break;
    case SDL_TEXTINPUT:
        Application::shared().sendText(e.text.text);
        break;
    case SDL_TEXTEDITING:
        Application::shared().sendComposition(e.edit.text, e.edit.start);
        break;
    case SDL_DROPFILE:
        if (e.drop.file) {
            const std::string path = e.drop.file;
            SDL_free(e.drop.file);
            if (m_dropHandler)
                m_dropHandler(path);
        }
        break;
    default:
        break; // wake-ups only end the wait
    }
}

void WindowHost::handleWindowEvent(const SDL_Event& e) {
    auto& app = Application::shared();
    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        app.screenResized(
            toPoints({static_cast<double>(e.window.data1), static_cast<double>(e.window.data2)}));
    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_MOVED ||
        e.window.event == SDL_WINDOWEVENT_MAXIMIZED || e.window.event == SDL_WINDOWEVENT_RESTORED)
        m_impl->geometry->windowChanged();
    if (e.window.event == SDL_WINDOWEVENT_MOVED)
        app.setScreenOrigin({static_cast<double>(e.window.data1), static_cast<double>(e.window.data2)});
    if (e.window.event == SDL_WINDOWEVENT_LEAVE)
        app.sendHover(std::nullopt);
    if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
        app.setActive(e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED);
    // A window put away is an application in the background.
    if (e.window.event == SDL_WINDOWEVENT_HIDDEN || e.window.event == SDL_WINDOWEVENT_MINIMIZED)
        app.enterBackground();
    // The pointer coming and going and the focus changing show nothing new.
    if (e.window.event != SDL_WINDOWEVENT_ENTER && e.window.event != SDL_WINDOWEVENT_LEAVE &&
        e.window.event != SDL_WINDOWEVENT_FOCUS_GAINED && e.window.event != SDL_WINDOWEVENT_FOCUS_LOST &&
        e.window.event != SDL_WINDOWEVENT_TAKE_FOCUS)
        markScreenDirty();
}

// The left button is a finger: pressed, dragged and lifted; the wheel turns over a point;
// the back button goes back.
void WindowHost::handlePointer(const SDL_Event& e) {
    auto& app = Application::shared();
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
            m_impl->mouseDown = true;
            app.sendHover(std::nullopt);
            app.sendTouch(TouchPhase::Began, toPoints(e.button.x, e.button.y));
        } else if (e.button.button == SDL_BUTTON_X1) {
            // The mouse's back button is the browser's and file manager's Alt+Left.
            KeyPress back{"left"};
            back.alt = true;
            deliverKey(back);
        }
        break;
    case SDL_MOUSEMOTION:
        if (m_impl->mouseDown)
            app.sendTouch(TouchPhase::Moved, toPoints(e.motion.x, e.motion.y));
        else
            app.sendHover(toPoints(e.motion.x, e.motion.y));
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT && m_impl->mouseDown) {
            m_impl->mouseDown = false;
            app.sendTouch(TouchPhase::Ended, toPoints(e.button.x, e.button.y));
        }
        break;
    case SDL_MOUSEWHEEL: {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        const double dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (dy != 0)
            app.sendWheel(toPoints(x, y), dy);
        break;
    }
    default:
        break;
    }
}

void WindowHost::handleKey(const SDL_Event& e) {
    if (m_keyHandler && m_keyHandler(e.key.keysym.sym))
        return;
    const KeyPress key = keyPressOf(e.key.keysym.sym, e.key.keysym.mod);
    if (!key.name.empty())
        deliverKey(key);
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
    const int composed = m_impl->compositor->compose(viewsChanged);
    if (composed < 0 || !m_impl->compositor->show())
        return;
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
    if (m_impl->compositor->compose(viewsChanged) < 0)
        return nullptr;
    auto image = m_impl->compositor->readBack();
    if (m_impl->compositor->show())
        ++m_framesPresented;
    return image;
}

bool WindowHost::writeScreenshot(const std::string& path) {
    // The off-screen renderer paints the same tree, video pictures included.
    return HeadlessHost::writeScreenPNG(path);
}

} // namespace ui
