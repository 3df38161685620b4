#pragma once
// StyleLayout: places a tree of styled nodes, flex-like. A container lays its children
// out in a column (the default) or a row: fixed and percentage sizes first, natural
// sizes for the rest, then the free space goes to children with a grow factor; justify
// spreads them along the main axis, align places them across it (stretch by default).
// Padding, margins and gaps count; hidden children take no room; absolute children are
// placed by left/top/right/bottom in their parent's box. A scrolling container gives its
// children their natural length and reports the length of its content.
//
// Thread: main thread only (nodes are views' elements).

#include "platform/script/Style.h"
#include "platform/ui/Geometry.h"

#include <cstddef>
#include <optional>

namespace script {

class LayoutNode {
public:
    virtual ~LayoutNode() = default;
    virtual const Style& style() const = 0;
    virtual std::size_t childCount() const = 0;
    virtual LayoutNode& childAt(std::size_t index) const = 0;
    // A leaf's natural content size when it may be at most maxWidth wide (< 0: no limit).
    virtual std::optional<ui::Size> contentSize(double maxWidth) const {
        (void)maxWidth;
        return std::nullopt;
    }
    // The frame in the parent's coordinates.
    virtual void setLayoutFrame(const ui::Rect& frame) = 0;
    virtual bool scrolls() const { return false; }
    virtual void setContentSize(ui::Size size) { (void)size; }
};

class StyleLayout {
public:
    // Lays `node` out in `frame` (its parent's coordinates), children and all.
    static void layout(LayoutNode& node, const ui::Rect& frame);
    // The size `node` takes when it has the given room (< 0: unknown).
    static ui::Size measure(const LayoutNode& node, double availableWidth, double availableHeight);
};

} // namespace script
