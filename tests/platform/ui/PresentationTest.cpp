/*
 * Checks the presentation of view controllers: the chain of presenters, the order of appearance
 * callbacks, the interface's orientation and the alert's buttons. Screen_ writes its callbacks to
 * the log that the fixture publishes through g_log, and the tests compare that log with the
 * expected order. Animated transitions take 0.3 s, so tests advance the loop to finish them or
 * stop part way to look at the state in between. A transition without animation is complete when
 * the call returns, unless it has to wait for another controller to leave.
 */
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "support/UITest.h"

#include <algorithm>
#include <vector>

using namespace ui;
using testing_support::UITest;

namespace {

// Points at the running test's log and is null outside a test, when note() records nothing.
std::vector<std::string>* g_log = nullptr;

// A controller that logs each appearance callback as its title, a dot and the event, such as
// "a.willAppear", so that several controllers can share one log in call order.
class Screen_ : public ViewController {
public:
    // Title and orientations are set before the controller is returned, so the very first entry
    // carries its name and the first presentation already sees its mask.
    static std::shared_ptr<Screen_> make(std::string name, unsigned orientations = MaskAllButUpsideDown) {
        std::shared_ptr<Screen_> c(new Screen_());
        c->setTitle(std::move(name));
        c->m_orientations = orientations;
        return c;
    }
    unsigned supportedInterfaceOrientations() const override { return m_orientations; }
    void viewDidLoad() override {
        note("didLoad");
        // Kept from the moment the view loads, to show whether the interface had turned before the
        // view was built.
        orientationAtLoad = Application::shared().statusBarOrientation();
    }
    int orientationAtLoad = 0;
    void viewWillAppear(bool) override { note("willAppear"); }
    void viewDidAppear(bool) override { note("didAppear"); }
    void viewWillDisappear(bool) override { note("willDisappear"); }
    void viewDidDisappear(bool) override { note("didDisappear"); }

private:
    void note(const char* what) {
        if (g_log)
            g_log->push_back(title() + "." + what);
    }
    unsigned m_orientations = MaskAllButUpsideDown;
};

class PresentationTest : public UITest {
protected:
    std::vector<std::string> log;
    void SetUp() override {
        UITest::SetUp();
        g_log = &log;
    }
    void TearDown() override {
        // Cleared before the base tears down, so callbacks fired from there are not recorded and
        // no pointer to the fixture's log outlives it.
        g_log = nullptr;
        UITest::TearDown();
    }
    ViewController* topMost() { return window->topMostController(); }
};

TEST_F(PresentationTest, PresentingFromTheTopMostBuildsAChainAndDismissRemovesIt) {
    auto a = Screen_::make("a");
    auto b = Screen_::make("b");
    bool presented = false;
    // The view loads and willAppear runs inside this call, while didAppear and the completion wait
    // for the end of the transition.
    root->presentViewController(a, true, [&] { presented = true; });
    EXPECT_EQ(log, (std::vector<std::string>{"a.didLoad", "a.willAppear"}));
    EXPECT_FALSE(presented);
    loop().advance(foundation::seconds(0.3));
    EXPECT_TRUE(presented);
    EXPECT_EQ(log.back(), "a.didAppear");
    EXPECT_EQ(a->view()->frame(), window->bounds());

    // Presenting again from the root is refused: it already presents.
    root->presentViewController(b, false);
    EXPECT_EQ(root->presentedViewController(), a.get());
    EXPECT_EQ(b->presentingViewController(), nullptr);

    // The top is now a, so the chain becomes root, a, b, with each controller presented by the one
    // before it.
    topMost()->presentViewController(b, false);
    EXPECT_EQ(topMost(), b.get());
    EXPECT_EQ(b->presentingViewController(), a.get());
    EXPECT_EQ(a->presentingViewController(), root.get());

    // Dismissing from the root takes down everything above it.
    log.clear();
    bool dismissed = false;
    // Without animation the completion runs before the call returns, so no loop step is needed.
    // The root is not a Screen_, so its own return leaves no entry in the log.
    root->dismissViewController(false, [&] { dismissed = true; });
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(topMost(), root.get());
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(b->view()->superview(), nullptr);
    // a disappeared already when b covered it; the root comes back.
    EXPECT_EQ(log, (std::vector<std::string>{"b.willDisappear", "b.didDisappear"}));

    // A presented controller dismisses itself.
    root->presentViewController(a, false);
    // Called on the presented controller, this removes a itself. The root goes on reporting it
    // until the 0.3 s are over.
    a->dismissViewController(true);
    EXPECT_EQ(root->presentedViewController(), a.get()); // still fading out
    loop().advance(foundation::seconds(0.3));
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(PresentationTest, LandscapeOnlyControllerTurnsTheInterfaceAndBack) {
    // The mask excludes the current orientation, so presenting must turn the interface. The
    // screen's bounds swap from 375 by 667 to 667 by 375 with it.
    auto player = Screen_::make("player", MaskLandscape);
    EXPECT_EQ(Application::shared().statusBarOrientation(), 1);
    root->presentViewController(player, false);
    EXPECT_EQ(Application::shared().statusBarOrientation(), 3);
    EXPECT_EQ(player->orientationAtLoad, 3); // built for the orientation it is shown in
    EXPECT_EQ(Screen::mainScreen().bounds().size, (Size{667, 375}));
    EXPECT_EQ(player->view()->frame(), (Rect{0, 0, 667, 375}));

    int notes = 0, seen = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        kDeviceOrientationDidChangeNotification, {}, [&](const foundation::Notification&) {
            ++notes;
            seen = Application::shared().statusBarOrientation(); // already turned when observers run
        });
    host->rotateDevice(4);
    EXPECT_EQ(seen, 4);
    host->rotateDevice(1); // upright device: the player stays landscape
    EXPECT_EQ(seen, 4);
    // Observers hear of both device rotations, including the one the interface did not follow.
    EXPECT_EQ(notes, 2);

    player->dismissViewController(false);
    EXPECT_EQ(Application::shared().statusBarOrientation(), 1);
    EXPECT_EQ(Screen::mainScreen().bounds().size, (Size{375, 667}));
    host->rotateDevice(5); // face up: the interface keeps its orientation
    EXPECT_EQ(Application::shared().statusBarOrientation(), 1);
    // The observer holds references to this test's locals, so it must be gone before they are.
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PresentationTest, AlertButtonDismissesThenRunsItsHandler) {
    auto alert = AlertController::create("提示", "视频错误");
    std::vector<std::string> order;
    alert->addAction({"确定", AlertActionStyle::Cancel, [&](const AlertAction& a) {
                          order.push_back("handler " + a.title);
                          // Asserted inside the handler: by the time it runs the alert has already
                          // left the root, so a handler is free to present something else.
                          EXPECT_EQ(root->presentedViewController(), nullptr);
                      }});
    root->presentViewController(alert, true);
    loop().advance(foundation::seconds(0.3));
    // Layout has to run before the button's rectangle is converted, or the tap would be aimed at
    // an outdated place.
    settle();

    auto button = alert->buttonForAction(0);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->currentTitle(), "确定");
    // A null target converts to window coordinates, the ones host->tap() takes. The middle of the
    // 375-point window is 187.5.
    Rect r = button->convertRect(button->bounds(), nullptr);
    EXPECT_NEAR(r.midX(), 187.5, 1); // a centred card
    host->tap(r.center());
    // The tap only starts the dismissal; the handler waits for the transition to end.
    EXPECT_TRUE(order.empty());
    loop().advance(foundation::seconds(0.3));
    EXPECT_EQ(order, (std::vector<std::string>{"handler 确定"}));

