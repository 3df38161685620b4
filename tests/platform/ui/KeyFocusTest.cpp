// The keyboard's focus: Tab and Shift+Tab through what can take it in reading order,
// Enter and Space acting as a click, a presented screen keeping the focus until it closes,
// a list scrolled to what takes the focus, and the ring drawn around it.

#include "platform/ui/KeyFocus.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "support/UITest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::UITest;
using ui::KeyFocus;

class KeyFocusTest : public UITest {
protected:
    // The handler keeps a pointer to the fixture and its own copy of the title, so a button must
    // not be clicked once the fixture is gone. Clicks are logged in `pressed` in the order they
    // happen.
    std::shared_ptr<ui::Button> button(const std::string& title, ui::Rect frame, ui::View& parent) {
        auto b = ui::Button::create();
        b->setTitle(title);
        b->setFrame(frame);
        b->addTarget(
            b, [this, title](ui::Control&) { pressed.push_back(title); }, ui::TouchUpInside);
        parent.addSubview(b);
        return b;
    }
    // True means the key was used; false means it was left for others to handle.
    bool key(const std::string& name) { return ui::Application::shared().sendKey(ui::KeyPress::parse(name)); }
    // The cast gives null both for no focus and for a view that is not a button, so the focus is
    // asked for again to tell "(none)" from "(other)".
    std::string focusedTitle() {
        auto* b = dynamic_cast<ui::Button*>(KeyFocus::shared().focused());
        return b ? b->title(ui::StateNormal) : KeyFocus::shared().focused() ? "(other)" : "(none)";
    }
    std::vector<std::string> pressed;
};

TEST_F(KeyFocusTest, TabWalksWhatTakesTheFocusInReadingOrderAndEnterOrSpaceClicksIt) {
    ui::View& page = *root->view();
    auto back = button("Back", {0, 0, 80, 40}, page);
    auto hidden = button("Hidden", {100, 0, 80, 40}, page);
    hidden->setHidden(true);
    auto off = button("Off", {200, 0, 80, 40}, page);
    off->setEnabled(false);
    auto card = ui::View::create({0, 60, 300, 100});
    int cardTaps = 0;
    card->addGestureRecognizer(
        ui::TapGestureRecognizer::create([&](ui::TapGestureRecognizer&) { ++cardTaps; }));
    page.addSubview(card);
    // The frame is relative to the card, which puts the button at y 90 on the page. The card takes
    // the focus itself and comes before the button inside it.
    auto inCard = button("Download", {200, 30, 80, 40}, *card);
    auto field = ui::TextField::create({0, 180, 300, 40});
    page.addSubview(field);
    auto last = button("About", {0, 240, 80, 40}, page);
    auto label = ui::View::create({0, 300, 100, 20}); // nothing to do: never focused
    page.addSubview(label);
    settle();

    // The hidden button, the disabled one and the plain view are missing from the order.
    EXPECT_EQ(KeyFocus::order(page),
              (std::vector<ui::View*>{back.get(), card.get(), inCard.get(), field.get(), last.get()}));
    EXPECT_FALSE(key("space")) << "nothing focused: the key goes on (to the players)";
    EXPECT_TRUE(key("tab"));
    EXPECT_EQ(focusedTitle(), "Back");
    EXPECT_TRUE(key("enter"));
    EXPECT_EQ(pressed, std::vector<std::string>{"Back"});
    key("tab");
    EXPECT_EQ(KeyFocus::shared().focused(), card.get());
    EXPECT_TRUE(key("space"));
    EXPECT_EQ(cardTaps, 1);
    key("tab");
    EXPECT_EQ(focusedTitle(), "Download");
    key("tab"); // into the field: typing goes there, and Space is a space
    EXPECT_EQ(ui::Application::shared().textFocus(), field.get());
    key("space");
    ui::Application::shared().sendText("a b");
    // The text comes from sendText alone. Had the Space key typed a character as well, the field
    // would hold one more space.
    EXPECT_EQ(field->text(), "a b");
    key("tab"); // out of it
    EXPECT_EQ(ui::Application::shared().textFocus(), nullptr);
    EXPECT_EQ(focusedTitle(), "About");
    key("tab"); // around
    EXPECT_EQ(focusedTitle(), "Back");
    key("shift+tab");
    EXPECT_EQ(focusedTitle(), "About");
    // Still the single press from Enter: moving the focus onto a button does not click it.
    EXPECT_EQ(pressed, std::vector<std::string>{"Back"});

    // A click ends the keyboard's focus.
    host->tap({150, 400});
    EXPECT_EQ(KeyFocus::shared().focused(), nullptr);
}

