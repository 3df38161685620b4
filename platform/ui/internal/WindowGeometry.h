#pragma once
// WindowGeometry: the desktop side of a window's place. It chooses the first size (the
// placement asked for, else about 70 % of the monitor's usable area, at least 960x600
// where the monitor has room, centred), keeps the window's normal place as the user moves
// and resizes it (what is remembered between runs), and puts the window in the desktop's
// full screen and back: leaving gives back the place it had, turned to the interface's
// orientation when a player turned it meanwhile.
//
// Thread: main thread only. Owned by WindowHost; the SDL window it places is the host's.

#include "platform/ui/Geometry.h"
#include "platform/ui/WindowHost.h"

struct SDL_Window;

namespace ui::internal {

class WindowGeometry {
public:
    // The size and position to create the window with (SDL's video must be initialised).
    static WindowPlacement initial(const WindowPlacement& asked);

    explicit WindowGeometry(SDL_Window* window, const WindowPlacement& placed);

    // After the window moved or was resized: notes its normal place.
    void windowChanged();
    WindowPlacement placement() const;
    bool isFullScreen() const { return m_fullScreen; }
    // Enters or leaves the desktop's full screen. Leaving answers the size the window is
    // given back (for the screen to take at once), else an empty size. `turned`, on
    // entering: the application turned the window for what goes full screen (a
    // landscape-only player in an upright window); leaving gives the window its upright
    // shape back whatever the interface says by then.
    Size setFullScreen(bool on, bool interfaceLandscape, bool turned = false);

private:
    SDL_Window* m_window;
    WindowPlacement m_normal;
    WindowPlacement m_beforeFullScreen;
    bool m_fullScreen = false;
    bool m_turnedForFullScreen = false;
};

} // namespace ui::internal
