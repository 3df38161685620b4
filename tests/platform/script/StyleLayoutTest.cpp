// The style layout on real elements: a table of containers and the frames their children
// get.

#include "platform/script/Element.h"
#include "platform/ui/View.h"
#include "support/UITest.h"

#include <gtest/gtest.h>

using foundation::Dictionary;
using foundation::Value;
using script::Element;
using ui::Rect;

namespace {

struct Child {
    Dictionary style;
    // A negative width marks a child that must get no frame at all; the other numbers are then
    // ignored.
    Rect expected;
};

struct LayoutCase {
    const char* name;
    Dictionary container; // style of a 300 x 200 box
    std::vector<Child> children;
};

Value num(double n) {
    return Value(n);
}
Value txt(const char* s) {
    return Value(std::string(s));
}

class StyleLayoutTest : public testing_support::UITest, public ::testing::WithParamInterface<LayoutCase> {};

// Builds a root element over a 300 x 200 view, adds one "View" element per child and lays the tree
// out once. The root has id 1 and the children count up from 2, so ids stay unique within the
// tree.
TEST_P(StyleLayoutTest, ChildrenGetTheirFrames) {
    const LayoutCase& c = GetParam();
    auto emit = [](int, const std::string&, const Value&) {};
    auto box = Element::root(1, ui::View::create({0, 0, 300, 200}), emit);
    box->setProps({{"style", Value(c.container)}}, {});
    std::vector<std::shared_ptr<Element>> kids;
    int id = 2;
    for (const Child& child : c.children) {
        auto e = Element::create(id++, "View", nullptr, emit);
        e->setProps({{"style", Value(child.style)}}, {});
        // The index is the number of children so far, so each goes last and the layout order is
        // the table's order. It must be read before the push_back below.
        box->insertChild(e, kids.size());
        kids.push_back(e);
    }
    script::StyleLayout::layout(*box, {0, 0, 300, 200});
    for (std::size_t i = 0; i < kids.size(); ++i) {
        if (c.children[i].expected.width() < 0) { // hidden: never laid out
            EXPECT_FALSE(kids[i]->layoutFrame()) << c.name << " child " << i;
            continue;
        }
        // Stops the test here when there is no frame, since the next line dereferences it.
        ASSERT_TRUE(kids[i]->layoutFrame());
        EXPECT_EQ(*kids[i]->layoutFrame(), c.children[i].expected) << c.name << " child " << i;
        // The frame must have reached the real view too, not just the element's own record.
        EXPECT_EQ(kids[i]->view()->frame(), c.children[i].expected) << c.name << " child " << i;
    }
}

// Expected frames follow from the 300 x 200 box. RowWithGrowAndGap: 300 - 100 - 2 * 10 leaves 180,
// shared 1:2 as 60 and 120. PercentagesOfTheInnerBox: padding leaves 280 x 180, so 50% and 25%
// give 140 x 45. PaddingAndMargins: x is 20 + 8, y is 5 + 8, width is 280 - 16, and the next child
// starts at 13 + 40 + 8 = 61. SpaceBetweenInARow: 150 spare makes two gaps of 75.
// AbsoluteByItsEdges: edges count from the outer box, so x is 300 - 5 - 40 = 255, and such
// children take no room from the last one.
INSTANTIATE_TEST_SUITE_P(
    Cases, StyleLayoutTest,
    ::testing::Values(
        LayoutCase{"ColumnStretches",
                   {},
                   {{{{"height", num(50)}}, {0, 0, 300, 50}}, {{{"height", num(30)}}, {0, 50, 300, 30}}}},
        LayoutCase{"RowWithGrowAndGap",
                   {{"direction", txt("row")}, {"gap", num(10)}},
                   {{{{"width", num(100)}}, {0, 0, 100, 200}},
                    {{{"flex", num(1)}}, {110, 0, 60, 200}},
                    {{{"flex", num(2)}}, {180, 0, 120, 200}}}},
        LayoutCase{"PercentagesOfTheInnerBox",
                   {{"padding", num(10)}},
                   {{{{"width", txt("50%")}, {"height", txt("25%")}}, {10, 10, 140, 45}}}},
        LayoutCase{"PaddingAndMargins",
                   {{"padding", Value(Dictionary{{"top", num(5)}, {"left", num(20)}})}},
                   {{{{"height", num(40)}, {"margin", num(8)}}, {28, 13, 264, 40}},
                    {{{"height", num(10)}}, {20, 61, 280, 10}}}},
        LayoutCase{"AlignCenterJustifyEnd",
                   {{"align", txt("center")}, {"justify", txt("end")}},
                   {{{{"width", num(100)}, {"height", num(50)}}, {100, 150, 100, 50}}}},
        LayoutCase{"SpaceBetweenInARow",
                   {{"direction", txt("row")}, {"justify", txt("space-between")}, {"align", txt("end")}},
                   {{{{"width", num(50)}, {"height", num(20)}}, {0, 180, 50, 20}},
                    {{{"width", num(50)}, {"height", num(30)}}, {125, 170, 50, 30}},
                    {{{"width", num(50)}, {"height", num(40)}}, {250, 160, 50, 40}}}},
        LayoutCase{"AbsoluteByItsEdges",
                   {{"padding", num(10)}},
                   {{{{"position", txt("absolute")},
                      {"right", num(5)},
                      {"bottom", num(5)},
                      {"width", num(40)},
                      {"height", num(30)}},
                     {255, 165, 40, 30}},
                    {{{"position", txt("absolute")},
                      {"left", num(0)},
                      {"right", num(0)},
                      {"top", num(0)},
                      {"height", num(20)}},
                     {0, 0, 300, 20}},
                    {{{"height", num(10)}}, {10, 10, 280, 10}}}},
        LayoutCase{"HiddenChildrenTakeNoRoom",
                   {},
                   {{{{"height", num(50)}, {"hidden", Value(true)}}, {-1, -1, -1, -1}},
                    {{{"height", num(50)}}, {0, 0, 300, 50}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StyleLayoutText, TextWrapsToItsWidthAndAContainerTakesItsContentsHeight) {
    // A plain TEST has no fixture to run this suite set-up, so it is called by hand before any
    // view is made.
    testing_support::MainLoopTest::SetUpTestSuite();
    auto emit = [](int, const std::string&, const Value&) {};
    auto box = Element::root(1, ui::View::create({0, 0, 120, 400}), emit);
    auto card = Element::create(2, "View", nullptr, emit);
    card->setProps({{"style", Value(Dictionary{{"padding", num(10)}})}}, {});
    auto text = Element::create(3, "Text", nullptr, emit);
    text->setProps({{"text", txt("一段很长的中文文字，需要换行显示。A long line.")},
                    {"style", Value(Dictionary{{"fontSize", num(14)}})}},
                   {});
    card->insertChild(text, 0);
    box->insertChild(card, 0);
    script::StyleLayout::layout(*box, {0, 0, 120, 400});
    const Rect tf = *text->layoutFrame();
    // Neither element has a size of its own: the card stretches to 120, and its padding of 10 on
    // both sides leaves 100 for the text. The height depends on the font, so it is only bounded
    // from below, by 42.
    EXPECT_EQ(tf.width(), 100);
    EXPECT_GT(tf.height(), 3 * 14); // wrapped onto several lines
    // The card's height comes from its contents: the text plus 10 of padding above and below, not
    // the box's 400.
    EXPECT_EQ(card->layoutFrame()->height(), tf.height() + 20);
}

} // namespace
