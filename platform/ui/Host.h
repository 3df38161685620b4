#pragma once
// Host: where the application's screen lives and who drives the main run loop: a desktop
// window (WindowHost) or no display at all (HeadlessHost). A program makes one, launches
// the application, and runs it; the rest of the program does not ask which one it has.
//
// Thread: main thread only. Owned by the program's main().

#include <functional>
#include <string>

namespace ui {

class Host {
public:
    virtual ~Host() = default;

    // Runs the main loop until requestStop(), an end signal (once caught), the window
    // closing, or `seconds` (0: no limit); then tells the application it terminates.
    virtual void run(double seconds = 0) = 0;
    // Runs the same loop until `done` answers true (or the host ends), without ending the
    // application. Answers whether `done` did.
    virtual bool runUntil(const std::function<bool()>& done) = 0;
    // Ends run() at its next pass.
    virtual void requestStop() = 0;
    // Draws what the application shows now, at once (without a display: off-screen).
    virtual void present() = 0;
    // Writes what the screen shows now, video included, as a PNG.
    virtual bool writeScreenshot(const std::string& path) = 0;
    // Whether what the host draws is seen (a window), or only rendered when asked.
    virtual bool hasDisplay() const = 0;
    // Files dropped onto the window go here (a host without a window has none).
    virtual void setFileDropHandler(std::function<void(const std::string& path)> handler) { (void)handler; }

    // From now on SIGTERM and SIGINT end run() of whichever host runs (idempotent).
    static void catchEndSignals();

protected:
    // Whether an end signal came since the last call.
    static bool takeEndSignal();
};

} // namespace ui
