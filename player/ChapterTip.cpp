/*
 * Shows the title of the chapter at a given time in a label above a slider's thumb. The label is
 * made once, hidden, as a subview of the host; show() refills and moves it, or hides it when the
 * host is gone or no chapter covers the time.
 */
#include "player/ChapterTip.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Label.h"
#include "player/QvSlider.h"

#include <algorithm>

namespace {
constexpr double kPadding = 8;
constexpr double kHeight = 24;
constexpr double kGap = 2; // between the box and the thumb
} // namespace

ChapterTip::ChapterTip(const std::shared_ptr<ui::View>& host)
    : m_host(host)
    , m_label(ui::Label::create()) {
    m_label->setFont(ui::Font::systemFont(13));
    m_label->setTextColor(ui::Color::white());
    m_label->setTextAlignment(ui::TextAlignment::Center);
    m_label->setBackgroundColor(ui::Color::black().withAlpha(0.8));
    m_label->setCornerRadius(4);
    m_label->setHidden(true);
    host->addSubview(m_label);
}

void ChapterTip::show(const QvSlider& slider, double seconds) {
    foundation::RunLoop::assertOnMainThread("ChapterTip::show");
    auto host = m_host.lock();
    const int under = media::chapterIndexAt(m_chapters, seconds);
    if (!host || under < 0) {
        hide();
        return;
    }
    m_label->setText(m_chapters[static_cast<std::size_t>(under)].title);
    const ui::Rect bounds = slider.bounds();
    // The thumb's place for the time asked, not the slider's own value, in the host's coordinates
    // because the label lies there.
    const ui::Rect thumb =
        slider.convertRect(slider.thumbRect(bounds, slider.trackRect(bounds), float(seconds)), host.get());
    const double width =
        std::min(host->bounds().width(),
                 m_label->sizeThatFits({host->bounds().width(), kHeight}).width + 2 * kPadding);
    const double centre = thumb.x() + thumb.width() / 2;
    // Keeps the box inside the host: 100 wide in a host of 300, a centre at 20 gives 0 instead of
    // -30, and one at 290 gives 200. The inner max keeps clamp's upper bound from going negative.
    const double x = std::clamp(centre - width / 2, 0.0, std::max(0.0, host->bounds().width() - width));
    m_label->setFrame({x, thumb.y() - kHeight - kGap, width, kHeight});
    host->bringSubviewToFront(m_label);
    m_label->setHidden(false);
}

void ChapterTip::hide() {
    m_label->setHidden(true);
}
