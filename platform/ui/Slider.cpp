/*
 * Maps a value to a thumb position along a track and back again. A press or drag runs valueAt to
 * turn the point into a value, stores it through setValue and then sends ValueChanged, while
 * drawing goes the other way through trackRect and thumbRect. Both directions take the thumb's
 * size from thumbSize, so they agree only while they use the same image and state. The value stays
 * between the minimum and the maximum, whichever of the three is set.
 */
#include "platform/ui/Slider.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {
constexpr double kDefaultThumb = 28;
constexpr double kTrackHeight = 2;
} // namespace

std::shared_ptr<Slider> Slider::create(Rect frame) {
    std::shared_ptr<Slider> slider(new Slider());
    slider->setFrame(frame);
    return slider;
}

void Slider::setMinimumValue(float v) {
    m_min = v;
    // A minimum above the maximum pushes the maximum up, since std::clamp needs ordered bounds:
    // setting 5 on a range of 0 to 1 leaves 5 to 5 and the value 5.
    if (m_max < m_min)
        m_max = m_min;
    m_value = std::clamp(m_value, m_min, m_max);
    setNeedsDisplay();
}

void Slider::setMaximumValue(float v) {
    m_max = v;
    if (m_min > m_max)
        m_min = m_max;
    m_value = std::clamp(m_value, m_min, m_max);
    setNeedsDisplay();
}

// The animated flag has no effect here. Setting a value from code tells the accessibility observer
// of a real change but sends no ValueChanged; the tracking methods do that.
void Slider::setValue(float v, bool) {
    if (std::isnan(v))
        return;
    const float before = m_value;
    m_value = std::clamp(v, m_min, m_max);
    setNeedsDisplay();
    if (auto* observer = accessibilityObserver(); observer && m_value != before)
        observer->valueChanged(*this);
}

void Slider::setThumbImage(std::shared_ptr<Image> image, unsigned state) {
    m_thumbs[state] = std::move(image);
    setNeedsDisplay();
}

std::shared_ptr<Image> Slider::thumbImage(unsigned state) const {
    auto it = m_thumbs.find(state);
    // A state without its own image uses the normal one; null means that draw paints a plain round
    // thumb.
    if (it == m_thumbs.end())
        it = m_thumbs.find(StateNormal);
    return it == m_thumbs.end() ? nullptr : it->second;
}

void Slider::setMinimumTrackTintColor(Color c) {
    m_minTrack = c;
    setNeedsDisplay();
}

void Slider::setMaximumTrackTintColor(Color c) {
    m_maxTrack = c;
    setNeedsDisplay();
}

Size Slider::thumbSize() const {
    auto img = thumbImage(state());
    return img ? img->size() : Size{kDefaultThumb, kDefaultThumb};
}

Rect Slider::trackRect(const Rect& bounds) const {
    return {bounds.x(), bounds.midY() - kTrackHeight / 2, bounds.width(), kTrackHeight};
}

Rect Slider::thumbRect(const Rect& bounds, const Rect& track, float value) const {
    (void)bounds;
    Size t = thumbSize();
    double span = m_max > m_min ? (value - m_min) / (m_max - m_min) : 0;
    // The thumb stays wholly on the track, so its left edge travels the track's width less its
    // own: on a 128 point track with a 28 point thumb, half way is x = 50 and the thumb's middle
    // is at 64.
    double x = track.x() + span * std::max(0.0, track.width() - t.width);
    return {x, track.midY() - t.height / 2, t.width, t.height};
}

float Slider::valueAt(Point p) const {
    Rect track = trackRect(bounds());
    double thumb = thumbSize().width;
    double usable = std::max(1.0, track.width() - thumb);
    // The inverse of thumbRect, with the finger at the thumb's middle: 64 on that same track gives
    // (64 - 14) / 100 = 0.5. The floor of 1 on the usable width avoids dividing by zero when the
    // thumb fills the track.
    double span = std::clamp((p.x - track.x() - thumb / 2) / usable, 0.0, 1.0);
    return static_cast<float>(m_min + span * (m_max - m_min));
}

void Slider::beginTracking(Point p) {
    setValue(valueAt(p));
    // A press sends the event even when the value stays the same; a drag sends it only for a
    // change.
    sendActionsForControlEvents(ValueChanged);
}

void Slider::continueTracking(Point p) {
    float before = m_value;
    setValue(valueAt(p));
    if (m_value != before)
        sendActionsForControlEvents(ValueChanged);
}

void Slider::draw(cairo_t* cr, const Rect& bounds) const {
    Rect track = trackRect(bounds);
    Rect thumb = thumbRect(bounds, track, m_value);
    double split = thumb.midX();
    auto bar = [&](double from, double to, Color c) {
        if (to <= from)
            return;
        cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
        cairo_rectangle(cr, from, track.y(), to - from, track.height());
        cairo_fill(cr);
    };
    bar(track.minX(), split, m_minTrack);
    bar(split, track.maxX(), m_maxTrack);
    if (auto img = thumbImage(state())) {
        cairo_save(cr);
        cairo_translate(cr, thumb.x(), thumb.y());
        // Stretches the image to the rectangle thumbRect gave, which a subclass may have sized
        // differently from the image.
        cairo_scale(cr, thumb.width() / std::max(1.0, img->size().width),
                    thumb.height() / std::max(1.0, img->size().height));
        cairo_set_source_surface(cr, img->surface(), 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        return;
    }
    double r = std::min(thumb.width(), thumb.height()) / 2;
    // The shadow is a faint disc one point lower, painted first so that the white thumb covers all
    // but its edge.
    cairo_arc(cr, thumb.midX(), thumb.midY() + 1, r, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
    cairo_fill(cr);
    cairo_arc(cr, thumb.midX(), thumb.midY(), r - 0.5, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
}

} // namespace ui
