// What screen readers are told of views: objects and their roles and names (texts folded
// into the card or group around them, blank and hidden views left out), what the
// application says of a view, acting on views, and the changes an observer hears.

#include "platform/ui/Accessible.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/KeyFocus.h"
#include "platform/ui/Label.h"
#include "platform/ui/Slider.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toast.h"
#include "support/UITest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::UITest;
using ui::Accessibility;
using ui::AccessibleRole;

class AccessibleTest : public UITest {
protected:
    void TearDown() override {
        ui::setAccessibilityObserver(nullptr);
        UITest::TearDown();
    }
    std::shared_ptr<ui::Label> label(const std::string& text, ui::View& parent) {
        auto l = ui::Label::create();
        l->setText(text);
        parent.addSubview(l);
        return l;
    }
    std::shared_ptr<ui::Button> button(const std::string& title, ui::View& parent) {
        auto b = ui::Button::create({0, 0, 80, 30});
        b->setTitle(title);
        parent.addSubview(b);
        return b;
    }
    // "role name" of each object readers see below `view`.
    static std::vector<std::string> seen(const ui::View& view) {
        std::vector<std::string> out;
        for (ui::View* child : Accessibility::childrenOf(view)) {
            const auto d = Accessibility::describe(*child);
            out.push_back(ui::accessibleRoleName(d.role) + " " + d.name);
        }
        return out;
    }
};

TEST_F(AccessibleTest, ReadersSeeControlsAndTextsWithCardsAsOneObjectAndNothingBlankOrHidden) {
    ui::View& page = *root->view();
    label("Course", page);
    label(" ", page);                         // keeps a place only
    page.addSubview(ui::ImageView::create()); // a picture without meaning
    auto logo = ui::ImageView::create();
    logo->setAccessibilityLabel("Logo");
    page.addSubview(logo);
    auto hidden = button("Hidden", page);
    hidden->setHidden(true);
    auto decoration = ui::View::create();
    decoration->setAccessibilityHidden(true);
    button("Inside decoration", *decoration);
    page.addSubview(decoration);

    int taps = 0;
    auto card = ui::View::create({0, 100, 300, 80});
    card->addGestureRecognizer(ui::TapGestureRecognizer::create([&](ui::TapGestureRecognizer&) { ++taps; }));
    card->addSubview(ui::ImageView::create());
    auto about = ui::View::create(); // a plain container: its texts still belong to the card
    label("Lesson 1", *about);
    auto length = label("Length 00:20", *about);
    card->addSubview(about);
    auto download = button("Download", *card);
    download->setAccessibilityHint("Lesson 1");
    page.addSubview(card);

    auto slider = ui::Slider::create();
    slider->setMaximumValue(20);
    slider->setValue(5);
    slider->setAccessibilityLabel("Position");
    slider->setAccessibilityValue("00:05 / 00:20");
    page.addSubview(slider);
    auto field = ui::TextField::create();
    field->setPlaceholder("Search");
    field->setText("测试");
    page.addSubview(field);
    settle();

    EXPECT_EQ(seen(*window),
              (std::vector<std::string>{"text Course", "image Logo", "button Lesson 1, Length 00:20",
                                        "slider Position", "textinput Search"}));
    EXPECT_EQ(seen(*card), (std::vector<std::string>{"button Download"}));
    EXPECT_EQ(Accessibility::parentOf(*download), card.get());
    EXPECT_FALSE(Accessibility::isObject(*length)); // folded into the card's name
    EXPECT_EQ(Accessibility::describe(*download).description, "Lesson 1");

    const auto s = Accessibility::describe(*slider);
    ASSERT_TRUE(s.value);
    EXPECT_EQ(s.value->current, 5);
    EXPECT_EQ(s.value->maximum, 20);
    EXPECT_EQ(s.value->text, "00:05 / 00:20");
    EXPECT_FALSE(s.activatable); // a slider is set, not pressed
    const auto f = Accessibility::describe(*field);
    EXPECT_EQ(f.text, "测试");
    EXPECT_TRUE(f.editable && f.focusable);

    // The card's action is its tap; a slider's value is set as a drag would set it.
    EXPECT_TRUE(Accessibility::describe(*card).activatable);
    EXPECT_TRUE(Accessibility::activate(*card));
    EXPECT_EQ(taps, 1);
    std::vector<std::string> events;
    slider->addTarget([&](ui::Control&) { events.push_back("down"); }, ui::TouchDown);
    slider->addTarget([&](ui::Control&) { events.push_back("changed"); }, ui::ValueChanged);
    slider->addTarget([&](ui::Control&) { events.push_back("up"); }, ui::TouchUpInside);
    EXPECT_TRUE(Accessibility::setValue(*slider, 12));
    EXPECT_EQ(slider->value(), 12);
    EXPECT_EQ(events, (std::vector<std::string>{"down", "changed", "up"}));
    EXPECT_FALSE(Accessibility::setValue(*card, 3));
    EXPECT_FALSE(Accessibility::activate(*slider));
}