TEST_F(KeyFocusTest, APresentedAlertKeepsTheFocusUntilItClosesAndItGoesBack) {
    ui::View& page = *root->view();
    button("One", {0, 0, 80, 40}, page);
    button("Two", {0, 50, 80, 40}, page);
    settle();
    key("tab");
    key("tab");
    ASSERT_EQ(focusedTitle(), "Two");
    bool confirmed = false;
    auto alert = ui::AlertController::create("Notice", "Delete it?");
    alert->addAction({"Cancel", ui::AlertActionStyle::Cancel, nullptr});
    alert->addAction(
        {"Delete", ui::AlertActionStyle::Destructive, [&](const ui::AlertAction&) { confirmed = true; }});
    root->presentViewController(alert, false);
    settle();
    EXPECT_EQ(KeyFocus::shared().focused(), nullptr) << "the page's button is behind the alert";
    std::vector<std::string> seen;
    // One press more than the alert has buttons, so the third shows the focus wrapping to Cancel
    // instead of moving to the page behind.
    for (int i = 0; i < 3; ++i) {
        key("tab");
        seen.push_back(focusedTitle());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Cancel", "Delete", "Cancel"}))
        << "the focus stays in the alert";
    // The focus is on Cancel, the first button, so going back wraps to Delete, and Enter then runs
    // its handler.
    key("shift+tab");
    key("enter");
    settle();
    // Gives the alert time to close; the page gets the focus back only after it has gone.
    loop().advance(foundation::seconds(1));
    settle();
    EXPECT_TRUE(confirmed);
    ASSERT_EQ(root->presentedViewController(), nullptr);
    // Had the place been forgotten, Tab would start again at "One".
    key("tab"); // back where it was
    EXPECT_EQ(focusedTitle(), "Two");
}

TEST_F(KeyFocusTest, AListScrollsToWhatTakesTheFocusAndTheRingIsDrawnAroundIt) {
    root->view()->setBackgroundColor(ui::Color::white());
    auto scroll = ui::ScrollView::create({0, 0, 375, 200});
    root->view()->addSubview(scroll);
    std::vector<std::shared_ptr<ui::Button>> rows;
    // Row i starts at y 10 + 60 * i, so row 7 spans 430 to 470, far below the 200 points the list
    // shows at first.
    for (int i = 0; i < 10; ++i)
        rows.push_back(
            button("Row " + std::to_string(i), {10, 10.0 + 60 * i, 200, 40}, *scroll->contentView()));
    scroll->setContentSize({375, 610});
    settle();
    for (int i = 0; i < 8; ++i)
        key("tab");
    ASSERT_EQ(focusedTitle(), "Row 7");
    // Measured against the scroll view, not its content: without scrolling this would be 430 to
    // 470 and fail the check below.
    const ui::Rect shown = rows[7]->convertRect(rows[7]->bounds(), scroll.get());
    EXPECT_GE(shown.y(), 0);
    EXPECT_LE(shown.maxY(), scroll->bounds().height());
    // The ring: dark blue just inside the focused button's edge.
    host->render();
    const ui::Rect onScreen = rows[7]->convertRect(rows[7]->bounds(), nullptr);
    // One point below the top edge, half way along, where the ring runs and the centred title does
    // not reach.
    const ui::Color ring = host->pixelAt({onScreen.midX(), onScreen.y() + 1});
    EXPECT_LT(ring.red, 0.3);
    EXPECT_GT(ring.blue, 0.6);
    // Below the list, which ends at y 200, so no row is clicked and the row stays where it was for
    // the second look at the same point.
    host->tap({300, 400});
    host->render();
    const ui::Color gone = host->pixelAt({onScreen.midX(), onScreen.y() + 1});
    EXPECT_GT(gone.red, 0.5) << "no ring once the mouse is used";
}

TEST_F(KeyFocusTest, InAListTheArrowsMoveToTheNearestCardInTheirDirection) {
    ui::View& page = *root->view();
    auto before = button("Before", {0, 0, 80, 30}, page);
    auto grid = ui::View::create({0, 40, 400, 400});
    // The arrow keys move the focus inside a view with this role. "Before" stays outside it for
    // the last check.
    grid->setAccessibilityRole(ui::AccessibleRole::List);
    page.addSubview(grid);
    // Two lines of two cards, each card with its own button at its foot.
    std::vector<std::shared_ptr<ui::Button>> cards;
    for (int i = 0; i < 4; ++i) {
        const ui::Rect frame{10.0 + 200 * (i % 2), 10.0 + 200 * (i / 2), 180, 180};
        cards.push_back(button("Card " + std::to_string(i), frame, *grid));
        // Added to the grid beside the card, not inside it, though it lies over the card's foot.
        // It is the nearest thing below the card's middle, yet Down from Card 0 has to reach Card
        // 2.
        button("Download " + std::to_string(i), {frame.x() + 10, frame.y() + 140, 100, 30}, *grid);
    }
    settle();
    ui::KeyFocus::shared().setFocused(cards[0]);
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"right", "Card 1"}, {"down", "Card 3"}, {"left", "Card 2"},
        {"up", "Card 0"},    {"up", "Card 0"},   // at the top: stays
        {"down", "Card 2"},  {"down", "Card 2"}, // at the foot: stays
    };
    // The steps form one walk, each starting where the last one ended. At the top and the foot the
    // key still counts as used although the focus stays. The walk ends on Card 2 in the left
    // column, where Left finds no card and is passed on instead.
    for (const auto& [press, expected] : steps) {
        EXPECT_TRUE(key(press)) << press;
        EXPECT_EQ(focusedTitle(), expected) << "after " << press;
    }
    // Sideways past the end, and anywhere outside a list, the arrows go on to the players.
    EXPECT_FALSE(key("left"));
    ui::KeyFocus::shared().setFocused(before);
    // The grid lies right below, but Down does not enter it from outside; Tab does that.
    EXPECT_FALSE(key("down"));
    EXPECT_EQ(focusedTitle(), "Before");
}

} // namespace
