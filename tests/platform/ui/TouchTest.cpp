/*
 * Sends touches through the test host and checks who receives them: the view found by hit testing,
 * a control's targets, a gesture recognizer on a superview, or a controller further up the
 * responder chain. RecordingView logs the touches it gets, with the starting point in its own
 * coordinates. Taps that depend on timing are spaced by advancing the loop, so the gaps between
 * them are exact.
 */
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Slider.h"
#include "support/UITest.h"
#include "util/ViewUtilities.h"

#include <cmath>
#include <vector>

using namespace ui;
using testing_support::UITest;

namespace {

// Overrides all four touch callbacks without passing them on, so a touch that hits this view stops
// here and shows in its log.
class RecordingView : public View {
public:
    static std::shared_ptr<RecordingView> make(Rect frame) {
        std::shared_ptr<RecordingView> v(new RecordingView());
        v->setFrame(frame);
        return v;
    }
    std::vector<std::string> log;
    void touchesBegan(const Touch& t) override {
        // The point is converted to this view's coordinates, then cut to whole numbers for the
        // log.
        Point p = t.locationIn(this);
        log.push_back("began " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void touchesMoved(const Touch&) override { log.push_back("moved"); }
    void touchesEnded(const Touch&) override { log.push_back("ended"); }
    void touchesCancelled(const Touch&) override { log.push_back("cancelled"); }
};

class TouchTest : public UITest {};

TEST_F(TouchTest, HitTestingSkipsHiddenNonInteractiveAndTransparentViews) {
    auto under = RecordingView::make({0, 0, 200, 200});
    auto hidden = RecordingView::make({0, 0, 200, 200});
    auto passive = RecordingView::make({0, 0, 200, 200});
    auto faint = RecordingView::make({0, 0, 200, 200});
    hidden->setHidden(true);
    passive->setUserInteractionEnabled(false);
    // Nearly transparent but not zero: hit testing has to skip this as well. All three skipped
    // views are added after under and so lie above it; if one took the touch, under's log would
    // stay empty.
    faint->setAlpha(0.005);
    for (auto& v : {under, hidden, passive, faint})
        root->view()->addSubview(v);

    host->touchDown({50, 60});
    host->touchMove({55, 60});
    host->touchUp({55, 60});
    EXPECT_EQ(under->log, (std::vector<std::string>{"began 50,60", "moved", "ended"}));
    EXPECT_TRUE(hidden->log.empty() && passive->log.empty() && faint->log.empty());

    // The top-most view under the point wins; coordinates are the view's own, rotation included.
    auto top = RecordingView::make({100, 100, 100, 40});
    // The tap at (150, 165) is 45 below the centre. Turned back by 90 degrees that is 45 to the
    // right of the centre (50, 20) of the view's own bounds, hence "95,20".
    top->setRotation(M_PI / 2); // now stands 40 wide and 100 tall around (150, 120)
    root->view()->addSubview(top);
    host->tap({150, 165});
    ASSERT_FALSE(top->log.empty());
    EXPECT_EQ(top->log.front(), "began 95,20");
    host->tap({180, 120}); // inside the unrotated frame, outside the rotated one
    EXPECT_EQ(under->log.back(), "ended");
}

TEST_F(TouchTest, ControlEventsReachTheirTargetsWhileTheTargetLives) {
    auto button = Button::create({100, 100, 80, 40});
    root->view()->addSubview(button);
    std::vector<std::string> events;
    // Stands for the object the handlers belong to. Once it is released further down, the same tap
    // on the button runs none of them.
    auto owner = std::make_shared<int>(0);
    const std::pair<unsigned, const char*> kinds[] = {{TouchDown, "down"},
                                                      {TouchUpInside, "up-inside"},
                                                      {TouchUpOutside, "up-outside"},
                                                      {TouchCancel, "cancel"}};
    // Each handler gets its own copy of the name, because the loop's variable is gone by the time
    // an event arrives.
    for (auto [event, name] : kinds)
        button->addTarget(
            owner, [&, name = std::string(name)](Control&) { events.push_back(name); }, event);

    host->tap({120, 120});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-inside"}));
    events.clear();
    host->touchDown({120, 120});
    EXPECT_TRUE(button->isHighlighted());
    // Dragging far off drops the highlight while the finger is still down; the outcome is decided
    // on release.
    host->touchMove({300, 500});
    EXPECT_FALSE(button->isHighlighted());
    host->touchUp({300, 500}); // far beyond the 70-point margin
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up-outside"}));
    events.clear();
    host->touchDown({120, 120});
    // Sent through the application with an explicit phase, as when the system takes a touch away.
    // Neither of the two "up" events follows.
    Application::shared().sendTouch(TouchPhase::Cancelled, {120, 120});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "cancel"}));

