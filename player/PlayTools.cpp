/*
 * Hands a label and its area's corner to the shared watermark movement, and turns a movement
 * report into a change of the label's alpha and position on the main queue.
 */
#include "player/PlayTools.h"
#include "platform/foundation/RunLoop.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Label.h"
#include "player/watermark_ctrl.h"

namespace {

// What the movement's reports move: the label, and where its area starts in the player.
struct Placement {
    std::shared_ptr<ui::Label> label;
    ui::Point origin;
};

} // namespace

void PlayTools::initWaterMark(int type, double v_width, double v_heigth, double width, double heigth,
                              void (*callback)(const std::shared_ptr<void>&, int, int, int, double),
                              const std::shared_ptr<ui::Label>& label, ui::Point origin) {
    foundation::RunLoop::assertOnMainThread("PlayTools::initWaterMark");
    watermark_ctrl::shared().start(modeForType(type), static_cast<int>(v_width), static_cast<int>(v_heigth),
                                   static_cast<int>(width), static_cast<int>(heigth), callback,
                                   std::make_shared<Placement>(Placement{label, origin}));
}

void PlayTools::labelCallback(const std::shared_ptr<void>& userData, int, int x, int y, double alpha) {
    // The cast is unchecked, so the user data must be the Placement that initWaterMark makes. The
    // block holds it by shared_ptr, which keeps the label alive until it runs. With the origin at
    // (0, 50), a report of (10, 20) puts the label at (10, 70).
    auto placement = std::static_pointer_cast<Placement>(userData);
    foundation::DispatchQueue::main()->async([placement, x, y, alpha] {
        auto& label = placement->label;
        label->setAlpha(alpha);
        ui::Rect f = label->frame();
        label->setFrame({placement->origin.x + x, placement->origin.y + y, f.width(), f.height()});
    });
}