    // An alert without buttons stays until it is dismissed from outside.
    auto fatal = AlertController::create("Critical error occurred", "Apologies..");
    root->presentViewController(fatal, false);
    settle();
    // About the middle of the 375 by 667 screen, so the tap lands on the card and still dismisses
    // nothing.
    host->tap({187, 333});
    EXPECT_EQ(root->presentedViewController(), fatal.get());
}

TEST_F(PresentationTest, AControllerCoveredWhileAppearingStillGetsItsDisappearanceAndItsReturn) {
    // A double tap: the second screen is presented on the first before the first has
    // finished appearing.
    auto a = Screen_::make("a");
    auto b = Screen_::make("b");
    root->presentViewController(a, true);
    // No loop step lies between the two calls, so a is still in its transition when b goes on top
    // of it.
    topMost()->presentViewController(b, true);
    loop().advance(foundation::seconds(0.5));
    auto count = [&](const std::string& entry) { return std::count(log.begin(), log.end(), entry); };
    EXPECT_EQ(count("a.willAppear"), 1);
    EXPECT_EQ(count("a.willDisappear"), 1);
    EXPECT_EQ(count("a.didDisappear"), 1) << "covered, so no longer shown";
    EXPECT_EQ(count("b.didAppear"), 1);
    EXPECT_FALSE(a->isBeingPresentedOrShown());
    log.clear();
    b->dismissViewController(false);
    // The callbacks interleave: both "will" calls come before both "did" calls, and the leaving
    // controller goes first in each pair.
    EXPECT_EQ(log,
              (std::vector<std::string>{"b.willDisappear", "a.willAppear", "b.didDisappear", "a.didAppear"}));
    EXPECT_TRUE(a->isBeingPresentedOrShown());
}

TEST_F(PresentationTest, NothingIsPresentedOnAControllerThatIsLeaving) {
    auto player = Screen_::make("player");
    root->presentViewController(player, false);
    player->dismissViewController(true); // the back button: a 0.3 s transition
    // A third of the way through the dismissal: player is still on screen but no longer counts as
    // the top.
    loop().advance(foundation::seconds(0.1));
    EXPECT_TRUE(player->isBeingDismissed());
    EXPECT_EQ(topMost(), root.get()) << "a leaving controller is not the top any more";
    // Asked of the leaving controller or of the one under it, a presentation waits for
    // the dismissal and is then made from the one under it.
    auto next = Screen_::make("next");
    auto alert = AlertController::create("t", "m", AlertControllerStyle::Alert);
    alert->addAction({"确定", AlertActionStyle::Cancel, nullptr});
    // The request is held, so next has no presenter yet. The 0.3 s below bring the total to 0.4 s,
    // past the end of the dismissal, and the root then presents it.
    player->presentViewController(next, false);
    EXPECT_EQ(next->presentingViewController(), nullptr);
    loop().advance(foundation::seconds(0.3));
    EXPECT_EQ(root->presentedViewController(), next.get());
    EXPECT_EQ(player->presentingViewController(), nullptr);
    EXPECT_TRUE(next->isBeingPresentedOrShown());
    next->dismissViewController(true);
    loop().advance(foundation::seconds(0.1));
    // The other route: next is leaving, so the top is the root, and a request made there waits in
    // the same way.
    topMost()->presentViewController(alert, false);
    loop().advance(foundation::seconds(0.3));
    ASSERT_EQ(topMost(), alert.get());
    // The alert can be dismissed: its button takes it down.
    alert->buttonForAction(0)->sendActionsForControlEvents(TouchUpInside);
    loop().advance(foundation::seconds(0.5));
    EXPECT_EQ(topMost(), root.get());
}

} // namespace
