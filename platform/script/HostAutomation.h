#pragma once
// HostAutomation: qv.host for the application and for the tests of the script runtime:
// taps, double taps and drags go through the same touch path as the window's mouse (a
// drag's moves spread over the time asked, on the main loop's clock); orientations as the
// window's keys; pictures of the screen with video; lines on standard output and an
// orderly exit (or where the owner says).
//
// Thread: main thread only. Owned by the application's session (or a test).

#include "platform/script/AutomationHost.h"

#include <functional>
#include <string>

namespace script {

class HostAutomation : public AutomationHost {
public:
    // `end` ends the application in order with a status (as closing the window does);
    // `print` takes qv.host.print's lines (none: standard output).
    explicit HostAutomation(std::function<void(int code)> end,
                            std::function<void(const std::string&)> print = {})
        : m_end(std::move(end))
        , m_print(std::move(print)) {}

    void tap(ui::Point point, Done done) override;
    void doubleTap(ui::Point point, Done done) override;
    void drag(ui::Point from, ui::Point to, double seconds, Done done) override;
    void key(const std::string& name, Done done) override;
    void type(const std::string& text, Done done) override;
    void compose(const std::string& text, int cursor, Done done) override;
    void wheel(ui::Point point, double dy, Done done) override;
    void pointer(ui::TouchPhase phase, ui::Point point, Done done) override;
    void hover(ui::Point point, Done done) override;
    bool setOrientation(const std::string& name) override;
    void screenshot(const std::string& path, Done done) override;
    void print(const std::string& line) override;
    void exit(int code) override;

    // A PNG of the screen as shown, video included.
    static bool writeScreenshot(const std::string& path);

private:
    std::function<void(int)> m_end;
    std::function<void(const std::string&)> m_print;
};

} // namespace script
