#pragma once
// Layout constraints for the forms the players use: an edge, size or centre of a view
// equal to an edge, size or centre of its superview, a sibling, any view of the same
// window, or a safe-area guide, times a multiplier, plus an offset; or a size equal to a
// constant. make() adds, remake() replaces all of a view's constraints, update() changes
// the constants of matching ones. Solved when the superview lays out.
//
// Thread: main thread only.

#include "platform/ui/Geometry.h"

#include <memory>
#include <vector>

namespace ui {

class View;

enum class Attribute { Left, Right, Top, Bottom, Width, Height, CenterX, CenterY };

struct Anchor {
    std::weak_ptr<View> view;
    Attribute attribute = Attribute::Left;
    bool safeArea = false;
};

struct Constraint {
    Attribute attribute = Attribute::Left;
    bool hasTarget = false; // false: a constant (sizes) or the superview's same attribute (positions)
    Anchor target;
    double multiplier = 1;
    double constant = 0;
};

// One or more attributes being constrained together (left, edges, size, center).
class ConstraintItem {
public:
    ConstraintItem& equalTo(const std::shared_ptr<View>& view);
    ConstraintItem& equalTo(const Anchor& anchor);
    ConstraintItem& equalTo(double constant);
    ConstraintItem& equalTo(Size size);
    ConstraintItem& offset(double offset);
    ConstraintItem& insets(const EdgeInsets& insets);
    ConstraintItem& multipliedBy(double multiplier);

private:
    friend class ConstraintMaker;
    std::vector<Constraint> m_constraints;
};

class ConstraintMaker {
public:
    ConstraintItem& left() { return add({Attribute::Left}); }
    ConstraintItem& right() { return add({Attribute::Right}); }
    ConstraintItem& top() { return add({Attribute::Top}); }
    ConstraintItem& bottom() { return add({Attribute::Bottom}); }
    ConstraintItem& width() { return add({Attribute::Width}); }
    ConstraintItem& height() { return add({Attribute::Height}); }
    ConstraintItem& centerX() { return add({Attribute::CenterX}); }
    ConstraintItem& centerY() { return add({Attribute::CenterY}); }
    ConstraintItem& edges() {
        return add({Attribute::Left, Attribute::Right, Attribute::Top, Attribute::Bottom});
    }
    ConstraintItem& size() { return add({Attribute::Width, Attribute::Height}); }
    ConstraintItem& center() { return add({Attribute::CenterX, Attribute::CenterY}); }

    std::vector<Constraint> constraints() const;

private:
    ConstraintItem& add(std::initializer_list<Attribute> attributes);
    std::vector<std::unique_ptr<ConstraintItem>> m_items;
};

} // namespace ui
