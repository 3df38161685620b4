// Input reaching the window host from a real X server without a screen: a press and release
// sent to the window become a touch on the view under them, and the window manager's close
// ends the loop. The host sleeps on the X connection itself, so this is also what shows that
// events from the server wake it.

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"
#include "support/Spawn.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class TouchRecorder : public ui::View {
public:
    static std::shared_ptr<TouchRecorder> create() {
        return std::shared_ptr<TouchRecorder>(new TouchRecorder);
    }
    void touchesBegan(const ui::Touch& touch) override { began = touch.locationIn(this); }
    void touchesEnded(const ui::Touch& touch) override {
        ended = touch.locationIn(this);
        ++endedCount;
    }
    ui::Point began{-1, -1}, ended{-1, -1};
    int endedCount = 0;
};

// Another client of the same server, as a user's pointer or window manager would be.
class XClient {
public:
    explicit XClient(const std::string& name)
        : m_display(XOpenDisplay(name.c_str())) {}
    ~XClient() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display != nullptr; }

    void press(::Window window, int x, int y) {
        XEvent e{};
        e.xmotion.type = MotionNotify;
        e.xmotion.window = window;
        e.xmotion.x = x;
        e.xmotion.y = y;
        send(window, PointerMotionMask, e);
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent b{};
            b.xbutton.type = type;
            b.xbutton.window = window;
            b.xbutton.button = Button1;
            b.xbutton.x = x;
            b.xbutton.y = y;
            b.xbutton.same_screen = True;
            send(window, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, b);
        }
    }

    void close(::Window window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        send(window, NoEventMask, e);
    }

private:
    void send(::Window window, long mask, XEvent& e) {
        XSendEvent(m_display, window, False, mask, &e);
        XFlush(m_display);
    }
    Display* m_display;
};

// The X window of the one SDL window open (SDL numbers windows on from earlier tests).
::Window sdlWindowId() {
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 1000 && !window; ++id)
        window = SDL_GetWindowFromID(id);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

TEST(WindowInputTest, APressBecomesATouchAndClosingTheWindowEndsTheLoop) {
    testing_support::VirtualDisplay display(640, 480);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // SDL drops a click that comes within moments of the window gaining focus.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    ui::Application::shared().resetForTesting();
    {
        ui::WindowHost host("input test", ui::Size{320, 240});
        ASSERT_TRUE(host.isOpen()) << host.error();
        auto window = ui::Window::create(ui::Screen::mainScreen().bounds());
        auto root = ui::ViewController::create();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        auto target = TouchRecorder::create();
        target->setFrame({100, 50, 120, 100});
        root->view()->addSubview(target);
        host.present();

        const ::Window id = sdlWindowId();
        ASSERT_NE(id, 0u);
        XClient user(display.name());
        ASSERT_TRUE(user.ok());
        user.press(id, 130, 90);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        EXPECT_TRUE(host.runUntil(
            [&] { return target->endedCount > 0 || std::chrono::steady_clock::now() > deadline; }));
        ASSERT_EQ(target->endedCount, 1);
        EXPECT_EQ(target->began, (ui::Point{30, 40}));
        EXPECT_EQ(target->ended, (ui::Point{30, 40}));

        user.close(id);
        EXPECT_FALSE(host.runUntil([&] { return std::chrono::steady_clock::now() > deadline; }));
        EXPECT_FALSE(host.isOpen());
        EXPECT_LT(std::chrono::steady_clock::now(), deadline);
    }
    ui::Application::shared().resetForTesting();
    SDL_ResetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
}

// The window's size as SDL has it. (Xvfb runs no window manager, which is what resizes a
// window for the desktop's full screen; SDL's answer is what the application lays out for.)
ui::Size sdlWindowSize() {
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 1000 && !window; ++id)
        window = SDL_GetWindowFromID(id);
    int w = 0, h = 0;
    if (window)
        SDL_GetWindowSize(window, &w, &h);
    return {double(w), double(h)};
}

