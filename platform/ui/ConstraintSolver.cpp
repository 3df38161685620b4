/*
 * Each constraint is turned into one number in the container's coordinates and filed in a slot of
 * the horizontal or vertical Axis. Once all are filed, each axis works out a length first and then
 * a position, since placing from the high edge or the middle needs the length. The two results
 * form the frame, and the conflict and completeness flags of both axes are merged.
 */
#include "platform/ui/ConstraintSolver.h"

#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

double attributeOf(const Rect& r, Attribute a) {
    switch (a) {
    case Attribute::Left:
        return r.minX();
    case Attribute::Right:
        return r.maxX();
    case Attribute::Top:
        return r.minY();
    case Attribute::Bottom:
        return r.maxY();
    case Attribute::Width:
        return r.width();
    case Attribute::Height:
        return r.height();
    case Attribute::CenterX:
        return r.midX();
    case Attribute::CenterY:
        return r.midY();
    }
    return 0;
}

bool isSize(Attribute a) {
    return a == Attribute::Width || a == Attribute::Height;
}
bool isHorizontal(Attribute a) {
    return a == Attribute::Left || a == Attribute::Right || a == Attribute::Width || a == Attribute::CenterX;
}

// What the constraints of one axis say: the low edge, the high edge, the length, the middle.
struct Axis {
    std::optional<double> low, high, length, middle;
    bool conflict = false;

    // The later value replaces the earlier one even when they conflict: 10 then 10.4 leaves 10.4
    // without a conflict, 10 then 12 leaves 12 with one.
    void set(std::optional<double>& slot, double value) {
        if (slot && std::abs(*slot - value) > 0.5)
            conflict = true;
        slot = value;
    }
    // Answers (position of the low edge, length); `complete` tells whether the
    // constraints fixed both.
    std::pair<double, double> solve(double currentLow, double currentLength, std::optional<double> intrinsic,
                                    bool& complete) {
        // Length comes from the first source that can give it: an explicit length, two edges, an
        // edge and the middle, the intrinsic size, the current length. With low 10 and middle 50
        // it is 2 * (50 - 10) = 80. An intrinsic length still counts as complete; falling back to
        // the current one does not.
        complete = true;
        double len;
        if (length)
            len = *length;
        else if (low && high)
            len = *high - *low;
        else if (low && middle)
            len = 2 * (*middle - *low);
        else if (high && middle)
            len = 2 * (*high - *middle);
        else if (intrinsic)
            len = *intrinsic;
        else {
            len = currentLength;
            complete = false;
        }
        // Edges that cross, such as low 80 and high 30, give an empty length rather than a
        // negative one.
        len = std::max(0.0, len);
        double pos;
        // The low edge has priority, then the high one, then the middle. With only high 100 and an
        // intrinsic length of 30, the position is 70.
        if (low)
            pos = *low;
        else if (high)
            pos = *high - len;
        else if (middle)
            pos = *middle - len / 2;
        else {
            pos = currentLow;
            complete = false;
        }
        // With all three given, low and length decide and high is dropped: low 0, high 100 and
        // length 80 give 0 to 80 and a conflict.
        if (length && low && high && std::abs(*high - *low - *length) > 0.5)
            conflict = true;
        return {pos, len};
    }
};

} // namespace

ConstraintSolver::Result ConstraintSolver::solve(const View& container,
                                                 const std::vector<Constraint>& constraints,
                                                 const Rect& current, std::optional<Size> intrinsic) {
    Axis h, v;
    for (const Constraint& c : constraints) {
        double value;
        // A constant size needs no view to measure, and its multiplier is not applied.
        if (!c.hasTarget && isSize(c.attribute)) {
            value = c.constant;
        } else {
            std::shared_ptr<View> target = c.hasTarget ? c.target.view.lock() : nullptr;
            const View* t = c.hasTarget ? target.get() : &container;
            // A target that no longer exists drops its constraint, leaving the slot to the other
            // constraints or the fallbacks.
            if (!t)
                continue;
            Rect r = t->bounds();
            // The insets are taken off in the target's own coordinates, so this comes before the
            // conversion.
            if (c.hasTarget && c.target.safeArea)
                r = r.insetBy(t->safeAreaInsets());
            const Rect inContainer = t == &container ? r : t->convertRect(r, &container);
            const Attribute ta = c.hasTarget ? c.target.attribute : c.attribute;
            // Multiplied first, then shifted: a target edge at 200 with multiplier 0.5 and
            // constant -10 gives 90.
            value = attributeOf(inContainer, ta) * c.multiplier + c.constant;
        }
        Axis& axis = isHorizontal(c.attribute) ? h : v;
        switch (c.attribute) {
        case Attribute::Left:
        case Attribute::Top:
            axis.set(axis.low, value);
            break;
        case Attribute::Right:
        case Attribute::Bottom:
            axis.set(axis.high, value);
            break;
        case Attribute::Width:
        case Attribute::Height:
            axis.set(axis.length, value);
            break;
        case Attribute::CenterX:
        case Attribute::CenterY:
            axis.set(axis.middle, value);
            break;
        }
    }
    bool hComplete = false, vComplete = false;
    auto [x, w] = h.solve(current.x(), current.width(),
                          intrinsic ? std::optional<double>(intrinsic->width) : std::nullopt, hComplete);
    auto [y, hh] = v.solve(current.y(), current.height(),
                           intrinsic ? std::optional<double>(intrinsic->height) : std::nullopt, vComplete);
    return {{x, y, w, hh}, h.conflict || v.conflict, hComplete && vComplete};
}

} // namespace ui
