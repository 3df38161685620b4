#pragma once
// ZYLButtonDelegate: what the gesture surface tells its player about a touch, with the
// point in the surface's own coordinates. Both players implement it.
//
// Thread: main thread only.

#include "platform/ui/Geometry.h"

class ZYLButtonDelegate {
public:
    virtual ~ZYLButtonDelegate() = default;
    virtual void touchesBeganWithPoint(ui::Point point) = 0;
    virtual void touchesMoveWithPoint(ui::Point point) = 0;
    virtual void touchesEndWithPoint(ui::Point point) = 0;
};
