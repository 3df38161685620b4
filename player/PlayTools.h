#pragma once
// PlayTools: starts the watermark movement for a player. The watermark type picks the
// movement (type 1: side lanes, any other non-zero type: wandering); the reports move
// the player's label on the main queue, in report order, within an area whose top-left
// corner may lie inside the player (clear of its controls).
//
// Thread: initWaterMark on the main thread; labelCallback is the worker's callback.

#include "platform/ui/Geometry.h"

#include <memory>

namespace ui {
class Label;
}

class PlayTools {
public:
    static void initWaterMark(int type, double v_width, double v_heigth, double width, double heigth,
                              void (*callback)(const std::shared_ptr<void>&, int, int, int, double),
                              const std::shared_ptr<ui::Label>& label, ui::Point origin = {});
    static int modeForType(int type) { return type == 1 ? 2 : 1; }

    // The players' callback: sets the label's alpha, then moves it to (x, y) from the
    // area's corner, keeping its size, in a block on the main queue (the label is never
    // touched on the worker).
    static void labelCallback(const std::shared_ptr<void>& placement, int one, int x, int y, double alpha);
};
