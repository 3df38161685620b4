/*
 * Extends the base slider with chapter marks and hover reports. Marks are kept as fractions of the
 * track, so they follow it when the slider is resized, and are painted over the base drawing.
 */
#include "player/QvSlider.h"
#include "platform/foundation/RunLoop.h"

#include <cairo.h>

std::shared_ptr<QvSlider> QvSlider::create(ui::Rect frame) {
    foundation::RunLoop::assertOnMainThread("QvSlider::create");
    std::shared_ptr<QvSlider> slider(new QvSlider());
    slider->setFrame(frame);
    return slider;
}

ui::Rect QvSlider::thumbRect(const ui::Rect& bounds, const ui::Rect& track, float value) const {
    ui::Rect widened{track.x() - 30, track.y(), track.width() + 60, track.height()};
    return ui::Slider::thumbRect(bounds, widened, value).insetBy({10, 10, 10, 10});
}

void QvSlider::setMarks(std::vector<double> fractions) {
    // Written as a negation so that NaN, which fails both comparisons, is dropped too.
    std::erase_if(fractions, [](double f) { return !(f > 0 && f < 1); }); // none at the very ends
    m_marks = std::move(fractions);
    setNeedsDisplay();
}

void QvSlider::draw(cairo_t* cr, const ui::Rect& bounds) const {
    ui::Slider::draw(cr, bounds);
    if (m_marks.empty())
        return;
    const ui::Rect track = trackRect(bounds);
    cairo_save(cr);
    cairo_set_source_rgba(cr, 1, 0.78, 0.2, 1);
    // Each mark is 3 wide and centred on its fraction: with a track at x 10 and 200 wide, 0.25
    // gives 10 + 50 - 1.5 = 58.5.
    for (double f : m_marks)
        cairo_rectangle(cr, track.x() + f * track.width() - 1.5, track.y() - 2, 3, track.height() + 4);
    cairo_fill(cr);
    cairo_restore(cr);
}

bool QvSlider::hoverMoved(ui::Point pointInSelf) {
    if (!m_hover || isHidden())
        return false;
    m_hover(valueAt(pointInSelf));
    return true;
}

void QvSlider::hoverEnded() {
    if (m_hover)
        m_hover(std::nullopt);
}
