#pragma once
// QvSlider: the progress slider of the control overlay. Its thumb is placed as on a
// track 30 points longer at each end, then shrunk by 10 points on every side, so a
// small thumb reaches the ends of a short track.
//
// Thread: main thread only.

#include "platform/ui/Slider.h"

#include <functional>
#include <optional>
#include <vector>

class QvSlider : public ui::Slider {
public:
    static std::shared_ptr<QvSlider> create(ui::Rect frame = {});
    std::string className() const override { return "QvSlider"; }
    ui::Rect thumbRect(const ui::Rect& bounds, const ui::Rect& track, float value) const override;
    // Marks on the track at these fractions of it (the lesson's chapters).
    void setMarks(std::vector<double> fractions);
    const std::vector<double>& marks() const { return m_marks; }
    void draw(cairo_t* cr, const ui::Rect& bounds) const override;
    // The mouse over the slider (no button held): the value under it, then none when it
    // leaves; for the chapter's title over the bar.
    void setHoverHandler(std::function<void(std::optional<float> value)> handler) {
        m_hover = std::move(handler);
    }
    bool hoverMoved(ui::Point pointInSelf) override;
    void hoverEnded() override;

private:
    QvSlider() = default;
    std::vector<double> m_marks;
    std::function<void(std::optional<float>)> m_hover;
};
