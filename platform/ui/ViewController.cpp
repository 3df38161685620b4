/*
 * Loads a controller's root view on first use and runs modal presentation as a chain: each link
 * owns the controller above it and points back with a raw pointer. Presenting and dismissing both
 * send the will-calls through beginAppearance, change what is shown, then send the did-calls
 * through endAppearance in a finish step, run at once or when the fade ends. m_dismissing marks
 * controllers on their way out; requests made meanwhile move down the chain and wait in
 * m_afterDismissal.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <utility>

namespace ui {

namespace {
constexpr double kTransitionSeconds = 0.3;
}

std::shared_ptr<ViewController> ViewController::create() {
    return std::shared_ptr<ViewController>(new ViewController());
}

// The view may outlive its controller, so its raw back pointer is cleared, but only while it still
// names this controller: another may have taken the view over.
ViewController::~ViewController() {
    if (m_view && m_view->m_controller == this)
        m_view->m_controller = nullptr;
}

// m_view is set before viewDidLoad runs, so that hook may call view() freely. An override of
// loadView must not call it before setView, or loading would recurse without end; one that sets no
// view gets a plain screen-sized one.
const std::shared_ptr<View>& ViewController::view() {
    if (!m_view) {
        loadView();
        if (!m_view)
            setView(View::create(Screen::mainScreen().bounds()));
        viewDidLoad();
    }
    return m_view;
}

void ViewController::loadView() {
    setView(View::create(Screen::mainScreen().bounds()));
}

void ViewController::setView(std::shared_ptr<View> view) {
    if (m_view && m_view->m_controller == this)
        m_view->m_controller = nullptr;
    m_view = std::move(view);
    if (m_view)
        m_view->m_controller = this;
}

Responder* ViewController::nextResponder() const {
    if (m_view && m_view->superview())
        return m_view->superview();
    return m_presenting;
}

// The state moves before the hook runs, and a call that asks for the current direction does
// nothing. So a Hidden controller told to disappear hears nothing.
void ViewController::beginAppearance(bool appearing, bool animated) {
    if (appearing && (m_appearance == Appearance::Hidden || m_appearance == Appearance::Disappearing)) {
        m_appearance = Appearance::Appearing;
        viewWillAppear(animated);
    } else if (!appearing && (m_appearance == Appearance::Shown || m_appearance == Appearance::Appearing)) {
        m_appearance = Appearance::Disappearing;
        viewWillDisappear(animated);
    }
}

// Goes by the current state, not by the transition that called it: after Appearing was turned into
// Disappearing, the first call ends in viewDidDisappear and a second finds Hidden and does
// nothing.
void ViewController::endAppearance(bool animated) {
    if (m_appearance == Appearance::Appearing) {
        m_appearance = Appearance::Shown;
        viewDidAppear(animated);
    } else if (m_appearance == Appearance::Disappearing) {
        m_appearance = Appearance::Hidden;
        viewDidDisappear(animated);
    }
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
    foundation::RunLoop::assertOnMainThread("ViewController::presentViewController");
    if (!controller || controller.get() == this)
        return;
    // A controller on its way out hands the request to the one under it; one whose
    // presented controller is leaving makes it once that one has left.
    if (m_dismissing && m_presenting)
        return m_presenting->presentViewController(controller, animated, std::move(completion));
    if (m_presented && m_presented->m_dismissing) {
        auto self = std::static_pointer_cast<ViewController>(shared_from_this());
        // The closure is stored in this controller's own list, so a strong reference to itself
        // would be a cycle that keeps it alive. The controller to present is held strongly until
        // its turn comes.
        m_afterDismissal.push_back([weak = std::weak_ptr<ViewController>(self), controller, animated,
                                    completion = std::move(completion)]() mutable {
            if (auto s = weak.lock())
                s->presentViewController(controller, animated, std::move(completion));
        });
        return;
    }
    if (m_presented) {
        foundation::log(foundation::LogLevel::Warn,
                        "Attempt to present a controller on one that is already presenting", " (",
                        m_presented->title(), "); ignored");
        return;
    }
    // Checked before any link is made, so a refused request leaves both controllers as they were.
    Window* window = view()->window();
    if (!window) {
        foundation::log(foundation::LogLevel::Warn,
                        "Attempt to present from a controller whose view is not in a window");
        return;
    }
    m_presented = controller;
    controller->m_presenting = this;
    const bool covers = controller->m_style == ModalPresentationStyle::FullScreen;
    // The interface turns to what the new controller supports before its view loads, so
    // the view is built for the orientation it will be shown in.
    Application::shared().updateInterfaceOrientation();
    const auto& presentedView = controller->view();
    presentedView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    presentedView->setFrame(window->bounds());
    controller->beginAppearance(true, animated);
    // A FullScreen controller makes its presenter disappear, though the presenter's view stays in
    // the window; an OverFullScreen one leaves the presenter Shown.
    if (covers)
        beginAppearance(false, animated);
    window->addSubview(presentedView);

    std::weak_ptr<ViewController> weakPresented = controller;
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    // The presenter is kept alive until the fade ends. The presented one is held weakly, as a
    // dismissal may release it before then.
    auto finish = [weakPresented, self, covers, animated, completion = std::move(completion)](bool) {
        if (auto presented = weakPresented.lock())
            presented->endAppearance(animated);
        if (covers)
            self->endAppearance(animated);
        if (completion)
            completion();
    };
    if (animated) {
        // The fade starts from the alpha set here, so 0 must come before animate() sets it to 1.
        presentedView->setAlpha(0);
        View::animate(
            kTransitionSeconds, [&] { presentedView->setAlpha(1); }, finish);
    } else {
        finish(true);
    }
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    foundation::RunLoop::assertOnMainThread("ViewController::dismissViewController");
    // A controller that presents another dismisses that one, not itself. With A presenting B and B
    // presenting C, a call on B or C removes C, and a call on A removes B and C.
    ViewController* target = m_presented ? m_presented.get() : (m_presenting ? this : nullptr);
    if (!target) {
        if (completion)
            foundation::RunLoop::main().post(std::move(completion));
        return;
    }
    auto presenter = std::static_pointer_cast<ViewController>(target->m_presenting->shared_from_this());
    std::vector<std::shared_ptr<ViewController>> chain; // the target and everything above it
    for (auto c = presenter->m_presented; c; c = c->m_presented)
        chain.push_back(c);
    if (target->m_dismissing) { // already leaving: the first dismissal finishes it
        if (completion)
            foundation::RunLoop::main().post(std::move(completion));
        return;
    }
    const bool covers = target->m_style == ModalPresentationStyle::FullScreen;
    // The whole chain is flagged before any hook runs, so a presentation asked for in
    // viewWillDisappear is passed down to the presenter instead of landing on a leaving
    // controller.
    for (auto& c : chain)
        c->m_dismissing = true;
    // Topmost first. If A, B and C were presented in turn, all FullScreen, only C is Shown:
    // dismissing from A sends viewWillDisappear to C, skips the Hidden B, and then A hears
    // viewWillAppear.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        (*it)->beginAppearance(false, animated);
    if (covers)
        presenter->beginAppearance(true, animated);

    // The chain's strong references keep each controller alive while the m_presented links that
    // owned them are reset below.
    auto finish = [chain, presenter, covers, animated, completion = std::move(completion)](bool) {
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto& c = *it;
            if (c->m_view) {
                c->m_view->removeFromSuperview();
                // The fade left the alpha at 0, and an unanimated presentation does not set it, so
                // it is restored for the view's next use.
                c->m_view->setAlpha(1);
            }
            c->endAppearance(animated);
            c->m_presenting = nullptr;
            c->m_presented.reset();
            c->m_dismissing = false;
            // Requests still queued on a leaving controller are dropped, and their completions do
            // not run.
            c->m_afterDismissal.clear();
        }
        presenter->m_presented.reset();
        if (covers)
            presenter->endAppearance(animated);
        Application::shared().updateInterfaceOrientation();
        if (completion)
            completion();
        // Runs after m_presented is reset, or the requests would be queued again. The list is
        // taken out first because a request may add to it while the loop runs. Once one request
        // has presented, a following one is normally refused as already presenting.
        for (auto& present : std::exchange(presenter->m_afterDismissal, {}))
            present();
    };
    if (animated && chain.front()->m_view)
        View::animate(
            kTransitionSeconds, [&] { chain.front()->m_view->setAlpha(0); }, finish);
    else
        finish(true);
}

} // namespace ui