TEST_F(AccessibleTest, WhatTheApplicationSaysOfAViewComesBeforeWhatItsKindSays) {
    ui::View& page = *root->view();
    auto pictureButton = ui::Button::create(); // drawn as a picture: no title
    page.addSubview(pictureButton);
    auto heading = label("Chapters", page);
    heading->setAccessibilityRole(AccessibleRole::Heading);
    auto group = ui::View::create();
    group->setAccessibilityLabel("Now playing");
    label("Lesson 2", *group);
    button("Pause", *group);
    page.addSubview(group);
    settle();

    EXPECT_EQ(seen(page), (std::vector<std::string>{"button ", "heading Chapters", "group Now playing"}));
    pictureButton->setAccessibilityLabel("Full screen");
    EXPECT_EQ(Accessibility::describe(*pictureButton).name, "Full screen");
    EXPECT_EQ(seen(*group), (std::vector<std::string>{"button Pause"})); // its text is in its name
    EXPECT_EQ(ui::accessibleRoleNamed("listitem"), AccessibleRole::ListItem);
    EXPECT_EQ(ui::accessibleRoleNamed("no such role"), AccessibleRole::None);
}

// The observer a screen reader's bridge installs hears each kind of change once.
class Recorder : public ui::AccessibilityObserver {
public:
    void focusChanged(ui::View* view) override { heard.push_back("focus " + nameOf(view)); }
    void nameChanged(ui::View& view) override { heard.push_back("name " + nameOf(&view)); }
    void valueChanged(ui::View& view) override { heard.push_back("value " + nameOf(&view)); }
    void childrenChanged(ui::View& parent) override { heard.push_back("children " + nameOf(&parent)); }
    void announce(const std::string& text, bool urgent) override {
        heard.push_back(std::string(urgent ? "urgent " : "say ") + text);
    }
    static std::string nameOf(ui::View* view) { return view ? Accessibility::describe(*view).name : "-"; }
    std::vector<std::string> heard;
};

TEST_F(AccessibleTest, AnObserverHearsTheFocusNamesValuesChildrenAndMessages) {
    ui::View& page = *root->view();
    page.setAccessibilityLabel("Page");
    auto first = button("First", page);
    auto time = label("00:01", page);
    auto slider = ui::Slider::create();
    slider->setAccessibilityLabel("Position");
    page.addSubview(slider);
    settle();
    Recorder recorder;
    ui::setAccessibilityObserver(&recorder);

    ui::KeyFocus::shared().setFocused(first);
    time->setText("00:02");
    time->setText("00:02"); // unchanged: nothing to tell
    slider->setValue(0.5f);
    slider->setValue(0.5f);
    button("Second", page);
    ui::Toast::show(root->view(), "下载完成");
    ui::setAccessibilityObserver(nullptr);
    time->setText("00:03"); // nobody listens: nothing is told

    // Views being built are heard too (a title set before the button is added): the bridge
    // tells readers only of objects in a window.
    EXPECT_EQ(recorder.heard,
              (std::vector<std::string>{"focus First", "name 00:02", "value Position", "name Second",
                                        "children Page", "name 下载完成", "children 下载完成",
                                        "children Page", "say 下载完成"}));
}

} // namespace
