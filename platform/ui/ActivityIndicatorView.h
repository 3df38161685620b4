#pragma once
// ActivityIndicatorView: the turning spinner. Styles 0 (white, large), 100 (grey,
// medium) and 101 (grey, large). Hidden while stopped.
//
// Thread: main thread only.

#include "platform/ui/View.h"

namespace foundation {
class Timer;
}

namespace ui {

class ActivityIndicatorView : public View {
public:
    static constexpr int kStyleWhiteLarge = 0;
    static constexpr int kStyleMedium = 100;
    static constexpr int kStyleLarge = 101;

    static std::shared_ptr<ActivityIndicatorView> create(int style);
    ~ActivityIndicatorView() override;
    std::string className() const override { return "UIActivityIndicatorView"; }

    int style() const { return m_style; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return m_animating; }
    // Which of the twelve spokes is brightest now; it moves while animating.
    int phase() const { return m_phase; }

    std::optional<Size> intrinsicContentSize() const override;
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    explicit ActivityIndicatorView(int style)
        : m_style(style) {}

private:
    int m_style;
    bool m_animating = false;
    int m_phase = 0;
    std::shared_ptr<foundation::Timer> m_timer;
};

} // namespace ui