// A desktop window: 70 % of the monitor by default (at least 960x600 where there is room);
// a player's request for full screen gives it the whole monitor, and leaving gives the
// window back as it was, also when a player turned the interface meanwhile (a phone-shaped
// window comes back upright).
TEST(WindowInputTest, TheDefaultSizeAndTheMonitorsFullScreenGivenBack) {
    testing_support::VirtualDisplay display(1600, 1000);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ui::Application::shared().resetForTesting();
    auto& screen = ui::Screen::mainScreen();
    const auto settle = [](ui::WindowHost& host, const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        host.runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
    };
    {
        ui::WindowHost host("default", ui::WindowPlacement{});
        ASSERT_TRUE(host.isOpen()) << host.error();
        EXPECT_EQ(screen.bounds().size, (ui::Size{1120, 700}));
        EXPECT_EQ(host.placement().size, (ui::Size{1120, 700}));
    }
    const struct {
        ui::Size size;
        bool turn; // the interface turns to landscape while in full screen, and back after
    } cases[] = {{{900, 560}, false}, {{375, 812}, true}};
    for (const auto& c : cases) {
        ui::Application::shared().resetForTesting();
        ui::WindowHost host("full screen", c.size);
        ASSERT_TRUE(host.isOpen()) << host.error();
        auto window = ui::Window::create(screen.bounds());
        window->setRootViewController(ui::ViewController::create());
        window->makeKeyAndVisible();
        host.present();
        const int owner = 0;
        if (c.turn)
            ui::Device::currentDevice().setOrientation(ui::DeviceOrientationLandscapeLeft);
        screen.requestFullScreen(&owner, true);
        settle(host, [&] { return screen.bounds().size == ui::Size{1600, 1000}; });
        EXPECT_TRUE(host.isFullScreen());
        EXPECT_EQ(screen.bounds().size, (ui::Size{1600, 1000}));
        EXPECT_EQ(window->frame().size, (ui::Size{1600, 1000}));
        EXPECT_EQ(sdlWindowSize(), (ui::Size{1600, 1000}));
        EXPECT_EQ(host.placement().size, c.turn ? (ui::Size{812, 375}) : c.size); // what it gives back

        screen.requestFullScreen(&owner, false);
        if (c.turn)
            ui::Device::currentDevice().setOrientation(ui::DeviceOrientationPortrait);
        settle(host, [&] { return sdlWindowSize() == c.size; });
        EXPECT_FALSE(host.isFullScreen());
        EXPECT_EQ(sdlWindowSize(), c.size);
        EXPECT_EQ(screen.bounds().size, c.size);
        EXPECT_EQ(window->frame().size, c.size);
    }
    ui::Application::shared().resetForTesting();
}

// A player that takes landscape only, shown over an upright (phone-shaped) window: the
// window turns, goes to the monitor's full screen, and comes back upright once it closes.
TEST(WindowInputTest, ALandscapeOnlyPlayerGivesAnUprightWindowBackUpright) {
    class LandscapeOnly : public ui::ViewController {
    public:
        unsigned supportedInterfaceOrientations() const override { return ui::MaskLandscape; }
        void viewDidAppear(bool animated) override {
            ui::ViewController::viewDidAppear(animated);
            ui::Screen::mainScreen().requestFullScreen(this, true);
        }
        void viewDidDisappear(bool animated) override {
            ui::Screen::mainScreen().requestFullScreen(this, false);
            ui::ViewController::viewDidDisappear(animated);
        }
    };
    testing_support::VirtualDisplay display(1600, 1000);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    ui::Application::shared().resetForTesting();
    auto& screen = ui::Screen::mainScreen();
    {
        ui::WindowHost host("upright", ui::Size{375, 812});
        ASSERT_TRUE(host.isOpen()) << host.error();
        auto window = ui::Window::create(screen.bounds());
        auto root = ui::ViewController::create();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        host.present();
        const auto settle = [&](const std::function<bool()>& done) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            host.runUntil([&] { return done() || std::chrono::steady_clock::now() > deadline; });
        };
        auto player = std::shared_ptr<LandscapeOnly>(new LandscapeOnly());
        root->presentViewController(player, false);
        settle([&] { return sdlWindowSize() == ui::Size{1600, 1000}; });
        EXPECT_TRUE(host.isFullScreen());
        player->dismissViewController(false);
        settle([&] { return sdlWindowSize() == ui::Size{375, 812}; });
        EXPECT_EQ(sdlWindowSize(), (ui::Size{375, 812})) << "the window stays turned";
        EXPECT_EQ(screen.bounds().size, (ui::Size{375, 812}));
        EXPECT_EQ(ui::Application::shared().statusBarOrientation(), 1);
    }
    ui::Application::shared().resetForTesting();
}

// Under a window manager that gives windows a title bar, the place kept is the frame's:
// a window opened where the last one was is where that one was, not a bar's height lower.
TEST(WindowInputTest, AWindowOpensWhereTheLastOneWasUnderAFramingWindowManager) {
    const char* openbox = "/usr/bin/openbox";
    if (::access(openbox, X_OK) != 0)
        GTEST_SKIP() << "no openbox here (scripts/bootstrap installs it)";
    testing_support::VirtualDisplay display(1600, 1000);
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    const pid_t manager = testing_support::spawnProgram({openbox}, "/dev/null");
    ASSERT_GT(manager, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800)); // it takes over the screen
    ui::WindowPlacement asked;
    asked.size = {800, 500};
    asked.position = ui::Point{200, 150};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ui::Application::shared().resetForTesting();
        ui::WindowHost host("framed", asked);
        ASSERT_TRUE(host.isOpen()) << host.error();
        host.present();
        // Until the manager has framed it (its title bar's height is known).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        host.runUntil([&] {
            SDL_Window* window = nullptr;
            for (Uint32 id = 1; id < 1000 && !window; ++id)
                window = SDL_GetWindowFromID(id);
            int top = 0;
            return (window && SDL_GetWindowBordersSize(window, &top, nullptr, nullptr, nullptr) == 0 &&
                    top > 0) ||
                   std::chrono::steady_clock::now() > deadline;
        });
        const ui::WindowPlacement kept = host.placement();
        ASSERT_TRUE(kept.position);
        EXPECT_EQ(*kept.position, (ui::Point{200, 150}));
        EXPECT_EQ(kept.size, (ui::Size{800, 500}));
        asked = kept; // what the next start opens with
    }
    ::kill(manager, SIGTERM);
    ::waitpid(manager, nullptr, 0);
    ui::Application::shared().resetForTesting();
}

} // namespace
