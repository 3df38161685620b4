#include "player/QvSlider.h"

std::shared_ptr<QvSlider> QvSlider::create(ui::Rect frame) {
    std::shared_ptr<QvSlider> slider(new QvSlider());
    slider->setFrame(frame);
    return slider;
}

ui::Rect QvSlider::thumbRect(const ui::Rect& bounds, const ui::Rect& track, float value) const {
    ui::Rect widened{track.x() - 30, track.y(), track.width() + 60, track.height()};
    return ui::Slider::thumbRect(bounds, widened, value).insetBy({10, 10, 10, 10});
}
