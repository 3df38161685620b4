#pragma once
// WindowHost: the application in a desktop window (SDL2). The window's size is the
// screen in points and its aspect the interface orientation; mouse presses, drags and
// releases are touches; L, R and P turn the device to landscape left, landscape right
// and portrait (a testing aid); Esc closes the top presented controller; closing the
// window (or SIGTERM, SIGINT: it catches them) ends the application through its delegate.
// While anyone asks the Screen for full screen the window is in the desktop's full screen
// (internal/WindowGeometry keeps its place to give back). Video render views are filled by a video
// painter, under the toolkit's picture. The views are painted only when they change; a new
// video picture alone shows again under their last painting (internal/WindowCompositor
// draws the frames: without a GPU straight into the window's own pixels, rather than
// through a GL library that would rasterise in software anyway).
//
// Thread: main thread only; it drives the main run loop.

#include "platform/ui/Geometry.h"
#include "platform/ui/Host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

union SDL_Event;

namespace ui {

// Where a desktop window sits: its normal size and position (points of the desktop) and
// whether it is maximised. An empty size asks for the default (about 70 % of the monitor,
// centred); no position, centred.
struct WindowPlacement {
    Size size;
    std::optional<Point> position;
    bool maximized = false;
};

class Image;
class View;

class WindowHost : public Host {
public:
    // A rectangle of the window in pixels.
    struct PixelRect {
        int x = 0, y = 0, w = 0, h = 0;
        bool operator==(const PixelRect&) const = default;
        // `r` (points) at `scale` pixels a point, each edge rounded.
        static PixelRect of(const Rect& r, double scale);
    };
    // Where a video painter draws: through an SDL renderer, or straight into the window's
    // pixels, 32-bit words with the colour where cairo's ARGB32 has it (FFmpeg's RGB32).
    struct VideoTarget {
        void* sdlRenderer = nullptr;    // an SDL_Renderer, or null
        std::uint8_t* pixels = nullptr; // else the window's pixels, `pitch` bytes a row
        int pitch = 0;
        int width = 0, height = 0; // of the window, in pixels
        double scale = 1;          // pixels per point
        // Into pixels: the view's whole rectangle is written (black where the picture is
        // not) even when its picture was shown already: the window was cleared, or a
        // picture under the view was written over it.
        bool repaint = false;
    };
    struct VideoPainted {
        bool newPicture = false; // a picture not shown before
        PixelRect wrote;         // into pixels: what was written (nothing outside the view)
    };
    // Paints the picture of a video render view into `rect` (window points).
    using VideoPainter = std::function<VideoPainted(const VideoTarget& target, View& view, const Rect& rect)>;

    WindowHost(const std::string& title, Size size)
        : WindowHost(title, WindowPlacement{size, {}, false}) {}
    WindowHost(const std::string& title, const WindowPlacement& placement);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    bool isOpen() const;
    // The window's normal place now (as it was before full screen, while in it): what a
    // program remembers for the next run.
    WindowPlacement placement() const;
    // Whether the window is in the desktop's full screen (see Screen::requestFullScreen).
    bool isFullScreen() const;
    // Sees every key press first (an SDL key code); answering true keeps it from the host.
    void setKeyHandler(std::function<bool(int key)> handler) { m_keyHandler = std::move(handler); }
    const std::string& error() const { return m_error; }
    void setVideoPainter(VideoPainter painter);

    // Runs until the window closes, the process is asked to end, or `seconds` pass
    // (0: no limit). Answers normally after telling the application it terminates.
    void run(double seconds = 0) override;
    bool runUntil(const std::function<bool()>& done) override;
    void present() override;
    // From the main thread (e.g. a key handler).
    void requestStop() override { m_stopRequested = true; }
    bool writeScreenshot(const std::string& path) override;
    bool hasDisplay() const override { return true; }
    void setFileDropHandler(std::function<void(const std::string& path)> handler) override {
        m_dropHandler = std::move(handler);
    }
    // Shows the window's next frame and answers it as read back from the window: the
    // composition of views and video as the screen gets it (for tests).
    std::shared_ptr<Image> captureWindow();
    // Frames put on screen, and those among them that showed a new video picture.
    long framesPresented() const { return m_framesPresented; }
    long videoPicturesPresented() const { return m_videoPicturesPresented; }
    // How the window is drawn, for reports: "surface" (its own pixels) or the SDL
    // renderer's name ("software", "opengl", ...).
    std::string rendererName() const;

private:
    enum class End { Closed, Signalled, Stopped, TimeUp, Done };
    End loop(double seconds, const std::function<bool()>& done);
    // The next window event, after sleeping up to `waitMs` for one, or without sleeping.
    bool waitForEvent(SDL_Event& e, int waitMs);
    bool nextEvent(SDL_Event& e);
    void handleEvent(const SDL_Event& e);
    void handleWindowEvent(const SDL_Event& e);
    void handlePointer(const SDL_Event& e);
    void handleKey(const SDL_Event& e);
    // Shows the video pictures under the views' painting, painting the views first when
    // `viewsChanged` (or when there is no painting of them yet).
    void presentFrame(bool viewsChanged);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
    std::function<bool(int)> m_keyHandler;
    std::function<void(const std::string&)> m_dropHandler;
    std::atomic<bool> m_stopRequested{false};
    long m_framesPresented = 0;
    long m_videoPicturesPresented = 0;
};

} // namespace ui
