/*
 * ConstraintMaker starts an item holding one constraint per attribute, and the chained calls then
 * write to every constraint of that item. constraints() flattens the items, in the order they were
 * added, into the list that ConstraintSolver reads. The constant is a single field shared by
 * equalTo(constant), offset() and insets(), so the last of them called wins.
 */
#include "platform/ui/Constraint.h"

#include "platform/ui/View.h"

namespace ui {

ConstraintItem& ConstraintItem::equalTo(const std::shared_ptr<View>& view) {
    for (auto& c : m_constraints) {
        c.hasTarget = true;
        c.target = Anchor{view, c.attribute, false};
    }
    return *this;
}

ConstraintItem& ConstraintItem::equalTo(const Anchor& anchor) {
    for (auto& c : m_constraints) {
        c.hasTarget = true;
        c.target = anchor;
        // A single attribute keeps the anchor's, so a left edge can follow another view's right
        // edge. The safe-area flag is kept either way.
        if (m_constraints.size() > 1) // a composite follows the anchor's view attribute by attribute
            c.target.attribute = c.attribute;
    }
    return *this;
}

// For a position this is a distance from the superview's same attribute: left equal to 12 lies 12
// to the right of its left edge.
ConstraintItem& ConstraintItem::equalTo(double constant) {
    for (auto& c : m_constraints) {
        c.hasTarget = false;
        c.constant = constant;
    }
    return *this;
}

ConstraintItem& ConstraintItem::equalTo(Size size) {
    for (auto& c : m_constraints) {
        c.hasTarget = false;
        c.constant = c.attribute == Attribute::Height ? size.height : size.width;
    }
    return *this;
}

ConstraintItem& ConstraintItem::offset(double offset) {
    for (auto& c : m_constraints)
        c.constant = offset;
    return *this;
}

ConstraintItem& ConstraintItem::insets(const EdgeInsets& insets) {
    for (auto& c : m_constraints) {
        switch (c.attribute) {
        case Attribute::Left:
            c.constant = insets.left;
            break;
        case Attribute::Right:
            // Negated because insets point inwards: with a right inset of 10, the right edge of a
            // target ending at 100 lands at 90.
            c.constant = -insets.right;
            break;
        case Attribute::Top:
            c.constant = insets.top;
            break;
        case Attribute::Bottom:
            c.constant = -insets.bottom;
            break;
        default:
            break;
        }
    }
    return *this;
}

ConstraintItem& ConstraintItem::multipliedBy(double multiplier) {
    for (auto& c : m_constraints)
        c.multiplier = multiplier;
    return *this;
}

ConstraintItem& ConstraintMaker::add(std::initializer_list<Attribute> attributes) {
    auto item = std::make_unique<ConstraintItem>();
    for (Attribute a : attributes) {
        Constraint c;
        c.attribute = a;
        item->m_constraints.push_back(c);
    }
    m_items.push_back(std::move(item));
    // The item is held by pointer, so this reference stays valid when m_items grows; it lasts as
    // long as the maker.
    return *m_items.back();
}

std::vector<Constraint> ConstraintMaker::constraints() const {
    std::vector<Constraint> out;
    for (const auto& item : m_items)
        out.insert(out.end(), item->m_constraints.begin(), item->m_constraints.end());
    return out;
}

} // namespace ui
