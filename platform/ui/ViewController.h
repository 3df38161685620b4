#pragma once
// ViewController: owns one screen's root view, loaded on first use, and takes part in
// modal presentation: a controller presents another above itself; dismissing removes it
// and everything it presented. Presenting from a controller that already presents one
// is refused with a log line, as the platform's toolkit does.
//
// Thread: main thread only. Made through create() (or a subclass's), shared ownership:
// a presenting controller owns what it presents.

#include "platform/ui/Responder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class View;

enum class ModalPresentationStyle { FullScreen = 0, OverFullScreen = 5 };

// Interface orientations (1 portrait, 2 upside down, 3 landscape right, 4 landscape left)
// and their masks (1 << orientation).
enum InterfaceOrientationMask : unsigned {
    MaskPortrait = 2,
    MaskPortraitUpsideDown = 4,
    MaskLandscapeRight = 8,
    MaskLandscapeLeft = 16,
    MaskLandscape = 24,
    MaskAllButUpsideDown = 26,
    MaskAll = 30,
};

class ViewController : public Responder {
public:
    static std::shared_ptr<ViewController> create();
    ~ViewController() override;

    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return m_view != nullptr; }
    void setView(std::shared_ptr<View> view);

    const std::string& title() const { return m_title; }
    void setTitle(std::string title) { m_title = std::move(title); }
    ModalPresentationStyle modalPresentationStyle() const { return m_style; }
    void setModalPresentationStyle(ModalPresentationStyle style) { m_style = style; }

    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return m_presented.get(); }
    ViewController* presentingViewController() const { return m_presenting; }
    bool isBeingPresentedOrShown() const { return m_appearance == Appearance::Shown; }
    // Whether a dismissal of this controller (or of one under it) is under way: it is on
    // its way out, presents nothing new and is not the top of the chain any more.
    bool isBeingDismissed() const { return m_dismissing; }

    virtual unsigned supportedInterfaceOrientations() const { return MaskAllButUpsideDown; }
    virtual bool shouldAutorotate() const { return true; }
    virtual bool prefersHomeIndicatorAutoHidden() const { return false; }

    // Lifecycle hooks.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }

    Responder* nextResponder() const override;

    // Used by Window for its root controller.
    void beginAppearance(bool appearing, bool animated);
    void endAppearance(bool animated);

protected:
    ViewController() = default;

private:
    std::shared_ptr<View> m_view;
    std::string m_title;
    ModalPresentationStyle m_style = ModalPresentationStyle::FullScreen;
    std::shared_ptr<ViewController> m_presented;
    ViewController* m_presenting = nullptr;
    // A transition that is overtaken by another (covered while it was still appearing)
    // still ends in the matching did-call, so every will-call has its did-call.
    enum class Appearance { Hidden, Appearing, Shown, Disappearing };
    Appearance m_appearance = Appearance::Hidden;
    bool m_dismissing = false;
    // Presentations asked of this controller while the one it presents was leaving: made
    // once it has left.
    std::vector<std::function<void()>> m_afterDismissal;
};

} // namespace ui
