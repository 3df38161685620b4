#include "player/PlayTools.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Label.h"
#include "player/watermark_ctrl.h"

void PlayTools::initWaterMark(int type, double v_width, double v_heigth, double width, double heigth,
                              void (*callback)(const std::shared_ptr<void>&, int, int, int, double),
                              const std::shared_ptr<ui::Label>& label) {
    watermark_ctrl::shared().start(modeForType(type), static_cast<int>(v_width), static_cast<int>(v_heigth),
                                   static_cast<int>(width), static_cast<int>(heigth), callback, label);
}

void PlayTools::labelCallback(const std::shared_ptr<void>& userData, int, int x, int y, double alpha) {
    auto label = std::static_pointer_cast<ui::Label>(userData);
    foundation::DispatchQueue::main()->async([label, x, y, alpha] {
        label->setAlpha(alpha);
        ui::Rect f = label->frame();
        label->setFrame({static_cast<double>(x), static_cast<double>(y), f.width(), f.height()});
    });
}
