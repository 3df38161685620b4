#pragma once
// DisplayScale: the scale the desktop asks of applications, as GTK reads it: GDK_SCALE (a
// whole number from 1 to 4) when set, else the X resource Xft.dpi against 96 dpi (in
// quarters, from 1 to 4), else 1.
//
// Thread: any; it opens a connection to the X server for a moment.

namespace ui {

class DisplayScale {
public:
    static double fromDesktop();
    // The same from the values (0 / empty: not given), for what each gives.
    static double fromValues(const char* gdkScale, double xftDpi);
};

} // namespace ui
