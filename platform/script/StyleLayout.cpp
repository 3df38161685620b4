/*
 * Computes frames for a tree of nodes in the manner of a single-line flexbox. layout() gives a
 * node its frame, sizes the children in flow along the main axis (row or column) and the cross
 * axis, shares out what space is left, places them and recurses, then places the absolute children
 * on their own. Where a style does not fix a size it asks measure(), which works bottom-up from
 * content and sets no frames. Throughout, a negative available size means unknown or unbounded.
 */
#include "platform/script/StyleLayout.h"

#include <algorithm>
#include <vector>

namespace script {

namespace {

double horizontal(const ui::EdgeInsets& e) {
    return e.left + e.right;
}
double vertical(const ui::EdgeInsets& e) {
    return e.top + e.bottom;
}

// Both passes must skip the same children, or a parent would be measured for space that its layout
// does not fill.
bool inFlow(const LayoutNode& child) {
    return !child.style().hidden && !child.style().absolute;
}

// One child's place along both axes of its parent.
struct Item {
    // Not owned; the nodes childAt() refers to have to stay valid until the placing loop is done.
    LayoutNode* node;
    // Sizes without margins, which are added separately when positions are worked out.
    double main = 0, cross = 0;
};

} // namespace

// Answers the node's outer size, padding included and its own margin left out; the caller accounts
// for the margin. An axis fixed by the style wins over the content.
ui::Size StyleLayout::measure(const LayoutNode& node, double availableWidth, double availableHeight) {
    const Style& s = node.style();
    std::optional<double> w = s.width.resolve(availableWidth), h = s.height.resolve(availableHeight);
    // With both axes fixed the content cannot matter, so the whole subtree is skipped.
    if (w && h)
        return {*w, *h};
    // The space left for content: the node's own width if known, else what is offered, less the
    // padding. Unknown stays -1 and is not reduced, so it keeps its meaning further down.
    const double innerW = w                    ? *w - horizontal(s.padding)
                          : availableWidth < 0 ? -1
                                               : availableWidth - horizontal(s.padding);
    const double innerH = h                     ? *h - vertical(s.padding)
                          : availableHeight < 0 ? -1
                                                : availableHeight - vertical(s.padding);
    ui::Size content;
    // A node that reports a content size is measured by it alone, and its children are not
    // visited. The width is passed because text height depends on where lines wrap.
    if (auto leaf = node.contentSize(innerW)) {
        content = *leaf;
    } else {
        std::size_t n = 0;
        for (std::size_t i = 0; i < node.childCount(); ++i) {
            const LayoutNode& c = node.childAt(i);
            if (!inFlow(c))
                continue;
            const ui::EdgeInsets& m = c.style().margin;
            ui::Size cs =
                measure(c, innerW < 0 ? -1 : innerW - horizontal(m), innerH < 0 ? -1 : innerH - vertical(m));
            // Sizes add up along the main axis and the largest counts across it. A column with
            // children 20 and 30 high and a gap of 10 is 60 high before padding.
            if (s.row) {
                content.width += cs.width + horizontal(m);
                content.height = std::max(content.height, cs.height + vertical(m));
            } else {
                content.width = std::max(content.width, cs.width + horizontal(m));
                content.height += cs.height + vertical(m);
            }
            ++n;
        }
        // Gaps lie only between children in flow, so hidden and absolute ones add none.
        if (n > 1)
            (s.row ? content.width : content.height) += s.gap * static_cast<double>(n - 1);
    }
    return {w ? *w : content.width + horizontal(s.padding), h ? *h : content.height + vertical(s.padding)};
}

void StyleLayout::layout(LayoutNode& node, const ui::Rect& frame) {
    node.setLayoutFrame(frame);
    const Style& s = node.style();
    // Child frames are relative to this node: the box starts at the padding, and the frame's own
    // origin is not added. Sizes stop at 0 when the padding is larger than the frame.
    const ui::Rect inner{s.padding.left, s.padding.top, std::max(0.0, frame.width() - horizontal(s.padding)),
                         std::max(0.0, frame.height() - vertical(s.padding))};
    const bool row = s.row;
    const double innerMain = row ? inner.width() : inner.height();
    const double innerCross = row ? inner.height() : inner.width();
    const bool scrolls = node.scrolls();

    std::vector<Item> items;
    double used = 0, grow = 0;
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        LayoutNode& c = node.childAt(i);
        if (!inFlow(c))
            continue;
        const Style& cs = c.style();
        const ui::EdgeInsets& m = cs.margin;
        const double marginMain = row ? horizontal(m) : vertical(m);
        const double marginCross = row ? vertical(m) : horizontal(m);
        Item item{&c};
        std::optional<double> cross = (row ? cs.height : cs.width).resolve(innerCross);
        // Stretch fills the cross axis less the margins, but only for a child with no usable size
        // of its own there.
        if (!cross && s.align == Align::Stretch)
            cross = std::max(0.0, innerCross - marginCross);
        // A scrolling node has no fixed length along its main axis, so a percentage there resolves
        // to none and the natural size is used.
        std::optional<double> main = (row ? cs.width : cs.height).resolve(scrolls ? -1 : innerMain);
        if (!main || !cross) {
            // Natural size, with the cross size already known where it is (text wraps to it).
            const double availW =
                row ? (scrolls ? -1 : innerMain - marginMain) : cross.value_or(innerCross - marginCross);
            const double availH = row ? cross.value_or(innerCross - marginCross) : -1;
            ui::Size natural = measure(c, availW, availH);
            // A growing child without a main size starts from 0, not from its content, so such
            // children divide the space purely by flex. When scrolling there is no free space to
            // grow into, so the natural size stays.
            if (!main)
                main = (cs.flex > 0 && !scrolls) ? 0.0 : (row ? natural.width : natural.height);
            if (!cross)
                cross = row ? natural.height : natural.width;
        }
        item.main = *main;
        item.cross = *cross;
        used += item.main + marginMain;
        grow += scrolls ? 0 : cs.flex;
        items.push_back(item);
    }
    if (items.size() > 1)
        used += s.gap * static_cast<double>(items.size() - 1);
    double free = innerMain - used;
    // Free space is split by flex: 90 points over flex 1 and 2 adds 30 and 60. Zeroing it
    // afterwards leaves nothing for justify. When the children are too long the free space is
    // negative, and they overflow without shrinking.
    if (free > 0 && grow > 0) {
        for (Item& item : items)
            item.main += free * item.node->style().flex / grow;
        free = 0;
    }
    double position = 0, between = s.gap;
    if (free > 0) {
        switch (s.justify) {
        case Justify::Start:
            break;
        case Justify::Center:
            position = free / 2;
            break;
        case Justify::End:
            position = free;
            break;
        case Justify::SpaceBetween:
            // The extra comes on top of the gap, which is already counted in the used length: 60
            // free points, three children and a gap of 10 put 40 between neighbours. A single
            // child stays at the start and avoids a division by zero.
            if (items.size() > 1)
                between += free / static_cast<double>(items.size() - 1);
            break;
        }
    }
    double contentMain = 0;
    for (const Item& item : items) {
        const ui::EdgeInsets& m = item.node->style().margin;
        const double startMain = row ? m.left : m.top, endMain = row ? m.right : m.bottom;
        const double startCross = row ? m.top : m.left, endCross = row ? m.bottom : m.right;
        position += startMain;
        double crossAt = startCross;
        switch (s.align) {
        case Align::Stretch:
        case Align::Start:
            break;
        case Align::Center:
            // Centred in what the margins leave: with 100 across, a start margin of 10 and a size
            // of 30, the child sits at 10 + 60 / 2 = 40.
            crossAt = startCross + (innerCross - startCross - endCross - item.cross) / 2;
            break;
        case Align::End:
            crossAt = innerCross - endCross - item.cross;
            break;
        }
        const ui::Rect r = row ? ui::Rect{inner.x() + position, inner.y() + crossAt, item.main, item.cross}
                               : ui::Rect{inner.x() + crossAt, inner.y() + position, item.cross, item.main};
        layout(*item.node, r);
        position += item.main + endMain;
        // Taken before the gap is added, so the scrollable length ends at the last child's margin
        // and not at a trailing gap.
        contentMain = position;
        position += between;
    }
    if (scrolls) {
        const double length = contentMain + (row ? horizontal(s.padding) : vertical(s.padding));
        node.setContentSize(row ? ui::Size{length, frame.height()} : ui::Size{frame.width(), length});
    }

