/*
 * Builds a column of speed buttons in a small panel, on a view that covers the host and catches
 * taps beside the panel. Creation lays out the panel at the origin; opening then moves it next to
 * the anchor. Both a choice and a tap outside end in the same close, which takes the view off its
 * host.
 */
#include "player/SpeedList.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>

namespace {
constexpr double kRowHeight = 30;
constexpr double kWidth = 64;
} // namespace

std::shared_ptr<SpeedList> SpeedList::create(std::vector<Speed> speeds, float current,
                                             std::function<void(float rate)> chosen) {
    std::shared_ptr<SpeedList> list(new SpeedList());
    // The handlers belong to the list's own buttons and recognizer, so a strong pointer in them
    // would keep the list alive for ever.
    std::weak_ptr<SpeedList> weak = list;
    // A tap beside the panel closes the list; the panel's own taps are its buttons'.
    auto beside = ui::TapGestureRecognizer::create([weak](ui::TapGestureRecognizer&) {
        if (auto l = weak.lock())
            l->close();
    });
    beside->setShouldReceiveTouch([weak](const ui::Touch& touch) {
        auto l = weak.lock();
        return l && !l->m_panel->pointInside(touch.locationIn(l->m_panel.get()));
    });
    list->addGestureRecognizer(beside);
    list->m_panel = ui::View::create();
    list->m_panel->setBackgroundColor(ui::Color::black().withAlpha(0.85));
    list->m_panel->setCornerRadius(6);
    list->addSubview(list->m_panel);
    double y = 4;
    for (const auto& [title, rate] : speeds) {
        auto button = ui::Button::create({0, y, kWidth, kRowHeight});
        button->setTitle(title);
        button->setTitleFont(ui::Font::systemFont(13));
        button->setTitleColor(ui::Color::white());
        button->setTitleColor(ui::Color{0.36, 0.62, 1.0, 1.0}, ui::StateSelected);
        // An exact comparison: a current rate that is not among the speeds leaves no row marked.
        button->setSelected(rate == current);
        button->addTarget(list, [weak, chosen, r = rate](ui::Control&) {
            if (auto l = weak.lock())
                l->close();
            if (chosen)
                chosen(r);
        }, ui::TouchUpInside);
        list->m_panel->addSubview(button);
        list->m_buttons.push_back(button);
        y += kRowHeight;
    }
    // Seven speeds give 4 + 7 * 30 + 4 = 218 points of height.
    list->m_panel->setFrame({0, 0, kWidth, y + 4});
    return list;
}

void SpeedList::openOver(const std::shared_ptr<ui::View>& host, const ui::View& anchor) {
    foundation::RunLoop::assertOnMainThread("SpeedList::openOver");
    setFrame(host->bounds());
    setAutoresizingMask(ui::FlexibleWidth | ui::FlexibleHeight);
    host->addSubview(sharedSelf());
    const ui::Rect at = anchor.convertRect(anchor.bounds(), host.get());
    const ui::Size size = m_panel->frame().size;
    // Centred on the anchor, then kept inside the list: in a width of 320 with the anchor's middle
    // at 300, 268 becomes 256. The inner maximum keeps the upper limit from falling below zero,
    // which std::clamp does not allow.
    const double x = std::clamp(at.midX() - size.width / 2, 0.0, std::max(0.0, bounds().width() - size.width));
    const double y = std::clamp(at.y() - size.height - 4, 0.0, std::max(0.0, bounds().height() - size.height));
    m_panel->setFrame({x, y, size.width, size.height});
}

void SpeedList::close() {
    removeFromSuperview();
}
