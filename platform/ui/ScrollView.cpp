/*
 * Moves one content view about inside a clipping frame. A drag, the wheel, a page jump, a reveal,
 * a new content size and a layout pass all end in setContentOffset, which clamps the offset,
 * places the content and then tells the scroll listener. The offset says how far the content is
 * pushed up and left, so the content's frame starts at its negative.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>

namespace ui {

std::shared_ptr<ScrollView> ScrollView::create(Rect frame) {
    std::shared_ptr<ScrollView> view(new ScrollView());
    view->setFrame(frame);
    view->setClipsToBounds(true);
    view->m_content = View::create();
    view->addSubview(view->m_content);
    return view;
}

void ScrollView::setContentSize(Size size) {
    m_contentSize = size;
    // Shorter content may leave the offset past the new end: at 600 in a view 400 high, content
    // cut from 1000 to 500 brings it back to 100.
    setContentOffset(m_offset);
}

void ScrollView::setContentOffset(Point offset) {
    const Rect b = bounds();
    // Content smaller than the view has a range of 0 to 0; the inner max keeps the upper bound
    // from going below the lower one, which std::clamp does not allow.
    offset.x = std::clamp(offset.x, 0.0, std::max(0.0, m_contentSize.width - b.width()));
    offset.y = std::clamp(offset.y, 0.0, std::max(0.0, m_contentSize.height - b.height()));
    const bool moved = offset != m_offset;
    m_offset = offset;
    // Placed even when the offset stays the same, because the content size or the bounds may have
    // changed.
    place();
    if (moved && m_onScroll)
        m_onScroll(*this);
}

void ScrollView::reveal(double y, double height) {
    const double shown = bounds().height();
    if (y >= m_offset.y && y + height <= m_offset.y + shown)
        return;
    // A row at 900 in a view 300 high gives an offset of 800, so it shows 100 points down, unless
    // the clamp at either end stops it sooner.
    setContentOffset({m_offset.x, y - shown / 3});
}

void ScrollView::place() {
    m_content->setFrame({-m_offset.x, -m_offset.y, std::max(m_contentSize.width, bounds().width()),
                         std::max(m_contentSize.height, bounds().height())});
}

void ScrollView::layoutSubviews() {
    setContentOffset(m_offset);
}

void ScrollView::touchesBegan(const Touch& touch) {
    // Moves are measured from where the drag began, not from the last event, so clamping at an end
    // adds up no error.
    m_dragStart = touch.locationInWindow;
    m_offsetAtStart = m_offset;
}

void ScrollView::touchesMoved(const Touch& touch) {
    setContentOffset({m_offsetAtStart.x - (touch.locationInWindow.x - m_dragStart.x),
                      m_offsetAtStart.y - (touch.locationInWindow.y - m_dragStart.y)});
}

bool ScrollView::scrollWheel(double dy) {
    const Point before = m_offset;
    const Rect b = bounds();
    // Content that fits both ways, or is longer both ways, counts as vertical.
    const bool vertical = m_contentSize.height > b.height() || m_contentSize.width <= b.width();
    const double step = -dy * kLineStep;
    setContentOffset(vertical ? Point{m_offset.x, m_offset.y + step} : Point{m_offset.x + step, m_offset.y});
    return m_offset != before;
}

bool ScrollView::jump(Jump jump) {
    const Point before = m_offset;
    const Rect b = bounds();
    const bool vertical = m_contentSize.height > b.height() || m_contentSize.width <= b.width();
    // A view 400 high pages by 352; a very short one still moves by a whole line.
    const double page = std::max(kLineStep, (vertical ? b.height() : b.width()) - kLineStep);
    const double at = vertical ? m_offset.y : m_offset.x;
    const double end =
        vertical ? m_contentSize.height : m_contentSize.width; // kept within by setContentOffset
    const double to = jump == Jump::PageBack ? at - page
                      : jump == Jump::PageOn ? at + page
                      : jump == Jump::Start  ? 0
                                             : end;
    setContentOffset(vertical ? Point{m_offset.x, to} : Point{to, m_offset.y});
    return m_offset != before;
}

ScrollView* ScrollView::mainIn(View& root) {
    if (root.isHidden() || root.alpha() < 0.01)
        return nullptr;
    ScrollView* best = nullptr;
    if (auto* self = dynamic_cast<ScrollView*>(&root); self && self->bounds().height() > 0)
        best = self;
    for (const auto& child : root.subviews()) {
        ScrollView* found = mainIn(*child);
        // Compares areas, not lengths; on a tie the one found first stays, so an outer view wins
        // over an equal inner one.
        if (found && (!best || found->bounds().height() * found->bounds().width() >
                                   best->bounds().height() * best->bounds().width()))
            best = found;
    }
    return best;
}

void ScrollView::touchesEnded(const Touch&) {}
void ScrollView::touchesCancelled(const Touch&) {}

} // namespace ui
