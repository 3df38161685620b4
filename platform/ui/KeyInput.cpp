/*
 * Offers a key to a fixed chain of takers and stops at the first that accepts it. The
 * application's handlers come first, so a letter or paging key they use never reaches the host's
 * own actions below.
 */
#include "platform/ui/KeyInput.h"

#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace ui {

bool deliverKey(const KeyPress& key) {
    auto& app = Application::shared();
    if (app.sendKey(key))
        return true;
    // Shift is not tested, so a shifted key can still reach the host's actions; names are compared
    // in lower case.
    if (key.alt || key.ctrl)
        return false;
    if (key.name == "l" || key.name == "r" || key.name == "p") {
        Device::currentDevice().setOrientation(key.name == "l"   ? DeviceOrientationLandscapeLeft
                                               : key.name == "r" ? DeviceOrientationLandscapeRight
                                                                 : DeviceOrientationPortrait);
        return true;
    }
    // The page's list answers the paging keys a player in front did not take.
    if (key.name == "pageup" || key.name == "pagedown" || key.name == "home" || key.name == "end") {
        Window* window = app.keyWindow();
        ViewController* top = window ? window->topMostController() : nullptr;
        ScrollView* list = top ? ScrollView::mainIn(*top->view()) : nullptr;
        // With no list the key is reported as not taken; otherwise the list's own answer is passed
        // on.
        if (!list)
            return false;
        return list->jump(key.name == "pageup"     ? ScrollView::Jump::PageBack
                          : key.name == "pagedown" ? ScrollView::Jump::PageOn
                          : key.name == "home"     ? ScrollView::Jump::Start
                                                   : ScrollView::Jump::End);
    }
    if (key.name == "escape") {
        Window* window = app.keyWindow();
        ViewController* top = window ? window->topMostController() : nullptr;
        // Only a presented controller is closed, so Escape on a screen that nothing presented
        // falls through as not taken.
        if (top && top->presentingViewController()) {
            top->dismissViewController(true);
            return true;
        }
    }
    return false;
}

} // namespace ui
