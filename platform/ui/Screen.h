#pragma once
// Screen: the main screen: its bounds in points (in the current interface orientation)
// and its brightness from 0 to 1, which the host shows as a dimming of the whole picture.
//
// Thread: main thread only. One per process; the host sets its size.

#include "platform/ui/Geometry.h"

#include <functional>

namespace ui {

class Screen {
public:
    static Screen& mainScreen();

    Rect bounds() const { return {0, 0, m_size.width, m_size.height}; }
    void setSize(Size size);
    double scale() const { return 1.0; }

    double brightness() const { return m_brightness; }
    void setBrightness(double brightness); // kept within 0 to 1

    // The host hears of size changes that the application makes (a rotation).
    void setSizeObserver(std::function<void(Size)> observer) { m_observer = std::move(observer); }

private:
    Size m_size{375, 667};
    double m_brightness = 1.0;
    std::function<void(Size)> m_observer;
};

} // namespace ui
