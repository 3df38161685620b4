#pragma once
// ProgressView: a thin bar filled from the left to show how far something has got
// (0 to 1).
//
// Thread: main thread only.

#include "platform/ui/View.h"

namespace ui {

class ProgressView : public View {
public:
    static std::shared_ptr<ProgressView> create(Rect frame = {});
    std::string className() const override { return "UIProgressView"; }

    float progress() const { return m_progress; }
    void setProgress(float progress); // kept within 0 to 1
    void setProgressTintColor(Color color);
    void setTrackTintColor(Color color);

    std::optional<Size> intrinsicContentSize() const override { return Size{150, 4}; }
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    ProgressView() = default;

private:
    float m_progress = 0;
    Color m_fill{0, 122.0 / 255, 1, 1};
    Color m_track{0.85, 0.85, 0.87, 1};
};

} // namespace ui
