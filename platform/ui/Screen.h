#pragma once
// Screen: the main screen: its bounds in points (in the current interface orientation)
// and its brightness from 0 to 1, which the host shows as a dimming of the whole picture.
//
// It also carries the requests for the monitor's full screen: a player shown over
// everything asks for it while it is shown, and the host puts its window in the desktop's
// full screen while anyone asks (and gives the window back as it was after).
//
// Thread: main thread only. One per process; the host sets its size.

#include "platform/ui/Geometry.h"

#include <functional>
#include <set>

namespace ui {

class Screen {
public:
    static Screen& mainScreen();

    Rect bounds() const { return {0, 0, m_size.width, m_size.height}; }
    void setSize(Size size);
    // Device pixels a point takes (2 on a HiDPI screen): text, controls and pictures are
    // laid out in points and drawn at the pixels' own size. Kept from 0.5 to 4.
    double scale() const { return m_scale; }
    void setScale(double scale);

    double brightness() const { return m_brightness; }
    void setBrightness(double brightness); // kept within 0 to 1

    // The host hears of size changes that the application makes (a rotation).
    void setSizeObserver(std::function<void(Size)> observer) { m_observer = std::move(observer); }

    // Asks for the monitor's full screen on behalf of `owner` (on) or takes that back
    // (off); repeating either changes nothing.
    void requestFullScreen(const void* owner, bool on);
    bool wantsFullScreen() const { return !m_fullScreenOwners.empty(); }
    // The host hears when the answer of wantsFullScreen() changes.
    void setFullScreenObserver(std::function<void(bool)> observer) {
        m_fullScreenObserver = std::move(observer);
    }

private:
    Size m_size{375, 667};
    double m_scale = 1.0;
    std::set<const void*> m_fullScreenOwners;
    std::function<void(bool)> m_fullScreenObserver;
    double m_brightness = 1.0;
    std::function<void(Size)> m_observer;
};

} // namespace ui
