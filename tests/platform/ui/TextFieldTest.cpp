// A text field as it is typed in: the caret and the selection by the keys, the clipboard,
// and an input method's composition shown at the caret until it commits.

#include "platform/ui/TextField.h"
#include "platform/ui/Clipboard.h"
#include "support/UITest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::UITest;

class TextFieldTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        field = ui::TextField::create({20, 100, 300, 40});
        root->view()->addSubview(field);
        field->setOnChange([this](const std::string& text) { changes.push_back(text); });
        field->focus();
        settle();
    }
    // Steps: "key:NAME" presses a key, "compose:TEXT" composes, anything else is typed.
    void perform(const std::vector<std::string>& steps) {
        for (const auto& step : steps) {
            if (step.rfind("key:", 0) == 0)
                ui::Application::shared().sendKey(ui::KeyPress::parse(step.substr(4)));
            else if (step.rfind("compose:", 0) == 0)
                ui::Application::shared().sendComposition(step.substr(8), 1);
            else
                ui::Application::shared().sendText(step);
        }
    }

    std::shared_ptr<ui::TextField> field;
    std::vector<std::string> changes;
};

TEST_F(TextFieldTest, TheKeysMoveTheCaretSelectAndEditWhereItIs) {
    const struct {
        std::vector<std::string> steps;
        const char* text;
        const char* selected;
    } cases[] = {
        {{"ab", "key:left", "X"}, "aXb", ""},
        {{"héllo wörld", "key:home", "key:shift+right", "key:shift+right", "Z"}, "Zllo wörld", ""},
        {{"héllo wörld", "key:shift+left", "key:shift+left"}, "héllo wörld", "ld"},
        {{"one two three", "key:ctrl+left", "key:ctrl+left", "key:backspace"}, "onetwo three", ""},
        {{"one two three", "key:home", "key:ctrl+right", "key:ctrl+shift+right"}, "one two three", " two"},
        {{"课程", "key:left", "key:delete"}, "课", ""},
        {{"课程", "key:delete"}, "课程", ""}, // nothing after the caret
        {{"abc", "key:home", "key:backspace"}, "abc", ""},
        {{"abcd", "key:left", "key:shift+left", "key:shift+left", "key:backspace"}, "ad", ""},
        {{"abcd", "key:shift+home", "key:right", "Z"}, "abcdZ", ""}, // → ends a selection at its end
        {{"abc", "key:ctrl+a"}, "abc", "abc"},
        {{"abc", "key:ctrl+a", "xyz"}, "xyz", ""},
        {{"line\none\ttab"}, "lineonetab", ""}, // one line: no controls
    };
    for (const auto& c : cases) {
        field->setText("");
        perform(c.steps);
        EXPECT_EQ(field->text(), c.text) << ::testing::PrintToString(c.steps);
        EXPECT_EQ(field->selectedText(), c.selected) << ::testing::PrintToString(c.steps);
    }
}

TEST_F(TextFieldTest, CutCopyAndPasteGoThroughTheClipboard) {
    perform({"学员 Ming", "key:ctrl+a", "key:ctrl+c"});
    EXPECT_EQ(ui::Clipboard::shared().text(), "学员 Ming");
    perform({"key:end", "key:ctrl+v"});
    EXPECT_EQ(field->text(), "学员 Ming学员 Ming");
    perform({"key:ctrl+a", "key:ctrl+x"});
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(ui::Clipboard::shared().text(), "学员 Ming学员 Ming");
    perform({"key:ctrl+c"}); // nothing selected: the clipboard keeps what it had
    EXPECT_EQ(ui::Clipboard::shared().text(), "学员 Ming学员 Ming");
    ui::Clipboard::shared().setText("a\nb");
    perform({"key:ctrl+v"});
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(changes.back(), "ab");
}

TEST_F(TextFieldTest, WhatAnInputMethodComposesShowsAtTheCaretAndBecomesTextWhenCommitted) {
    std::vector<std::optional<ui::Rect>> carets;
    ui::Application::shared().setCaretObserver(
        [&](std::optional<ui::Rect> caret) { carets.push_back(caret); });
    perform({"ab", "key:left"});
    const std::size_t changed = changes.size();
    host->render();
    ASSERT_FALSE(carets.empty());
    const ui::Rect before = *carets.back();
    EXPECT_GT(before.x(), 20 + 10);
    EXPECT_LT(before.x(), 20 + 10 + 40);
    EXPECT_GE(before.y(), 100);

    // Composing: no text yet, nothing changed for the owner, the keys are the input method's.
    ui::Application::shared().sendComposition("zhong", 5);
    perform({"key:backspace", "key:left"});
    EXPECT_EQ(field->text(), "ab");
    EXPECT_EQ(field->composition(), "zhong");
    EXPECT_EQ(changes.size(), changed);
    host->render();
    // The candidates open beside the caret, which is past what is composed.
    EXPECT_GT(carets.back()->x(), before.x() + 20);

    perform({"中"}); // committed
    EXPECT_EQ(field->text(), "a中b");
    EXPECT_EQ(field->composition(), "");
    EXPECT_EQ(changes.back(), "a中b");
    EXPECT_EQ(field->caret(), std::string("a中").size());

    // A composition the input method ends without a word leaves the text as it was; one
    // going on when the focus leaves is dropped.
    ui::Application::shared().sendComposition("x", 1);
    ui::Application::shared().sendComposition("", 0);
    EXPECT_EQ(field->text(), "a中b");
    ui::Application::shared().sendComposition("y", 1);
    ui::Application::shared().setTextFocus(nullptr);
    EXPECT_EQ(field->composition(), "");
    EXPECT_FALSE(carets.back().has_value());
    EXPECT_FALSE(ui::Application::shared().sendComposition("z", 1));
}

} // namespace
