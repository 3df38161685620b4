#include "util/ViewUtilities.h"

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace util {

ui::ViewController* viewController(const ui::View& view) {
    for (ui::Responder* r = view.nextResponder(); r; r = r->nextResponder()) {
        if (auto* controller = dynamic_cast<ui::ViewController*>(r))
            return controller;
    }
    return nullptr;
}

} // namespace util
