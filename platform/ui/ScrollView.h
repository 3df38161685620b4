#pragma once
// ScrollView: a view whose content (the subviews of contentView()) may be longer than
// itself; a drag moves the content, which stays within its ends. What shows is clipped to
// the view. Vertical or horizontal, as the content is longer. The mouse wheel scrolls it.
//
// Thread: main thread only.

#include "platform/ui/View.h"

namespace ui {

class ScrollView : public View {
public:
    static std::shared_ptr<ScrollView> create(Rect frame = {});
    std::string className() const override { return "UIScrollView"; }

    const std::shared_ptr<View>& contentView() const { return m_content; }
    Size contentSize() const { return m_contentSize; }
    void setContentSize(Size size);
    Point contentOffset() const { return m_offset; }
    void setContentOffset(Point offset); // kept within the content
    // Hears every change of the offset (a drag, the wheel, a reveal, the content shrinking),
    // for lists that build only the rows in sight.
    void setOnScroll(std::function<void(ScrollView&)> onScroll) { m_onScroll = std::move(onScroll); }
    // Brings the content's rows from `y`, `height` long, into sight when they are not
    // wholly in it: they come to a third of the way down (a list that follows a place
    // moves only when the place leaves the view, and then shows what comes next).
    void reveal(double y, double height);

    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    void layoutSubviews() override;
    // The wheel scrolls the longer way, kLineStep points a notch; taken only when the
    // content moves (at an end the view around it may scroll instead).
    bool scrollWheel(double dy) override;
    static constexpr double kLineStep = 48;
    // PgUp/PgDn/Home/End: a page (the view's length, less a line kept in sight) back or
    // on, or to the start or the end. Answers whether the content moved.
    enum class Jump { PageBack, PageOn, Start, End };
    bool jump(Jump jump);
    // The longest visible scroll view under `root` (the page's main list), or null.
    static ScrollView* mainIn(View& root);

protected:
    ScrollView() = default;

private:
    void place();
    std::shared_ptr<View> m_content;
    Size m_contentSize;
    Point m_offset;
    Point m_dragStart;
    Point m_offsetAtStart;
    std::function<void(ScrollView&)> m_onScroll;
};

} // namespace ui
