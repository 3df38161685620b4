/*
 * Checks how declared constraints and autoresizing masks turn into frames. The fixture hangs a 400
 * by 300 container under the root view, and each test adds children to it and compares their
 * frames, which are in the coordinates of the direct superview. Constraint tests declare, call
 * settle() to run layout, and only then read frames. Autoresizing needs no such step: a child's
 * frame changes inside the container's setFrame().
 */
#include "platform/ui/Label.h"
#include "support/UITest.h"

using namespace ui;
using testing_support::UITest;

namespace {

class LayoutTest : public UITest {
protected:
    // Most expected numbers below derive from this size. gtest builds a new fixture object for
    // each test, so a test may resize the container freely.
    std::shared_ptr<View> container = View::create({0, 0, 400, 300});
    void SetUp() override {
        UITest::SetUp();
        root->view()->addSubview(container);
    }
};

TEST_F(LayoutTest, PinnedEdgesCentresAndEqualSizes) {
    auto bar = View::create();
    auto left = View::create();
    auto right = View::create();
    auto middle = View::create();
    container->addSubview(bar);
    bar->addSubview(left);
    bar->addSubview(right);
    bar->addSubview(middle);

    bar->makeConstraints([&](ConstraintMaker& m) {
        m.left().equalTo(container->anchor(Attribute::Left));
        m.right().equalTo(container->anchor(Attribute::Right));
        m.bottom().equalTo(container->anchor(Attribute::Bottom));
        // With the bottom pinned to 300, a height of 54 puts the bar's top at 246.
        m.height().equalTo(54);
    });
    left->makeConstraints([&](ConstraintMaker& m) {
        m.left().equalTo(bar->anchor(Attribute::Left)).offset(10);
        m.centerY().equalTo(bar->anchor(Attribute::CenterY));
        m.size().equalTo(Size{30, 30});
    });
    right->makeConstraints([&](ConstraintMaker& m) {
        m.right().equalTo(bar->anchor(Attribute::Right)).offset(-10);
        m.centerY().equalTo(left->anchor(Attribute::CenterY));
        m.width().equalTo(left->anchor(Attribute::Width));
        // Half of left's height is 15, so centring in the 54-point bar gives y = (54 - 15) / 2 =
        // 19.5.
        m.height().equalTo(left->anchor(Attribute::Height)).multipliedBy(0.5);
    });
    // Between two siblings, declared before one of them is placed.
    middle->makeConstraints([&](ConstraintMaker& m) {
        // The gap runs from 10 + 30 + 5 = 45 to 360 - 5 = 355, hence the width of 310. Offsets are
        // added to the coordinate, so a right edge moves inwards with a negative one.
        m.left().equalTo(left->anchor(Attribute::Right)).offset(5);
        m.right().equalTo(right->anchor(Attribute::Left)).offset(-5);
        m.top().equalTo(bar->anchor(Attribute::Top));
        m.bottom().equalTo(bar->anchor(Attribute::Bottom));
    });
    settle();
    EXPECT_EQ(bar->frame(), (Rect{0, 246, 400, 54}));
    EXPECT_EQ(left->frame(), (Rect{10, 12, 30, 30}));
    EXPECT_EQ(right->frame(), (Rect{360, 19.5, 30, 15}));
    EXPECT_EQ(middle->frame(), (Rect{45, 0, 310, 54}));

    // A size change of the container moves everything again.
    container->setFrame({0, 0, 600, 300});
    settle();
    // The right edge is now 600 - 10 = 590, less the width of 30. middle then ends at 555 and
    // still starts at 45, which leaves 510.
    EXPECT_EQ(right->frame().x(), 560);
    EXPECT_EQ(middle->frame().width(), 510);
}

TEST_F(LayoutTest, ReferencesAcrossLevelsAndTheSafeArea) {
    auto bar = View::create();
    auto label = View::create();
    container->addSubview(bar);
    bar->addSubview(label);
    // The first inset is the top one: the bar keeps the container's other three edges and starts
    // 200 down, leaving a height of 100.
    bar->makeConstraints([&](ConstraintMaker& m) { m.edges().equalTo(container).insets({200, 0, 0, 0}); });
    // The label is in the bar but placed against the bar's superview.
    label->makeConstraints([&](ConstraintMaker& m) {
        m.left().equalTo(container->anchor(Attribute::Left)).offset(5);
        m.top().equalTo(bar->anchor(Attribute::Top)).offset(15);
        m.size().equalTo(Size{54, 20});
    });
    settle();
    EXPECT_EQ(bar->frame(), (Rect{0, 200, 400, 100}));
    // The result is in the bar's coordinates: y is 15, not 215, although the left edge was given
    // against the container.
    EXPECT_EQ(label->frame(), (Rect{5, 15, 54, 20}));

    window->setWindowSafeAreaInsets({0, 44, 0, 30});
    auto inset = View::create();
    container->addSubview(inset);
    inset->makeConstraints([&](ConstraintMaker& m) {
        // Only the horizontal edges use the safe area. The left inset is 44, so the width is 400 -
        // 44 - 55 = 301.
        m.left().equalTo(container->safeAreaAnchor(Attribute::Left));
        m.right().equalTo(container->safeAreaAnchor(Attribute::Right));
        m.top().equalTo(container->anchor(Attribute::Top));
        m.bottom().equalTo(container->anchor(Attribute::Bottom));
    });
    settle();
    // The container reaches 25 points past the 375-point window, so its right inset is 55.
    EXPECT_EQ(inset->frame(), (Rect{44, 0, 301, 300}));
}

TEST_F(LayoutTest, RemakeReplacesAndUpdateChangesConstants) {
    auto button = View::create();
    container->addSubview(button);
    button->makeConstraints([&](ConstraintMaker& m) {
        m.left().equalTo(container->anchor(Attribute::Left)).offset(10);
        m.top().equalTo(container->anchor(Attribute::Top)).offset(10);
        m.size().equalTo(Size{30, 30});
    });
    settle();
    // An update finds the existing width and height constraints and changes their constants. Had
    // it added new ones, the count below would be 6 instead of 4.
    button->updateConstraints([](ConstraintMaker& m) { m.size().equalTo(Size{35, 35}); });
    settle();
    EXPECT_EQ(button->frame(), (Rect{10, 10, 35, 35}));
    EXPECT_EQ(button->constraints().size(), 4u);

    // A remake drops the old left and top, which would otherwise contradict the centre. Centre and
    // size count as two constraints each, so the total is 4 again. With a zero size the frame's
    // origin is the centre itself, (200, 150).
    button->remakeConstraints([&](ConstraintMaker& m) {
        m.center().equalTo(container);
        m.size().equalTo(Size{0, 0});
    });
    settle();
    EXPECT_EQ(button->frame(), (Rect{200, 150, 0, 0}));
    EXPECT_EQ(button->constraints().size(), 4u);
}

TEST_F(LayoutTest, IncompleteOrConflictingConstraintsKeepWhatTheyCannotSolve) {
    auto label = Label::create({7, 8, 1, 1});
    label->setText("Lesson");
    auto stray = View::create({1, 2, 3, 4});
    auto torn = View::create();
    container->addSubview(label);
    container->addSubview(stray);
    container->addSubview(torn);
    // Only the horizontal centre is given. The width comes from the text, and y stays at the 8 the
    // label was created with.
    label->makeConstraints(
        [&](ConstraintMaker& m) { m.centerX().equalTo(container->anchor(Attribute::CenterX)); });
    // A single width constraint replaces the 3 in the frame and leaves x, y and height alone.
    stray->makeConstraints([&](ConstraintMaker& m) { m.width().equalTo(50); });
    torn->makeConstraints([&](ConstraintMaker& m) {
        // Plain numbers on an edge are measured from the same edge of the superview: left is at 10
        // and right at 400 - 10 = 390, while a width of 10 would end at 20. Only x is checked, so
        // the test does not fix whether the right edge or the width gives way.
        m.left().equalTo(10);
        m.right().equalTo(-10);
        m.width().equalTo(10); // cannot hold together with both edges
        m.top().equalTo(0);
        m.height().equalTo(5);
    });
    settle();
    Size text = *label->intrinsicContentSize();
    EXPECT_EQ(label->frame().width(), text.width); // the text's own width fills the gap
    EXPECT_DOUBLE_EQ(label->frame().midX(), 200);
    EXPECT_EQ(label->frame().y(), 8);
    EXPECT_EQ(stray->frame(), (Rect{1, 2, 50, 4}));
    EXPECT_EQ(torn->frame().x(), 10);
}

TEST_F(LayoutTest, AutoresizingFollowsTheParent) {
    auto fill = View::create({0, 0, 400, 300});
    fill->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto corner = View::create({350, 250, 40, 40});
    corner->setAutoresizingMask(FlexibleLeftMargin | FlexibleTopMargin);
    auto centred = View::create({180, 130, 40, 40});
    // Both side margins are 180, so the 200 extra points split evenly and x becomes 180 + 100 =
    // 280. No vertical margin is flexible, so y stays at 130.
    centred->setAutoresizingMask(FlexibleLeftMargin | FlexibleRightMargin);
    auto fixed = View::create({10, 10, 40, 40});
    for (auto& v : {fill, corner, centred, fixed})
        container->addSubview(v);

    container->setFrame({0, 0, 600, 400});
    EXPECT_EQ(fill->frame(), (Rect{0, 0, 600, 400}));
    EXPECT_EQ(corner->frame(), (Rect{550, 350, 40, 40}));
    EXPECT_EQ(centred->frame(), (Rect{280, 130, 40, 40}));
    EXPECT_EQ(fixed->frame(), (Rect{10, 10, 40, 40}));

    // An empty child grows by exactly as much as its parent.
    auto empty = View::create();
    empty->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    container->addSubview(empty);
    container->setFrame({0, 0, 700, 420});
    // It was added with a zero frame at 600 by 400, so it holds just the growth to 700 by 420.
    EXPECT_EQ(empty->frame(), (Rect{0, 0, 100, 20}));

    // With this off the children ignore the parent's new size: fill keeps the 700 it got from the
    // previous resize.
    container->setAutoresizesSubviews(false);
    container->setFrame({0, 0, 100, 100});
    EXPECT_EQ(fill->frame().width(), 700);
}

} // namespace