    events.clear();
    owner.reset();
    host->tap({120, 120});
    EXPECT_TRUE(events.empty());

    button->setEnabled(false);
    int anonymous = 0;
    // Registered without an owner, so only the disabled state can keep this handler from running.
    button->addTarget([&](Control&) { ++anonymous; }, TouchUpInside);
    host->tap({120, 120});
    EXPECT_EQ(anonymous, 0);
}

TEST_F(TouchTest, DoubleTapFiresOnceAndCancelsTheButtonsSecondTouch) {
    auto surface = Button::create({0, 0, 375, 667});
    root->view()->addSubview(surface);
    int toggles = 0, cancels = 0, doubleTaps = 0;
    surface->addTarget([&](Control&) { ++toggles; }, TouchUpInside);
    surface->addTarget([&](Control&) { ++cancels; }, TouchCancel);
    // The recognizer sits on the button's superview, so it watches touches that hit testing gives
    // to the button.
    root->view()->addGestureRecognizer(
        TapGestureRecognizer::create([&](TapGestureRecognizer&) { ++doubleTaps; }, 2));

    host->tap({100, 100});
    loop().advance(foundation::seconds(0.2));
    // Only 0.2 s later and two points away, this completes the double tap. The button had seen the
    // touch go down, so it gets a cancel in place of a second up-inside: one toggle, one cancel.
    host->tap({102, 101});
    EXPECT_EQ(doubleTaps, 1);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(cancels, 1);

    // Too slow, or a drag in between, is no double tap.
    loop().advance(foundation::seconds(1));
    host->tap({100, 100});
    // Half a second is too long a gap, so the next tap starts a new count.
    loop().advance(foundation::seconds(0.5));
    host->tap({100, 100});
    host->touchDown({100, 100});
    // A move of 60 points makes this touch a drag. The tap that follows comes at once and in the
    // same place, yet does not pair with it.
    host->touchMove({160, 100});
    host->touchUp({160, 100});
    host->tap({160, 100});
    EXPECT_EQ(doubleTaps, 1);
}

TEST_F(TouchTest, ResponderChainAndOwningController) {
    auto child = View::create({10, 10, 50, 50});
    auto grandchild = View::create({0, 0, 10, 10});
    root->view()->addSubview(child);
    child->addSubview(grandchild);
    EXPECT_EQ(grandchild->nextResponder(), child.get());
    EXPECT_EQ(root->view()->nextResponder(), root.get());
    EXPECT_EQ(util::viewController(*grandchild), root.get());
    // The lookup follows the responder chain, in which a view leads to its superview and a
    // controller's root view to that controller. A detached view has neither, so the result is
    // null.
    EXPECT_EQ(util::viewController(*root->view()),
              root.get()); // a root view's next responder is its controller

    auto detached = View::create();
    EXPECT_EQ(util::viewController(*detached), nullptr);

    // Touches a view does not handle climb the chain to the controller.
    struct Catcher : ViewController {
        int began = 0;
        void touchesBegan(const Touch&) override { ++began; }
    };
    std::shared_ptr<Catcher> catcher(new Catcher());
    catcher->view()->setFrame({0, 0, 100, 100});
    auto plain = View::create({0, 0, 40, 40});
    catcher->view()->addSubview(plain);
    // Only the view is added; no parent is set between the controllers. The tap at (20, 20) hits
    // plain, passes through its superview and reaches catcher. The lookup likewise stops at
    // catcher, the nearest controller, and not at root.
    root->view()->addSubview(catcher->view());
    host->tap({20, 20});
    EXPECT_EQ(catcher->began, 1);
    EXPECT_EQ(util::viewController(*plain), catcher.get());
}

TEST_F(TouchTest, SliderFollowsTheFingerAndReportsValueChanges) {
    auto slider = Slider::create({20, 300, 228, 30}); // track usable width 200 with a 28-point thumb
    slider->setMaximumValue(100);
    root->view()->addSubview(slider);
    std::vector<float> values;
    slider->addTarget([&](Control& c) { values.push_back(static_cast<Slider&>(c).value()); }, ValueChanged);
    // The thumb's centre travels from 20 + 14 = 34 over 200 points, so the value is (x - 34) / 200
    // * 100: 50 points along gives 25 and 150 gives 75. At x = 500 the result is limited to 100,
    // and the release at the same spot reports nothing further.
    host->touchDown({20 + 14 + 50, 315});
    host->touchMove({20 + 14 + 150, 315});
    host->touchMove({500, 315});
    host->touchUp({500, 315});
    EXPECT_EQ(values, (std::vector<float>{25, 75, 100}));
    // Values set from code are limited too: -5 becomes the minimum, 0.
    slider->setValue(-5);
    EXPECT_EQ(slider->value(), 0);
}

} // namespace
