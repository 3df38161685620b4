#pragma once
// HeadlessHost: the screen without a display. Tests and the off-screen application use
// it to size the screen, send touches, rotate the device and render the whole screen
// (windows, presented controllers, alerts, overlays) to an image or a PNG file. Tests
// drive the run loop themselves; the off-screen application runs it through run().
//
// Thread: main thread only.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Host.h"

#include <memory>
#include <string>

namespace ui {

class Image;

class HeadlessHost : public Host {
public:
    explicit HeadlessHost(Size screen = {375, 667});

    void run(double seconds = 0) override;
    bool runUntil(const std::function<bool()>& done) override;
    void requestStop() override { m_stopRequested = true; }
    // Renders the screen off-screen, as a window would show it now.
    void present() override;
    bool writeScreenshot(const std::string& path) override { return writePNG(path); }
    bool hasDisplay() const override { return false; }

    void resize(Size screen);
    void touchDown(Point p);
    void touchMove(Point p);
    void touchUp(Point p);
    void tap(Point p);
    void rotateDevice(int deviceOrientation); // a DeviceOrientation

    // Renders the screen now, video pictures included.
    std::shared_ptr<Image> render();
    bool writePNG(const std::string& path);
    // The same for any host (a window's screenshot), without taking the screen over.
    static std::shared_ptr<Image> renderScreen();
    static bool writeScreenPNG(const std::string& path);
    Color pixelAt(Point p);

private:
    bool m_stopRequested = false;
};

} // namespace ui
