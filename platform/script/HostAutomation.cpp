/*
 * Turns automation requests into input for the shared application, and reports each outcome
 * through `done`, where an empty string means success and other text is the reason for failure.
 * Taps, drags and pointer events meet in touch(); keys, text, wheel and hover have their own ways
 * in. Apart from drag(), which finishes from a repeating timer, the methods that take a `done`
 * call it before they return, so a caller must be ready for that.
 */
#include "platform/script/HostAutomation.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/HeadlessHost.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Screen.h"

#include <cstdio>
#include <memory>

namespace script {

namespace {

void touch(ui::TouchPhase phase, ui::Point p) {
    ui::Application::shared().sendTouch(phase, p);
}

} // namespace

bool HostAutomation::writeScreenshot(const std::string& path) {
    return ui::HeadlessHost::writeScreenPNG(path);
}

void HostAutomation::tap(ui::Point p, Done done) {
    touch(ui::TouchPhase::Began, p);
    touch(ui::TouchPhase::Ended, p);
    done("");
}

// Both taps go out in the same pass of the main loop, with no wait between them.
void HostAutomation::doubleTap(ui::Point p, Done done) {
    for (int i = 0; i < 2; ++i) {
        touch(ui::TouchPhase::Began, p);
        touch(ui::TouchPhase::Ended, p);
    }
    done("");
}

// Returns after the first touch; `done` comes with the last move. From x 0 to 100 in one second,
// the timer fires every 0.1 s and the third move is at x = 30. A negative time counts as zero.
void HostAutomation::drag(ui::Point from, ui::Point to, double seconds, Done done) {
    // Ten moves spread over the time asked, as a finger (or a mouse) would make them.
    constexpr int kSteps = 10;
    touch(ui::TouchPhase::Began, from);
    auto step = std::make_shared<int>(0);
    // The timer's block holds this holder and the holder holds the timer, which keeps the timer
    // alive after drag() returns. The reset at the last move breaks that circle.
    auto timer = std::make_shared<std::shared_ptr<foundation::Timer>>();
    *timer = foundation::Timer::scheduledTimer(
        foundation::seconds(std::max(seconds, 0.0) / kSteps), true,
        [from, to, step, timer, done](foundation::Timer& t) {
            const int i = ++*step;
            const ui::Point p{from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps};
            touch(ui::TouchPhase::Moved, p);
            if (i < kSteps)
                return;
            touch(ui::TouchPhase::Ended, to);
            t.invalidate();
            timer->reset();
            done("");
        });
}

void HostAutomation::key(const std::string& name, Done done) {
    ui::deliverKey(ui::KeyPress::parse(name));
    done("");
}

void HostAutomation::type(const std::string& text, Done done) {
    done(ui::Application::shared().sendText(text) ? "" : "no text field has the focus");
}

void HostAutomation::compose(const std::string& text, int cursor, Done done) {
    done(ui::Application::shared().sendComposition(text, cursor) ? "" : "no text field has the focus");
}

void HostAutomation::wheel(ui::Point point, double dy, Done done) {
    ui::Application::shared().sendWheel(point, dy);
    done("");
}

void HostAutomation::pointer(ui::TouchPhase phase, ui::Point point, Done done) {
    touch(phase, point);
    done("");
}

void HostAutomation::hover(ui::Point point, Done done) {
    ui::Application::shared().sendHover(point);
    done("");
}

bool HostAutomation::setOrientation(const std::string& name) {
    const int device = name == "portrait"         ? ui::DeviceOrientationPortrait
                       : name == "landscapeLeft"  ? ui::DeviceOrientationLandscapeLeft
                       : name == "landscapeRight" ? ui::DeviceOrientationLandscapeRight
                                                  : ui::DeviceOrientationUnknown;
    // A name that matches none of the three gives DeviceOrientationUnknown, which this test takes
    // to be zero; the device is then left as it was.
    if (!device)
        return false;
    ui::Device::currentDevice().setOrientation(device);
    return true;
}

void HostAutomation::screenshot(const std::string& path, Done done) {
    done(writeScreenshot(path) ? "" : "cannot write " + path);
}

void HostAutomation::print(const std::string& line) {
    if (m_print) {
        m_print(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    // Flushed line by line, so that a reader on a pipe sees the line at once.
    std::fflush(stdout);
}

void HostAutomation::exit(int code) {
    m_end(code);
}

} // namespace script
