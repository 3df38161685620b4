#pragma once
// SystemVolume and VolumeView. SystemVolume is the application's output volume (0 to 1)
// that the audio output applies; VolumeView shows it with a slider of class
// "MPVolumeSlider" among its subviews, bound both ways to it.
//
// Thread: main thread only.

#include "platform/ui/Slider.h"

#include <functional>
#include <vector>

namespace ui {

class SystemVolume {
public:
    static SystemVolume& shared();
    float value() const { return m_value; }
    void setValue(float value); // kept within 0 to 1; observers hear of changes
    // Observers live as long as `owner`.
    void addObserver(std::weak_ptr<const void> owner, std::function<void(float)> observer);

private:
    float m_value = 1.0f;
    std::vector<std::pair<std::weak_ptr<const void>, std::function<void(float)>>> m_observers;
};

class VolumeSlider : public Slider {
public:
    static std::shared_ptr<VolumeSlider> create();
    std::string className() const override { return "MPVolumeSlider"; }
    // Setting the slider sets the volume.
    void setValue(float v, bool animated = false) override;

protected:
    VolumeSlider() = default;
};

class VolumeView : public View {
public:
    static std::shared_ptr<VolumeView> create();
    std::string className() const override { return "MPVolumeView"; }
    Size sizeThatFits(Size) const override { return {200, 34}; }
    void layoutSubviews() override;

protected:
    VolumeView() = default;
};

} // namespace ui
