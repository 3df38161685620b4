/*
 * Finds the display scale from the environment first and the X server's resource text second. The
 * two sources are read separately from the rule that combines them, so fromValues() can be called
 * with plain values and no X server.
 */
#include "platform/ui/DisplayScale.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ui {

namespace {

// Xft.dpi from the X server's resources (what the desktop's settings daemon puts there).
double xftDpi() {
    if (!std::getenv("DISPLAY"))
        return 0;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    double dpi = 0;
    if (const char* resources = XResourceManagerString(display)) {
        const std::string all = resources;
        for (std::size_t at = 0; at < all.size();) {
            std::size_t end = all.find('\n', at);
            if (end == std::string::npos)
                end = all.size();
            const std::string line = all.substr(at, end - at);
            // Matches only at the start of a line; if several lines match, the last one wins.
            if (line.rfind("Xft.dpi:", 0) == 0)
                dpi = std::atof(line.c_str() + std::strlen("Xft.dpi:"));
            at = end + 1;
        }
    }
    XCloseDisplay(display);
    return dpi;
}

} // namespace

double DisplayScale::fromValues(const char* gdkScale, double dpi) {
    if (gdkScale && *gdkScale) {
        // Text that is not a number gives 0, which is out of range and leaves the choice to dpi.
        const int whole = std::atoi(gdkScale);
        if (whole >= 1 && whole <= 4)
            return whole;
    }
    if (dpi > 0 && std::isfinite(dpi))
        return std::clamp(std::round(dpi / 96.0 * 4) / 4, 1.0, 4.0);
    return 1;
}

double DisplayScale::fromDesktop() {
    // The X server is asked only when GDK_SCALE says nothing it can take.
    const char* gdkScale = std::getenv("GDK_SCALE");
    const int whole = gdkScale ? std::atoi(gdkScale) : 0;
    return fromValues(gdkScale, whole >= 1 && whole <= 4 ? 0 : xftDpi());
}

} // namespace ui
