#pragma once
// WindowHost: the application in a desktop window (SDL2). The window's size is the
// screen in points and its aspect the interface orientation; mouse presses, drags and
// releases are touches; L, R and P turn the device to landscape left, landscape right
// and portrait; Esc closes the top presented controller; closing the window (or SIGTERM)
// ends the application through its delegate. Video render views are filled by a video
// painter, under the toolkit's picture.
//
// Thread: main thread only; it drives the main run loop.

#include "platform/ui/Geometry.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace ui {

class View;

class WindowHost {
public:
    // Paints the picture of a video render view into `rect` (window pixels) of the SDL
    // renderer it is handed.
    using VideoPainter = std::function<void(void* sdlRenderer, View& view, const Rect& rect)>;

    WindowHost(const std::string& title, Size size);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    bool isOpen() const;
    // Sees every key press first (an SDL key code); answering true keeps it from the host.
    void setKeyHandler(std::function<bool(int key)> handler) { m_keyHandler = std::move(handler); }
    const std::string& error() const { return m_error; }
    void setVideoPainter(VideoPainter painter) { m_videoPainter = std::move(painter); }

    // Runs until the window closes, the process is asked to end, or `seconds` pass
    // (0: no limit). Answers normally after telling the application it terminates.
    void run(double seconds = 0);
    // Runs the same loop until `done` answers true (or the window closes, or the process
    // is asked to end), without ending the application. Answers whether `done` did.
    bool runUntil(const std::function<bool()>& done);
    // Draws what the application shows now, at once.
    void presentNow();
    // Ends run() at its next pass (from the main thread, e.g. a key handler).
    void requestStop() { m_stopRequested = true; }
    // Writes what the window shows now (the toolkit's picture, video included) as a PNG.
    bool writeScreenshot(const std::string& path);

private:
    enum class End { Closed, Signalled, Stopped, TimeUp, Done };
    End loop(double seconds, const std::function<bool()>& done);
    void present();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
    VideoPainter m_videoPainter;
    std::function<bool(int)> m_keyHandler;
    std::atomic<bool> m_stopRequested{false};
};

} // namespace ui
