#pragma once
// View: a rectangle of the retained view tree. A view draws its background, its layers
// and its content, then its subviews in order (last on top). Geometry is kept as bounds
// size, centre and rotation, as the constraint solver sets them; frame is derived.
// Property changes mark the screen for redrawing; nothing is painted until then.
//
// Thread: main thread only. Made through create(), owned by shared_ptr: a superview
// owns its subviews, a subview knows its superview weakly.

#include "platform/ui/Accessible.h"
#include "platform/ui/Color.h"
#include "platform/ui/Constraint.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

class GestureRecognizer;
class GradientLayer;
class ViewController;
class Window;

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
};

class View : public Responder {
public:
    static std::shared_ptr<View> create(Rect frame = {});
    ~View() override;

    // The toolkit-side class name, as class walks by name expect ("UIView", "MPVolumeSlider").
    virtual std::string className() const { return "UIView"; }

    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return {0, 0, m_size.width, m_size.height}; }
    void setBoundsSize(Size size);
    Point center() const { return m_center; }
    void setCenter(Point center);
    double rotation() const { return m_rotation; }
    void setRotation(double radians);

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha);
    Color backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(Color color);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

    // Tree. A removal leaves a hole that the next look at the subviews closes, so that
    // removing many subviews one by one costs a constant time each.
    const std::vector<std::shared_ptr<View>>& subviews() const {
        if (m_holes)
            closeHoles();
        return m_subviews;
    }
    View* superview() const { return m_superview; }
    std::shared_ptr<View> sharedSelf() { return std::static_pointer_cast<View>(shared_from_this()); }
    void addSubview(const std::shared_ptr<View>& view);
    void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
    void removeFromSuperview();
    void bringSubviewToFront(const std::shared_ptr<View>& view);
    virtual Window* window() const;
    bool isDescendantOf(const View* ancestor) const;

    // Autoresizing: children with a mask follow this view's size changes.
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool on) { m_autoresizesSubviews = on; }

    // Sizing.
    virtual Size sizeThatFits(Size size) const;
    virtual std::optional<Size> intrinsicContentSize() const { return std::nullopt; }
    void sizeToFit();

    // What a screen reader is told of this view beyond what its kind says (Accessible.h);
    // null until one is set.
    const AccessibilityTraits* accessibilityTraits() const { return m_accessibility.get(); }
    void setAccessibilityLabel(std::string label);
    void setAccessibilityHint(std::string hint);
    void setAccessibilityValue(std::string value);
    void setAccessibilityRole(AccessibleRole role);
    void setAccessibilityHidden(bool hidden);

    // Layers drawn behind the view's content, in order.
    void addSublayer(const std::shared_ptr<GradientLayer>& layer);
    const std::vector<std::shared_ptr<GradientLayer>>& sublayers() const { return m_sublayers; }

    // Gestures.
    void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
        return m_recognizers;
    }

    // Constraints.
    Anchor anchor(Attribute attribute) { return {sharedSelf(), attribute, false}; }
    Anchor safeAreaAnchor(Attribute attribute) { return {sharedSelf(), attribute, true}; }
    void makeConstraints(const std::function<void(ConstraintMaker&)>& make);
    void remakeConstraints(const std::function<void(ConstraintMaker&)>& make);
    void updateConstraints(const std::function<void(ConstraintMaker&)>& make);
    const std::vector<Constraint>& constraints() const { return m_constraints; }
    EdgeInsets safeAreaInsets() const;

    // Layout: constraints of the subviews are solved, then layoutSubviews() runs.
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void layoutSubviews() {}

    // Drawing.
    void setNeedsDisplay();
    virtual void draw(cairo_t* cr, const Rect& bounds) const;
    // True for a video render view: the host fills this rectangle with the picture.
    virtual bool isVideoHole() const { return false; }

    // Hit testing and coordinates.
    virtual View* hitTest(Point pointInSelf);
    // A turn of the mouse wheel over this view (dy > 0: away from the user); answers
    // whether the view took it (else its superview is asked).
    virtual bool scrollWheel(double dy) {
        (void)dy;
        return false;
    }
    // The mouse moved over this view with no button held (a desktop's hover); answers
    // whether the view follows it (else its superview is asked). The one that followed it
    // last hears hoverEnded when the mouse leaves it, or the window.
    virtual bool hoverMoved(Point pointInSelf) {
        (void)pointInSelf;
        return false;
    }
    virtual void hoverEnded() {}
    // The keyboard's focus came to this view or to one inside it; answers whether the view
    // took note (else its superview is asked). An overlay that hides by itself shows, and
    // stays shown while the focus is in it, as it does under the mouse.
    virtual bool keyFocusEntered() { return false; }
    virtual bool pointInside(Point pointInSelf) const;
    Point convertPoint(Point point, const View* to) const; // to == null: window coordinates
    Rect convertRect(const Rect& rect, const View* to) const;

    Responder* nextResponder() const override;
    ViewController* owningController() const { return m_controller; }

    // Animation: the changes apply at once; what the screen shows moves from the old alpha
    // and frame to the new ones over `duration`. A hidden flag does not animate.
    static void animate(double duration, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = {});
    // What is on screen now (differs from alpha()/frame() while an animation runs).
    double presentationAlpha() const { return m_presentationAlpha.value_or(m_alpha); }
    Rect presentationFrame() const { return m_presentationFrame.value_or(frame()); }

protected:
    View() = default;

private:
    friend class ViewController;
    friend class Animator;
    void autoresizeSubviews(Size oldSize);
    void solveConstraints();
    bool solveConstraintsOf(View& child, bool logProblems);
    Point toSuperview(Point p) const;
    Point fromSuperview(Point p) const;

    Size m_size;
    Point m_center;
    double m_rotation = 0;
    bool m_hidden = false;
    double m_alpha = 1;
    Color m_backgroundColor = Color::clear();
    double m_cornerRadius = 0;
    bool m_clipsToBounds = false;
    bool m_userInteractionEnabled = true;
    int m_tag = 0;
    unsigned m_autoresizingMask = AutoresizingNone;
    bool m_autoresizesSubviews = true;
    bool m_needsLayout = true;
    bool m_loggedLayoutProblem = false;
    std::optional<double> m_presentationAlpha;
    std::optional<Rect> m_presentationFrame;

    View* m_superview = nullptr;
    ViewController* m_controller = nullptr; // set while this is a controller's root view
    void closeHoles() const;
    mutable std::vector<std::shared_ptr<View>> m_subviews; // null where a removed subview was
    mutable std::size_t m_holes = 0;
    mutable std::size_t m_indexInSuperview = 0; // its place in the superview's m_subviews
    std::vector<std::shared_ptr<GradientLayer>> m_sublayers;
    std::vector<std::shared_ptr<GestureRecognizer>> m_recognizers;
    std::vector<Constraint> m_constraints;
    std::unique_ptr<AccessibilityTraits> m_accessibility;
    AccessibilityTraits& accessibility();
};

// Marks the screen for redrawing; hosts read and clear it before painting.
void markScreenDirty();
bool takeScreenDirty();
// Marks only the video pictures as changed (any thread): a host that keeps the views' last
// painting shows the new pictures under it without painting the views again.
void markVideoDirty();
bool takeVideoDirty();

} // namespace ui
