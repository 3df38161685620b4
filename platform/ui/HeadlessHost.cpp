/*
 * Runs the main loop and forwards touches, sizes and rotations to the shared application and
 * device, with no window involved. Pictures are made on demand: renderScreen() paints the whole
 * screen into a temporary cairo surface and copies it into an Image, and the PNG and pixel methods
 * build on that. Only render(), and pixelAt() through it, also takes the dirty marks.
 */
#include "platform/ui/HeadlessHost.h"

#include "platform/foundation/RunLoop.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"

#include <cairo.h>

#include <chrono>
#include <cmath>

namespace ui {

HeadlessHost::HeadlessHost(Size screen) {
    resize(screen);
}

void HeadlessHost::run(double seconds) {
    const auto start = std::chrono::steady_clock::now();
    runUntil([&] {
        // With seconds at 0 this stays false, so only a stop request or an end signal ends the
        // loop.
        return seconds > 0 && std::chrono::steady_clock::now() - start >= foundation::seconds(seconds);
    });
    Application::shared().terminate();
}

bool HeadlessHost::runUntil(const std::function<bool()>& done) {
    auto& loop = foundation::RunLoop::main();
    for (;;) {
        // Looked at before done(), so a stop that is already waiting gives false even if done()
        // would answer true.
        if (m_stopRequested || takeEndSignal()) {
            // Taken back here, or the next run would end at once on the old request.
            m_stopRequested = false;
            return false;
        }
        if (done())
            return true;
        // Posted work and timers wake the loop; the end signals are seen within this.
        loop.runOnce(std::chrono::milliseconds(100));
    }
}

void HeadlessHost::present() {
    renderScreen();
}

void HeadlessHost::resize(Size screen) {
    Application::shared().screenResized(screen);
}

void HeadlessHost::touchDown(Point p) {
    Application::shared().sendTouch(TouchPhase::Began, p);
}
void HeadlessHost::touchMove(Point p) {
    Application::shared().sendTouch(TouchPhase::Moved, p);
}
void HeadlessHost::touchUp(Point p) {
    Application::shared().sendTouch(TouchPhase::Ended, p);
}

void HeadlessHost::tap(Point p) {
    // The loop does not run between the two touches, so no time passes for timers.
    touchDown(p);
    touchUp(p);
}

void HeadlessHost::rotateDevice(int deviceOrientation) {
    Device::currentDevice().setOrientation(deviceOrientation);
}

std::shared_ptr<Image> HeadlessHost::render() {
    auto image = renderScreen();
    // This host shows what it rendered.
    takeScreenDirty();
    // Video has its own mark, and the picture just made includes video, so both are taken.
    takeVideoDirty();
    return image;
}

std::shared_ptr<Image> HeadlessHost::renderScreen() {
    // The screen's points at its pixels (scale 2: a picture twice as wide, as sharp).
    Rect b = Screen::mainScreen().bounds();
    const double scale = Screen::mainScreen().scale();
    // 375 by 667 points at scale 2 give 750 by 1334 pixels; an empty screen still gets one pixel
    // each way, since Image refuses a size of 0.
    int w = std::max(1, static_cast<int>(std::lround(b.width() * scale)));
    int h = std::max(1, static_cast<int>(std::lround(b.height() * scale)));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    // From here the renderer draws in points and cairo turns them into pixels.
    cairo_scale(cr, scale, scale);
    Renderer::renderScreen(cr, b.size, Renderer::VideoMode::Paint);
    cairo_destroy(cr);
    // Drawing must be finished in memory before the pixels are read directly.
    cairo_surface_flush(surface);
    // The rows are copied, so the surface can be destroyed right after.
    auto image =
        Image::fromARGB(w, h, cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface));
    cairo_surface_destroy(surface);
    return image;
}

bool HeadlessHost::writePNG(const std::string& path) {
    return writeScreenPNG(path);
}

bool HeadlessHost::writeScreenPNG(const std::string& path) {
    auto image = renderScreen();
    return image && image->writePNG(path);
}

Color HeadlessHost::pixelAt(Point p) {
    auto image = render();
    const double scale = Screen::mainScreen().scale();
    // At scale 2 the point (10.5, 20) reads the pixel (21, 40). Each call renders the whole screen
    // again.
    return image ? image->pixelAt(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale))
                 : Color::clear();
}

} // namespace ui
