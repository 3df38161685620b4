#pragma once
// HeadlessHost: the screen without a display. Tests and the off-screen application use
// it to size the screen, send touches, rotate the device and render the whole screen
// (windows, presented controllers, alerts, overlays) to an image or a PNG file. The run
// loop is driven by its owner.
//
// Thread: main thread only.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <string>

namespace ui {

class Image;

class HeadlessHost {
public:
    explicit HeadlessHost(Size screen = {375, 667});

    void resize(Size screen);
    void touchDown(Point p);
    void touchMove(Point p);
    void touchUp(Point p);
    void tap(Point p);
    void rotateDevice(int deviceOrientation);

    // Renders the screen now, video pictures included.
    std::shared_ptr<Image> render();
    bool writePNG(const std::string& path);
    // The same for any host (a window's screenshot), without taking the screen over.
    static std::shared_ptr<Image> renderScreen();
    static bool writeScreenPNG(const std::string& path);
    Color pixelAt(Point p);
};

} // namespace ui
