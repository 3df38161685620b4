#pragma once
// ChoiceList: a short list of choices opened over a player from one of its overlay's
// buttons (the speeds in order of rate, the caption tracks), the current one marked; a
// tap on a choice picks it, a tap anywhere else closes the list. It covers the whole
// player while open, so that tap goes nowhere else. While open it takes the keys that
// move in it before the player does: ↑/↓ (←/→) move the keyboard's focus between the
// choices, Home/End to the first and last, Enter or Space pick, Esc closes it.
//
// Thread: main thread only. Made by the control overlay, held by its host view while open.

#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ui {
class Button;
struct KeyPress;
} // namespace ui

class ChoiceList : public ui::View {
public:
    using Choice = std::pair<std::string, int>; // title, the tag `chosen` hears
    // `choices` in the order shown, the one tagged `current` marked, in a panel `width`
    // wide.
    static std::shared_ptr<ChoiceList> create(std::vector<Choice> choices, int current,
                                              std::function<void(int tag)> chosen, double width = 64);
    std::string className() const override { return "ChoiceList"; }
    // Covers `host`, with its panel just above `anchor` (the button that opened it).
    void openOver(const std::shared_ptr<ui::View>& host, const ui::View& anchor);
    void close();
    const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return m_buttons; }
    // Marks (or unmarks) the choice tagged `tag` besides the current one: a switch in the list.
    void setMarked(int tag, bool marked);
    // A key while open; false for the keys it leaves to the player.
    bool handleKey(const ui::KeyPress& key);

private:
    ChoiceList() = default;
    std::shared_ptr<ui::View> m_panel;
    std::vector<std::shared_ptr<ui::Button>> m_buttons;
    std::vector<int> m_tags; // m_buttons' tags, in order
};
