#include "modules/QvNavigation.h"

#include "modules/PlayerModules.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyPress.h"
#include "platform/ui/ViewController.h"

// The module is whole (and owned by a shared pointer) only once it is made, so its key
// handler is added here, at the module's set-up on the main queue, before any player of
// this runtime adds its own: the players are asked first.
foundation::Dictionary QvNavigation::constantsToExport() {
    foundation::RunLoop::assertOnMainThread("QvNavigation::constantsToExport");
    std::weak_ptr<QvNavigation> weak = weakSelf<QvNavigation>();
    ui::Application::shared().addKeyHandler(shared_from_this(), [weak](const ui::KeyPress& key) {
        auto self = weak.lock();
        return self && self->handleKey(key);
    });
    return {};
}

bool QvNavigation::isBackKey(const ui::KeyPress& key) {
    if (key.ctrl || key.shift)
        return false;
    if (key.alt)
        return key.name == "left";
    return key.name == "escape" || key.name == "backspace";
}

bool QvNavigation::handleKey(const ui::KeyPress& key) {
    if (!isBackKey(key) || !hasListeners())
        return false;
    // A presented screen (the full-screen player, a dialog) is closed by the host's own back.
    ui::ViewController* top = PlayerModules::topMostController();
    if (top && top->presentingViewController())
        return false;
    sendEventWithName("Back", {});
    return true;
}
