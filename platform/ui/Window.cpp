/*
 * Hosts the root controller's view at the bottom of the window and turns host touch events into
 * calls on views and gesture recognisers. A touch is bound at Began to the hit view and to the
 * recognisers that accept it, and later phases go to that same set wherever the point moves.
 * Swapping the root or showing the window drives the controller's appearance calls, which are sent
 * only while m_visible is set.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ViewController.h"

namespace ui {

std::shared_ptr<Window> Window::create(Rect frame) {
    std::shared_ptr<Window> window(new Window());
    window->setFrame(frame);
    return window;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (m_root == controller)
        return;
    if (m_root) {
        if (m_visible)
            m_root->beginAppearance(false, false);
        // Asking isViewLoaded() first keeps view() from loading a view just to remove it.
        if (m_root->isViewLoaded())
            m_root->view()->removeFromSuperview();
        if (m_visible)
            m_root->endAppearance(false);
    }
    m_root = std::move(controller);
    if (!m_root)
        return;
    const auto& view = m_root->view();
    view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view->setFrame(bounds());
    if (m_visible)
        m_root->beginAppearance(true, false);
    // Index 0 keeps the views of presented controllers, added at the end, above the new root view.
    insertSubview(view, 0);
    if (m_visible)
        m_root->endAppearance(false);
}

ViewController* Window::topMostController() const {
    ViewController* top = m_root.get();
    // Stops below a controller that is leaving, even though it stays linked until its fade ends.
    // Without a root the answer is null.
    while (top && top->presentedViewController() && !top->presentedViewController()->isBeingDismissed())
        top = top->presentedViewController();
    return top;
}

void Window::makeKeyAndVisible() {
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    Application::shared().addWindow(self);
    Application::shared().makeKeyWindow(this);
    if (m_visible)
        return;
    m_visible = true;
    if (m_root) {
        m_root->beginAppearance(true, false);
        m_root->endAppearance(false);
    }
    Application::shared().updateInterfaceOrientation();
}

void Window::makeVisible() {
    Application::shared().addWindow(std::static_pointer_cast<Window>(shared_from_this()));
    m_visible = true;
    setHidden(false);
}

bool Window::isKeyWindow() const {
    return Application::shared().keyWindow() == this;
}

void Window::setWindowSafeAreaInsets(EdgeInsets insets) {
    m_safeInsets = insets;
    // Captured by reference so that the lambda can call itself; it must not outlive this call.
    std::function<void(View&)> relayout = [&](View& v) {
        v.setNeedsLayout();
        for (auto& child : v.subviews())
            relayout(*child);
    };
    relayout(*this);
}

bool Window::handleTouch(TouchPhase phase, Point point) {
    if (phase == TouchPhase::Began) {
        View* hit = hitTest(point);
        if (!hit)
            return false;
        m_touchView = hit->sharedSelf();
        m_touch = Touch{point, 1, m_touchView};
        m_touchRecognizers.clear();
        // Collected from the hit view outwards, so a view's own recognisers hear each step before
        // those of its ancestors.
        for (View* v = hit; v; v = v->superview()) {
            for (auto& r : v->gestureRecognizers()) {
                if (r->isEnabled() && r->shouldReceiveTouch(m_touch))
                    m_touchRecognizers.push_back(r);
            }
        }
        for (auto& r : m_touchRecognizers)
            r->touchBegan(m_touch);
        m_touchView->touchesBegan(m_touch);
        return true;
    }
    if (!m_touchView)
        return false;
    // Keep both alive through callbacks that may take them out of the tree.
    auto view = m_touchView;
    auto recognizers = m_touchRecognizers;
    m_touch.locationInWindow = point;
    switch (phase) {
    case TouchPhase::Moved:
        for (auto& r : recognizers)
            r->touchMoved(m_touch);
        view->touchesMoved(m_touch);
        return true;
    case TouchPhase::Ended: {
        // Cleared before the callbacks, so isTracking() is already false in them and the locals
        // carry the touch to its end.
        m_touchView.reset();
        m_touchRecognizers.clear();
        bool recognized = false;
        for (auto& r : recognizers)
            recognized = r->touchEnded(m_touch) || recognized;
        if (recognized)
            view->touchesCancelled(m_touch);
        else
            view->touchesEnded(m_touch);
        return true;
    }
    case TouchPhase::Cancelled:
        m_touchView.reset();
        m_touchRecognizers.clear();
        for (auto& r : recognizers)
            r->touchCancelled(m_touch);
        view->touchesCancelled(m_touch);
        return true;
    case TouchPhase::Began:
        break;
    }
    return true;
}

} // namespace ui