    // Absolute children: placed in the parent's box by their edges and sizes.
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        LayoutNode& c = node.childAt(i);
        const Style& cs = c.style();
        if (cs.hidden || !cs.absolute)
            continue;
        // Sizes and edges refer to the full frame, padding included, and margins play no part.
        const double W = frame.width(), H = frame.height();
        std::optional<double> w = cs.width.resolve(W), h = cs.height.resolve(H);
        // Opposite edges fix a missing size: left 10 and right 30 in a width of 200 give 160. An
        // explicit size takes precedence.
        if (!w && cs.left && cs.right)
            w = W - *cs.left - *cs.right;
        if (!h && cs.top && cs.bottom)
            h = H - *cs.top - *cs.bottom;
        if (!w || !h) {
            ui::Size natural = measure(c, w.value_or(W), h.value_or(H));
            w = w.value_or(natural.width);
            h = h.value_or(natural.height);
        }
        // The left edge wins over the right one. With only right 30 and a width of 50 in 200, x is
        // 120; with neither, the child starts at the padding.
        const double x = cs.left ? *cs.left : cs.right ? W - *cs.right - *w : inner.x();
        const double y = cs.top ? *cs.top : cs.bottom ? H - *cs.bottom - *h : inner.y();
        layout(c, {x, y, std::max(0.0, *w), std::max(0.0, *h)});
    }
}

} // namespace script
