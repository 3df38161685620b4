#pragma once
// Window: the root of a view tree on the screen. It holds the root controller's view,
// the views of the controllers presented above it, and delivers touches: the view under
// a touch's start receives the whole touch, after the gesture recognisers on it and on
// its ancestors have seen each step.
//
// Thread: main thread only. Made through create(); the application keeps the windows
// made key and visible.

#include "platform/ui/View.h"

namespace ui {

class ViewController;

enum class TouchPhase { Began, Moved, Ended, Cancelled };

class Window : public View {
public:
    static std::shared_ptr<Window> create(Rect frame);
    std::string className() const override { return "UIWindow"; }
    Window* window() const override { return const_cast<Window*>(this); }

    const std::shared_ptr<ViewController>& rootViewController() const { return m_root; }
    void setRootViewController(std::shared_ptr<ViewController> controller);
    // The root controller, or the controller presented last above it that is not leaving.
    ViewController* topMostController() const;

    void makeKeyAndVisible();
    // Shown without becoming the key window (overlays that must not take over rotation).
    void makeVisible();
    bool isKeyWindow() const;
    bool isVisible() const { return m_visible; }
    double windowLevel() const { return m_level; }
    void setWindowLevel(double level) { m_level = level; }
    static constexpr double kLevelNormal = 0;
    static constexpr double kLevelAlert = 2000;

    // The part of the window not covered by the device's own furniture (none on a desktop).
    EdgeInsets windowSafeAreaInsets() const { return m_safeInsets; }
    void setWindowSafeAreaInsets(EdgeInsets insets);

    // Answers whether the touch landed on this window (a view under it took it).
    bool handleTouch(TouchPhase phase, Point point);
    bool isTracking() const { return m_touchView != nullptr; }

private:
    Window() = default;
    std::shared_ptr<ViewController> m_root;
    EdgeInsets m_safeInsets;
    double m_level = kLevelNormal;
    bool m_visible = false;

    std::shared_ptr<View> m_touchView;
    Touch m_touch;
    std::vector<std::shared_ptr<class GestureRecognizer>> m_touchRecognizers;
};

} // namespace ui
