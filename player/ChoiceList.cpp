/*
 * Builds a view that covers the player and holds a dark panel of buttons, one per choice, and
 * handles the taps and keys that reach it. create() lays the rows out at full height; openOver()
 * then puts the list into its host, shrinks the rows if the host is short, places the panel by the
 * anchor and registers the key handler. A picked row, a tap beside the panel and Escape all end in
 * close(), which undoes both the registration and the place in the host. m_buttons and m_tags run
 * in parallel, so an index into one fits the other.
 */
#include "player/ChoiceList.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyFocus.h"
#include "platform/ui/KeyPress.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

namespace {
constexpr double kRowHeight = 30;
// Rows never shrink below this, so a long list in a very short host can still be taller than the
// host.
constexpr double kShortestRow = 20;
} // namespace

std::shared_ptr<ChoiceList> ChoiceList::create(std::vector<Choice> choices, int current,
                                               std::function<void(int tag)> chosen, double width) {
    std::shared_ptr<ChoiceList> list(new ChoiceList());
    // The recognizer and the buttons belong to the list, so a strong pointer in their closures
    // would keep the list alive through itself.
    std::weak_ptr<ChoiceList> weak = list;
    // A tap beside the panel closes the list; the panel's own taps are its buttons'.
    auto beside = ui::TapGestureRecognizer::create([weak](ui::TapGestureRecognizer&) {
        if (auto l = weak.lock())
            l->close();
    });
    // The touch is converted to the panel's own coordinates, so the test holds wherever openOver()
    // has moved the panel.
    beside->setShouldReceiveTouch([weak](const ui::Touch& touch) {
        auto l = weak.lock();
        return l && !l->m_panel->pointInside(touch.locationIn(l->m_panel.get()));
    });
    list->addGestureRecognizer(beside);
    list->m_panel = ui::View::create();
    list->m_panel->setBackgroundColor(ui::Color::black().withAlpha(0.85));
    list->m_panel->setCornerRadius(6);
    list->addSubview(list->m_panel);
    // A margin of 4 goes above the first row and below the last: three rows leave y at 94 and the
    // panel 98 high.
    double y = 4;
    for (const auto& [title, tag] : choices) {
        auto button = ui::Button::create({0, y, width, kRowHeight});
        button->setTitle(title);
        button->setTitleFont(ui::Font::systemFont(13));
        button->setTitleColor(ui::Color::white());
        button->setTitleColor(ui::Color{0.36, 0.62, 1.0, 1.0}, ui::StateSelected);
        button->setSelected(tag == current);
        button->addTarget(
            list,
            [weak, chosen, t = tag](ui::Control&) {
                // The list closes before the choice is reported, so `chosen` runs with the list
                // out of its host and its key handler removed.
                if (auto l = weak.lock())
                    l->close();
                if (chosen)
                    chosen(t);
            },
            ui::TouchUpInside);
        list->m_panel->addSubview(button);
        list->m_buttons.push_back(button);
        list->m_tags.push_back(tag);
        y += kRowHeight;
    }
    list->m_panel->setFrame({0, 0, width, y + 4});
    return list;
}

