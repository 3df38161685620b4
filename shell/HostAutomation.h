#pragma once
// HostAutomation: qv.host for the application: taps, double taps and drags go through
// the same touch path as the window's mouse; orientations as the window's keys; pictures
// of the screen with video; lines on standard output; an orderly exit.
//
// Thread: main thread only. Owned by the application's main().

#include "platform/script/AutomationHost.h"

#include <functional>

class HostAutomation : public script::AutomationHost {
public:
    // `end` ends the application in order with a status (as closing the window does).
    explicit HostAutomation(std::function<void(int code)> end)
        : m_end(std::move(end)) {}

    void tap(ui::Point point, Done done) override;
    void doubleTap(ui::Point point, Done done) override;
    void drag(ui::Point from, ui::Point to, double seconds, Done done) override;
    void key(const std::string& name, Done done) override;
    void type(const std::string& text, Done done) override;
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
};
