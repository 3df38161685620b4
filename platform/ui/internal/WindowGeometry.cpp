#include "platform/ui/internal/WindowGeometry.h"

#include "platform/foundation/Log.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace ui::internal {

namespace {

constexpr double kShareOfScreen = 0.7;
constexpr int kMinWidth = 960, kMinHeight = 600;

} // namespace

WindowPlacement WindowGeometry::initial(const WindowPlacement& asked) {
    WindowPlacement p = asked;
    SDL_Rect usable{0, 0, 1280, 800};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
        usable = {0, 0, 1280, 800};
    if (p.size.width <= 0 || p.size.height <= 0) {
        const int w = std::min(usable.w, std::max(kMinWidth, int(std::lround(usable.w * kShareOfScreen))));
        const int h = std::min(usable.h, std::max(kMinHeight, int(std::lround(usable.h * kShareOfScreen))));
        p.size = {double(w), double(h)};
        p.position.reset();
    }
    // A remembered place on a monitor that is gone (or smaller now) is centred instead.
    if (p.position) {
        const SDL_Point corner{int(p.position->x), int(p.position->y)};
        if (!SDL_PointInRect(&corner, &usable) || p.position->x + p.size.width > usable.x + usable.w + 1 ||
            p.position->y + p.size.height > usable.y + usable.h + 1)
            p.position.reset();
    }
    return p;
}

WindowGeometry::WindowGeometry(SDL_Window* window, const WindowPlacement& placed)
    : m_window(window)
    , m_normal(placed) {
    windowChanged();
}

void WindowGeometry::windowChanged() {
    const Uint32 flags = SDL_GetWindowFlags(m_window);
    m_normal.maximized = flags & SDL_WINDOW_MAXIMIZED;
    if (m_fullScreen || (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)))
        return;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(m_window, &x, &y);
    SDL_GetWindowSize(m_window, &w, &h);
    // The position kept is the frame's, the one a window is created at and moved to: the
    // inside's corner lies below the title bar, and kept as it is it would creep down by
    // the bar's height at every start.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) == 0) {
        x -= left;
        y -= top;
    }
    m_normal.size = {double(w), double(h)};
    m_normal.position = Point{double(x), double(y)};
}

WindowPlacement WindowGeometry::placement() const {
    return m_fullScreen ? m_beforeFullScreen : m_normal;
}

Size WindowGeometry::setFullScreen(bool on, bool interfaceLandscape, bool turned) {
    if (on == m_fullScreen)
        return {};
    if (on) {
        windowChanged();
        m_beforeFullScreen = m_normal;
        m_turnedForFullScreen = turned && m_normal.size.width > m_normal.size.height;
        m_fullScreen = true;
        if (SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
            foundation::log(foundation::LogLevel::Warn, "window: no full screen: ", SDL_GetError());
        return {};
    }
    m_fullScreen = false;
    SDL_SetWindowFullscreen(m_window, 0);
    WindowPlacement back = m_beforeFullScreen;
    // The window the application turned for a player goes back upright; one the interface
    // turned while in full screen takes the shape the interface has.
    if (m_turnedForFullScreen ||
        ((back.size.width > back.size.height) != interfaceLandscape && back.size.width != back.size.height))
        back.size = {back.size.height, back.size.width};
    m_turnedForFullScreen = false;
    SDL_SetWindowSize(m_window, int(back.size.width), int(back.size.height));
    if (back.position) {
        // SDL places the inside of the window (it takes the borders off itself): the kept
        // frame's corner, moved in by them.
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(m_window, &top, &left, &bottom, &right) != 0)
            top = left = 0;
        SDL_SetWindowPosition(m_window, int(back.position->x) + left, int(back.position->y) + top);
    }
    if (back.maximized)
        SDL_MaximizeWindow(m_window);
    m_normal = back;
    return back.size;
}

} // namespace ui::internal