void ChoiceList::openOver(const std::shared_ptr<ui::View>& host, const ui::View& anchor) {
    foundation::RunLoop::assertOnMainThread("ChoiceList::openOver");
    setFrame(host->bounds());
    // Only the covering view is set to follow a resize of the host; the row height and the panel's
    // place are worked out once, here.
    setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    host->addSubview(sharedSelf());
    const ui::Rect at = anchor.convertRect(anchor.bounds(), host.get());
    // A short player (a phone-wide embedded one is 211 points high) gets shorter rows
    // rather than rows out of its reach.
    const double rows = static_cast<double>(m_buttons.size());
    // The 8 is the two margins. In a host 211 high, 5 rows would get 40.6 each and are held to 30,
    // 8 rows get 25.4, and 12 would get 16.9 and are held to 20. The inner max avoids dividing by
    // zero for an empty list.
    const double row = std::clamp((bounds().height() - 8) / std::max(1.0, rows), kShortestRow, kRowHeight);
    const double width = m_panel->frame().width();
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setFrame({0, 4 + row * static_cast<double>(i), width, row});
    m_panel->setFrame({0, 0, width, row * rows + 8});
    const ui::Size size = m_panel->frame().size;
    // Centred on the anchor, then pushed inside the host: a panel 64 wide centred at 300 in a host
    // 320 wide moves from 268 to 256. The inner max keeps the upper limit from falling below 0,
    // which std::clamp requires.
    const double x =
        std::clamp(at.midX() - size.width / 2, 0.0, std::max(0.0, bounds().width() - size.width));
    // Without enough room above the anchor the panel stops at the host's top edge and may cover
    // the anchor.
    const double y =
        std::clamp(at.y() - size.height - 4, 0.0, std::max(0.0, bounds().height() - size.height));
    m_panel->setFrame({x, y, size.width, size.height});
    // Its keys come before the player's while it is open (the newest handler is asked first).
    std::weak_ptr<ChoiceList> weak = std::static_pointer_cast<ChoiceList>(sharedSelf());
    // The list is the key of its own registration; close() removes the handler by the same
    // pointer.
    ui::Application::shared().addKeyHandler(sharedSelf(), [weak](const ui::KeyPress& key) {
        auto self = weak.lock();
        return self && self->handleKey(key);
    });
    // Opened from the keyboard: its focus goes to the current choice.
    if (ui::KeyFocus::shared().focused() == &anchor)
        for (const auto& button : m_buttons)
            if (button->isSelected()) {
                // Several rows can be selected once setMarked() has been used, so the search stops
                // at the first.
                ui::KeyFocus::shared().setFocused(button);
                break;
            }
}

bool ChoiceList::handleKey(const ui::KeyPress& key) {
    // A list that has left its host takes no more keys, even if the handler is still asked. Enter
    // and Space are not handled here either and return false.
    if (!superview() || m_buttons.empty() || key.ctrl || key.alt)
        return false;
    const std::string& n = key.name;
    if (n == "escape") {
        close();
        return true;
    }
    const bool back = n == "up" || n == "left", on = n == "down" || n == "right";
    if (!back && !on && n != "home" && n != "end")
        return false;
    // From the focused choice, else the current one.
    const ui::View* focused = ui::KeyFocus::shared().focused();
    auto it =
        std::find_if(m_buttons.begin(), m_buttons.end(), [&](const auto& b) { return b.get() == focused; });
    if (it == m_buttons.end())
        it = std::find_if(m_buttons.begin(), m_buttons.end(), [](const auto& b) { return b->isSelected(); });
    const std::size_t at = static_cast<std::size_t>(it - m_buttons.begin());
    const std::size_t last = m_buttons.size() - 1;
    // `at` equals the button count when no row is focused or selected; then down goes to the first
    // row and up to the last. Otherwise a step stops at the ends without wrapping, and the test
    // for 0 keeps the unsigned index from going below zero.
    std::size_t next = 0;
    if (n == "home")
        next = 0;
    else if (n == "end")
        next = last;
    else if (at == m_buttons.size())
        next = back ? last : 0;
    else
        next = back ? (at == 0 ? 0 : at - 1) : std::min(last, at + 1);
    ui::KeyFocus::shared().setFocused(m_buttons[next]);
    return true;
}

void ChoiceList::setMarked(int tag, bool marked) {
    for (std::size_t i = 0; i < m_tags.size(); ++i)
        if (m_tags[i] == tag)
            m_buttons[i]->setSelected(marked);
}

void ChoiceList::close() {
    // The handler goes first, because leaving the superview can release the last strong reference
    // to the list.
    ui::Application::shared().removeKeyHandler(this);
    removeFromSuperview();
}
