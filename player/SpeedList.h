#pragma once
// SpeedList: the seven speeds as a list in order of rate (0.5x at the top... 3.0x at the
// bottom), the current one marked, opened over the player by holding the speed button;
// a tap on a speed chooses it, a tap anywhere else closes the list. It covers the whole
// overlay while open, so that tap goes nowhere else.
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
}

class SpeedList : public ui::View {
public:
    using Speed = std::pair<std::string, float>; // title, rate
    // `speeds` in the order shown; `chosen` hears the rate picked.
    static std::shared_ptr<SpeedList> create(std::vector<Speed> speeds, float current,
                                             std::function<void(float rate)> chosen);
    std::string className() const override { return "SpeedList"; }
    // Covers `host`, with its panel just above `anchor` (the speed button).
    void openOver(const std::shared_ptr<ui::View>& host, const ui::View& anchor);
    void close();
    const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return m_buttons; }

private:
    SpeedList() = default;
    std::shared_ptr<ui::View> m_panel;
    std::vector<std::shared_ptr<ui::Button>> m_buttons;
};
