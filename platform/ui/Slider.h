#pragma once
// Slider: a value between a minimum and a maximum, set by dragging along a track. A press
// anywhere on the track moves the thumb there; dragging follows the finger and sends
// value-changed events. Subclasses may move the thumb's rectangle (thumbRect).
//
// Thread: main thread only.

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"

#include <map>

namespace ui {

class Slider : public Control {
public:
    static std::shared_ptr<Slider> create(Rect frame = {});
    std::string className() const override { return "UISlider"; }

    float minimumValue() const { return m_min; }
    void setMinimumValue(float v);
    float maximumValue() const { return m_max; }
    void setMaximumValue(float v);
    float value() const { return m_value; }
    virtual void setValue(float v, bool animated = false);

    void setThumbImage(std::shared_ptr<Image> image, unsigned state = StateNormal);
    std::shared_ptr<Image> thumbImage(unsigned state) const;
    void setMinimumTrackTintColor(Color c);
    void setMaximumTrackTintColor(Color c);
    Color minimumTrackTintColor() const { return m_minTrack; }
    Color maximumTrackTintColor() const { return m_maxTrack; }

    virtual Rect trackRect(const Rect& bounds) const;
    virtual Rect thumbRect(const Rect& bounds, const Rect& track, float value) const;

    std::optional<Size> intrinsicContentSize() const override { return Size{118, 31}; }
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    Slider() = default;
    void beginTracking(Point p) override;
    void continueTracking(Point p) override;
    // The value a press at `p` (in the slider's coordinates) would set.
    float valueAt(Point p) const;

private:
    Size thumbSize() const;

    float m_min = 0, m_max = 1, m_value = 0;
    std::map<unsigned, std::shared_ptr<Image>> m_thumbs;
    Color m_minTrack{0, 122.0 / 255, 1, 1};
    Color m_maxTrack{0.78, 0.78, 0.8, 1};
};

} // namespace ui
