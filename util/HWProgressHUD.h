#pragma once
// HWProgressHUD: a transient text message over everything, in an overlay window of its
// own that covers the screen and lets touches through. An earlier message is dismissed
// first and the new one shows 10 ms later; the box fades in over 0.2 s, stays, and fades
// out over 0.2 s so that the message shows for the given duration in all.
//
// Thread: showMessage from any thread (the work moves to the main queue); the rest on the
// main thread. One per process.

#include <memory>
#include <string>

namespace ui {
class Label;
class View;
class Window;
} // namespace ui

class HWProgressHUD : public std::enable_shared_from_this<HWProgressHUD> {
public:
    static void showMessage(const std::string& message, double duration);
    static std::shared_ptr<HWProgressHUD> shared();

    // The box on screen now, or null; for tests and the host.
    std::shared_ptr<ui::View> box() const { return m_box; }
    std::string currentMessage() const;
    std::shared_ptr<ui::Window> window() const { return m_window; }

    static constexpr double kMaxTextWidth = 240;
    static constexpr double kMaxTextHeight = 300;
    static constexpr double kInset = 15;
    static constexpr double kFade = 0.2;
    static constexpr double kDelay = 0.01;

private:
    HWProgressHUD() = default;
    void dismiss();
    void show(const std::string& message, double duration);

    std::shared_ptr<ui::Window> m_window;
    std::shared_ptr<ui::View> m_box;
    std::shared_ptr<ui::Label> m_label;
};
