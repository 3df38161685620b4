#pragma once
// ConstraintSolver: where a view's constraints put it inside its container. Each axis
// is solved on its own from what the constraints fix of it (low edge, high edge, length,
// middle), with the view's intrinsic size for a length they leave open and its current
// place for what nothing fixes. Constraints that disagree by more than half a point are a
// conflict (the later one wins).
//
// Thread: main thread only (it reads views' geometry).

#include "platform/ui/Constraint.h"

#include <optional>
#include <vector>

namespace ui {

class View;

class ConstraintSolver {
public:
    struct Result {
        Rect frame;            // unrotated, in the container's coordinates
        bool conflict = false; // two constraints of an axis disagree
        bool complete = true;  // the constraints fixed place and length on both axes
    };
    // `current` is the view's unrotated frame now; `intrinsic` its natural size, if any.
    static Result solve(const View& container, const std::vector<Constraint>& constraints,
                        const Rect& current, std::optional<Size> intrinsic);
};

} // namespace ui
