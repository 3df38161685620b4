/*
 * Holds the main screen's state and turns accepted changes into a redraw mark or a call to the
 * host's observers; a value is stored before its observer runs, so the observer reads the new one.
 */
#include "platform/ui/Screen.h"

#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

namespace ui {

Screen& Screen::mainScreen() {
    static Screen screen;
    return screen;
}

void Screen::setScale(double scale) {
    // std::clamp would let NaN through, so a scale that is not finite becomes 1 first; 8 becomes
    // 4.
    scale = std::isfinite(scale) ? std::clamp(scale, 0.5, 4.0) : 1.0;
    if (scale == m_scale)
        return;
    m_scale = scale;
    markScreenDirty();
}

void Screen::setSize(Size size) {
    if (size == m_size)
        return;
    m_size = size;
    markScreenDirty();
    if (m_observer)
        m_observer(size);
}

void Screen::requestFullScreen(const void* owner, bool on) {
    // Owners form a set, so the observer runs only when the first one asks or the last one leaves.
    const bool before = wantsFullScreen();
    if (on)
        m_fullScreenOwners.insert(owner);
    else
        m_fullScreenOwners.erase(owner);
    if (wantsFullScreen() != before && m_fullScreenObserver)
        m_fullScreenObserver(wantsFullScreen());
}

void Screen::setBrightness(double brightness) {
    if (std::isnan(brightness))
        return;
    m_brightness = std::clamp(brightness, 0.0, 1.0);
    markScreenDirty();
}

} // namespace ui
