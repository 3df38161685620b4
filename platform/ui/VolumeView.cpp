/*
 * Holds one shared volume and a slider bound both ways to it. Moving the slider passes its value
 * to SystemVolume, which tells its observers, the slider's own among them; that observer calls the
 * base Slider::setValue, so the change does not come round again.
 */
#include "platform/ui/VolumeView.h"

#include <algorithm>
#include <cmath>

namespace ui {

SystemVolume& SystemVolume::shared() {
    static SystemVolume volume;
    return volume;
}

void SystemVolume::setValue(float value) {
    // NaN would pass through clamp and never equal m_value.
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    if (value == m_value)
        return;
    m_value = value;
    std::erase_if(m_observers, [](const auto& o) { return o.first.expired(); });
    // Iterates a copy, since an observer may add another during the loop.
    auto observers = m_observers;
    for (auto& [owner, observer] : observers) {
        if (auto alive = owner.lock())
            observer(value);
    }
}

void SystemVolume::addObserver(std::weak_ptr<const void> owner, std::function<void(float)> observer) {
    m_observers.emplace_back(std::move(owner), std::move(observer));
}

void VolumeSlider::setValue(float v, bool animated) {
    Slider::setValue(v, animated);
    SystemVolume::shared().setValue(value());
}

std::shared_ptr<VolumeSlider> VolumeSlider::create() {
    std::shared_ptr<VolumeSlider> slider(new VolumeSlider());
    slider->Slider::setValue(SystemVolume::shared().value());
    std::weak_ptr<VolumeSlider> weak = slider;
    // The slider shows the volume; moving the slider (by hand or in code) sets it.
    SystemVolume::shared().addObserver(slider, [weak](float v) {
        if (auto s = weak.lock())
            s->Slider::setValue(v);
    });
    return slider;
}

std::shared_ptr<VolumeView> VolumeView::create() {
    std::shared_ptr<VolumeView> view(new VolumeView());
    view->addSubview(VolumeSlider::create());
    return view;
}

void VolumeView::layoutSubviews() {
    for (auto& child : subviews())
        child->setFrame(bounds());
}

} // namespace ui
