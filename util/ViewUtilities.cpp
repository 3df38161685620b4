/*
 * Finds the controller responsible for a view and pins a child view to its container's safe width.
 */
#include "util/ViewUtilities.h"

#include "platform/ui/Constraint.h"
#include "platform/ui/Device.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace util {

ui::ViewController* viewController(const ui::View& view) {
    // The walk stops at the first controller met, so with nested controllers the innermost one is
    // returned.
    for (ui::Responder* r = view.nextResponder(); r; r = r->nextResponder()) {
        if (auto* controller = dynamic_cast<ui::ViewController*>(r))
            return controller;
    }
    return nullptr;
}

void pinToSafeArea(ui::View& child, ui::View& container) {
    // Only the left and right edges depend on the version; top and bottom are constrained alike in
    // both branches.
    if (ui::Device::currentDevice().systemMajorVersion() >= 11) {
        child.makeConstraints([&](ui::ConstraintMaker& make) {
            make.left().equalTo(container.safeAreaAnchor(ui::Attribute::Left));
            make.right().equalTo(container.safeAreaAnchor(ui::Attribute::Right));
            make.top().equalTo(0);
            make.bottom().equalTo(0);
        });
    } else {
        child.makeConstraints([](ui::ConstraintMaker& make) { make.edges().equalTo(0); });
    }
}

} // namespace util
