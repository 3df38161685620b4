#include "platform/ui/KeyInput.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"

namespace ui {

bool deliverKey(const KeyPress& key) {
    auto& app = Application::shared();
    if (app.sendKey(key))
        return true;
    if (key.alt || key.ctrl)
        return false;
    if (key.name == "l" || key.name == "r" || key.name == "p") {
        Device::currentDevice().setOrientation(key.name == "l"   ? DeviceOrientationLandscapeLeft
                                               : key.name == "r" ? DeviceOrientationLandscapeRight
                                                                 : DeviceOrientationPortrait);
        return true;
    }
    if (key.name == "escape") {
        Window* window = app.keyWindow();
        ViewController* top = window ? window->topMostController() : nullptr;
        if (top && top->presentingViewController()) {
            top->dismissViewController(true);
            return true;
        }
    }
    return false;
}

} // namespace ui
