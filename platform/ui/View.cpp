/*
 * Keeps a tree of views, each owning its children and pointing back to its parent without owning
 * it, and does their geometry, layout, hit testing and touch forwarding. A view's place is stored
 * as a centre, a size and a rotation; its frame is worked out from them. Setters that change the
 * look or the geometry only store the value and mark the screen dirty, and those that call for
 * layout set a flag that layoutIfNeeded later acts on, from the parent down: constraints first,
 * then layoutSubviews, then the children. Changes of frame and alpha made while the Animator
 * records are reported to it before they take effect.
 */
#include "platform/ui/View.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/ConstraintSolver.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace ui {

namespace {

// Starts true, so the first takeScreenDirty asks for a drawing even if nothing was marked. The
// flags are relaxed atomics: they say that something changed but put no order on other data shared
// between threads.
std::atomic<bool> g_screenDirty{true};
std::atomic<bool> g_videoDirty{false};

} // namespace

void markScreenDirty() {
    g_screenDirty.store(true, std::memory_order_relaxed);
}
// Reads and clears in one step, so a mark made just after it stays for the next call. Several
// marks between two calls count as one.
bool takeScreenDirty() {
    return g_screenDirty.exchange(false, std::memory_order_relaxed);
}
void markVideoDirty() {
    g_videoDirty.store(true, std::memory_order_relaxed);
}
bool takeVideoDirty() {
    return g_videoDirty.exchange(false, std::memory_order_relaxed);
}

Point Touch::locationIn(const View* view) const {
    if (!view)
        return locationInWindow;
    // Window coordinates are those of the root of the view's tree.
    const View* root = view;
    // A view outside any window is measured against the top of its own tree.
    while (root->superview())
        root = root->superview();
    return root->convertPoint(locationInWindow, view);
}

// The four touch handlers pass the touch up the responder chain until an override keeps it or the
// chain ends. An override that wants the views above to see the touch as well must call the base
// version.
void Responder::touchesBegan(const Touch& touch) {
    if (auto* next = nextResponder())
        next->touchesBegan(touch);
}
void Responder::touchesMoved(const Touch& touch) {
    if (auto* next = nextResponder())
        next->touchesMoved(touch);
}
void Responder::touchesEnded(const Touch& touch) {
    if (auto* next = nextResponder())
        next->touchesEnded(touch);
}
void Responder::touchesCancelled(const Touch& touch) {
    if (auto* next = nextResponder())
        next->touchesCancelled(touch);
}

std::shared_ptr<View> View::create(Rect frame) {
    std::shared_ptr<View> view(new View());
    view->setFrame(frame);
    return view;
}

// Children may be held elsewhere and outlive this view, so their plain back pointers are cleared.
// Slots emptied by a removal are null and skipped.
View::~View() {
    for (auto& child : m_subviews)
        if (child)
            child->m_superview = nullptr;
}

// Removals leave null slots behind; this drops them and renumbers what is left. The rule it
// restores is that m_indexInSuperview is the child's slot in its parent's list, on which
// removeFromSuperview and bringSubviewToFront rely.
void View::closeHoles() const {
    std::erase(m_subviews, nullptr);
    for (std::size_t i = 0; i < m_subviews.size(); ++i)
        m_subviews[i]->m_indexInSuperview = i;
    m_holes = 0;
}

// For a rotated view this is the upright box around it, not its own size: 100 by 20 turned a
// quarter gives 20 by 100 about the same centre. Code that needs the unrotated size must use
// m_size.
Rect View::frame() const {
    if (m_rotation == 0)
        return {m_center.x - m_size.width / 2, m_center.y - m_size.height / 2, m_size.width, m_size.height};
    double c = std::abs(std::cos(m_rotation)), s = std::abs(std::sin(m_rotation));
    double w = m_size.width * c + m_size.height * s;
    double h = m_size.width * s + m_size.height * c;
    return {m_center.x - w / 2, m_center.y - h / 2, w, h};
}

void View::setFrame(const Rect& frame) {
    Rect old = this->frame();
    if (frame == old)
        return;
    // Must come before the fields change, so that the Animator is handed the frame from before the
    // change.
    if (Animator::shared().isRecording())
        Animator::shared().recordFrame(*this, presentationFrame());
    Size oldSize = m_size;
    m_size = frame.size;
    m_center = frame.center();
    // A move alone leaves the children as they are, since their coordinates are relative to this
    // view; only a new size reaches them.
    if (oldSize != m_size) {
        autoresizeSubviews(oldSize);
        setNeedsLayout();
    }
    if (m_superview)
        m_superview->setNeedsDisplay();
    markScreenDirty();
}

// Resizes about the centre and takes the unrotated size, so unlike setFrame it doesn't go through
// the box around a rotated view.
void View::setBoundsSize(Size size) {
    if (size == m_size)
        return;
    if (Animator::shared().isRecording())
        Animator::shared().recordFrame(*this, presentationFrame());
    Size old = m_size;
    m_size = size;
    autoresizeSubviews(old);
    setNeedsLayout();
    markScreenDirty();
}

void View::setCenter(Point center) {
    if (center == m_center)
        return;
    if (Animator::shared().isRecording())
        Animator::shared().recordFrame(*this, presentationFrame());
    m_center = center;
    markScreenDirty();
}

// Not reported to the Animator, so a rotation set inside animate takes effect at once.
void View::setRotation(double radians) {
    m_rotation = radians;
    markScreenDirty();
}

void View::setHidden(bool hidden) {
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    markScreenDirty();
    if (auto* observer = accessibilityObserver(); observer && m_superview)
        observer->childrenChanged(*m_superview);
}

// The traits are created at the first use, so views that set none carry only a null pointer.
AccessibilityTraits& View::accessibility() {
    if (!m_accessibility)
        m_accessibility = std::make_unique<AccessibilityTraits>();
    return *m_accessibility;
}

void View::setAccessibilityLabel(std::string label) {
    if (accessibility().label == label)
        return;
    accessibility().label = std::move(label);
    if (auto* observer = accessibilityObserver())
        observer->nameChanged(*this);
}

void View::setAccessibilityHint(std::string hint) {
    accessibility().hint = std::move(hint);
}

void View::setAccessibilityValue(std::string value) {
    // Clearing a value that was never set shouldn't create the traits.
    if (!m_accessibility && value.empty())
        return;
    accessibility().value = std::move(value);
}

void View::setAccessibilityRole(AccessibleRole role) {
    accessibility().role = role;
}

void View::setAccessibilityHidden(bool hidden) {
    accessibility().hidden = hidden;
}

void View::setAlpha(double alpha) {
    // Clamped before the comparison, so that 1.5 on an opaque view counts as no change.
    alpha = std::clamp(alpha, 0.0, 1.0);
    if (alpha == m_alpha)
        return;
    if (Animator::shared().isRecording())
        Animator::shared().recordAlpha(*this, presentationAlpha());
    m_alpha = alpha;
    markScreenDirty();
}

void View::setBackgroundColor(Color color) {
    m_backgroundColor = color;
    markScreenDirty();
}

void View::setCornerRadius(double radius) {
    m_cornerRadius = radius;
    markScreenDirty();
}

void View::setClipsToBounds(bool clips) {
    m_clipsToBounds = clips;
    markScreenDirty();
}

void View::addSubview(const std::shared_ptr<View>& view) {
    // The largest index there is, which insertSubview takes as the end.
    insertSubview(view, static_cast<std::size_t>(-1));
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
    if (!view || view.get() == this)
        return;
    // `view` may refer to the very slot in its old parent that removeFromSuperview empties. The
    // copy keeps the child alive, and from there on only the copy is used.
    auto keep = view;
    if (view->m_superview)
        view->removeFromSuperview();
    // The index counts living children, after the view has left its old place. With 5 slots of
    // which 2 are holes, index 3 appends at slot 5; index 1 closes the holes first, as a position
    // among children is a position in the list only when there are none.
    if (index >= m_subviews.size() - m_holes) { // at the end: holes may stay
        keep->m_indexInSuperview = m_subviews.size();
        m_subviews.push_back(keep);
    } else {
        closeHoles();
        m_subviews.insert(m_subviews.begin() + static_cast<long>(index), keep);
        for (std::size_t i = index; i < m_subviews.size(); ++i)
            m_subviews[i]->m_indexInSuperview = i;
    }
    keep->m_superview = this;
    keep->setNeedsLayout();
    setNeedsLayout();
    if (auto* observer = accessibilityObserver())
        observer->childrenChanged(*this);
}

// Empties the slot instead of erasing it, so the siblings keep their indexes and a loop over the
// list stays valid. Without a parent it does nothing.
void View::removeFromSuperview() {
    View* parent = m_superview;
    if (!parent)
        return;
    auto keep = sharedSelf(); // the parent may hold the last reference
    m_superview = nullptr;
    auto& slot = parent->m_subviews[m_indexInSuperview];
    if (slot.get() == this) {
        slot.reset(); // a hole, closed at the next look at the subviews (never under a loop over them)
        ++parent->m_holes;
    }
    parent->setNeedsLayout();
    if (auto* observer = accessibilityObserver())
        observer->childrenChanged(*parent);
}

// The front is the end of the list, where hitTest starts. Bringing A forward in A, B, C leaves a
// hole, B, C, A, with A now at index 3.
void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    if (!view || view->m_superview != this)
        return;
    // Needed because `view` may be the slot that the next line resets.
    auto keep = view;
    m_subviews[view->m_indexInSuperview].reset();
    ++m_holes;
    keep->m_indexInSuperview = m_subviews.size();
    m_subviews.push_back(keep);
    markScreenDirty();
}

// Null when the root of the tree isn't a Window, as for a view not yet added to one.
Window* View::window() const {
    const View* v = this;
    while (v->m_superview)
        v = v->m_superview;
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

// A view counts as a descendant of itself; a null ancestor gives false.
bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->m_superview) {
        if (v == ancestor)
            return true;
    }
    return false;
}

// Runs after m_size has changed, so the old size must be handed in. Setting a child's frame
// resizes its own children in turn.
void View::autoresizeSubviews(Size oldSize) {
    if (!m_autoresizesSubviews)
        return;
    const double dw = m_size.width - oldSize.width;
    const double dh = m_size.height - oldSize.height;
    // Each axis shares the change among its flexible parts in proportion to their sizes
    // (equally when they are all empty).
    auto share = [](double delta, double a, bool fa, double b, bool fb, double c, bool fc) {
        // Example: a parent grows from 100 to 190 wide, with a child at x 10, width 30 and 60 to
        // its right, where width and right margin are flexible. The total is 90, so the width
        // takes 90 * 30 / 90 = 30 and the margin 60, giving 10 + 60 + 120 = 190.
        double total = (fa ? a : 0) + (fb ? b : 0) + (fc ? c : 0);
        int count = fa + fb + fc;
        auto part = [&](double v, bool f) {
            if (!f || count == 0)
                return 0.0;
            return total > 0 ? delta * v / total : delta / count;
        };
        return std::array<double, 3>{part(a, fa), part(b, fb), part(c, fc)};
    };
    for (auto& child : subviews()) {
        unsigned m = child->m_autoresizingMask;
        if (m == AutoresizingNone)
            continue;
        Rect f = child->frame();
        auto h = share(dw, f.minX(), m & FlexibleLeftMargin, f.width(), m & FlexibleWidth,
                       oldSize.width - f.maxX(), m & FlexibleRightMargin);
        auto v = share(dh, f.minY(), m & FlexibleTopMargin, f.height(), m & FlexibleHeight,
                       oldSize.height - f.maxY(), m & FlexibleBottomMargin);
        // The shares of the right and bottom margins aren't applied, as they follow from the rest.
        // A shrinking parent can take a size to 0 but not below.
        child->setFrame(
            {f.x() + h[0], f.y() + v[0], std::max(0.0, f.width() + h[1]), std::max(0.0, f.height() + v[1])});
    }
}

// Ignores the size offered: a view without an intrinsic size fits at the size it has.
Size View::sizeThatFits(Size) const {
    return intrinsicContentSize().value_or(m_size);
}

void View::sizeToFit() {
    Rect f = frame();
    Size s = sizeThatFits(m_size);
    setFrame({f.origin, s});
}

void View::addSublayer(const std::shared_ptr<GradientLayer>& layer) {
    m_sublayers.push_back(layer);
    markScreenDirty();
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    recognizer->attach(this);
    m_recognizers.push_back(recognizer);
}

// Adds to the constraints already there. The parent is asked for layout because it is the one that
// solves its children's constraints; without a parent nothing is lost, as insertSubview asks for
// layout too.
void View::makeConstraints(const std::function<void(ConstraintMaker&)>& make) {
    ConstraintMaker maker;
    make(maker);
    for (auto& c : maker.constraints())
        m_constraints.push_back(c);
    if (m_superview)
        m_superview->setNeedsLayout();
}

void View::remakeConstraints(const std::function<void(ConstraintMaker&)>& make) {
    m_constraints.clear();
    // Lets a problem with the new constraints be logged, even if one with the old set was.
    m_loggedLayoutProblem = false;
    makeConstraints(make);
}

void View::updateConstraints(const std::function<void(ConstraintMaker&)>& make) {
    ConstraintMaker maker;
    make(maker);
    for (auto& c : maker.constraints()) {
        // Two constraints are the same when they bind the same attribute to the same target, or
        // both to none; the new one then replaces the old whole. Old constraints that `make`
        // doesn't mention stay.
        auto same = std::find_if(m_constraints.begin(), m_constraints.end(), [&](const Constraint& e) {
            return e.attribute == c.attribute && e.hasTarget == c.hasTarget &&
                   (!c.hasTarget ||
                    (e.target.view.lock() == c.target.view.lock() &&
                     e.target.attribute == c.target.attribute && e.target.safeArea == c.target.safeArea));
        });
        if (same != m_constraints.end())
            *same = c;
        else
            m_constraints.push_back(c);
    }
    if (m_superview)
        m_superview->setNeedsLayout();
}

EdgeInsets View::safeAreaInsets() const {
    Window* w = window();
    if (!w)
        return {};
    EdgeInsets insets = w->windowSafeAreaInsets();
    Rect safe = w->bounds().insetBy(insets);
    Rect mine = convertRect(bounds(), nullptr);
    // How far the view reaches into the unsafe edges, in the order top, left, bottom, right. With
    // a safe area starting at y 40, a view at y 10 gets a top inset of 30 and one at y 60 gets 0.
    return {std::max(0.0, safe.minY() - mine.minY()), std::max(0.0, safe.minX() - mine.minX()),
            std::max(0.0, mine.maxY() - safe.maxY()), std::max(0.0, mine.maxX() - safe.maxX())};
}

// Flags this view alone. Parents needn't be told, since layoutIfNeeded goes down the tree even
// through views that need no layout.
void View::setNeedsLayout() {
    m_needsLayout = true;
    markScreenDirty();
}

void View::layoutIfNeeded() {
    if (m_needsLayout) {
        // Cleared before the work, so that a request made during it isn't lost but waits for the
        // next pass. Constraints come first so that layoutSubviews finds the children at their
        // solved frames.
        m_needsLayout = false;
        solveConstraints();
        layoutSubviews();
    }
    // Children may be laid out below; copy so that a layout that changes the tree is safe.
    auto children = subviews();
    for (auto& child : children)
        child->layoutIfNeeded();
}

void View::solveConstraints() {
    // Siblings may refer to each other: repeat until nothing moves (a few passes at most).
    constexpr int kPasses = 4;
    for (int pass = 0; pass < kPasses; ++pass) {
        bool changed = false;
        // The call stands before `|| changed`, or the children after the first one that moved
        // would be skipped in that pass.
        for (auto& child : subviews())
            changed = solveConstraintsOf(*child, pass == kPasses - 1) || changed;
        if (!changed)
            return;
    }
}

bool View::solveConstraintsOf(View& child, bool logProblems) {
    if (child.m_constraints.empty())
        return false;
    // Built from centre and size because frame() would give the box around a rotated child.
    const Rect current{child.m_center.x - child.m_size.width / 2, child.m_center.y - child.m_size.height / 2,
                       child.m_size.width, child.m_size.height};
    const auto solved =
        ConstraintSolver::solve(*this, child.m_constraints, current, child.intrinsicContentSize());
    if (logProblems && !child.m_loggedLayoutProblem && (solved.conflict || !solved.complete)) {
        child.m_loggedLayoutProblem = true;
        foundation::log(foundation::LogLevel::Debug, "layout: constraints of a ", child.className(), " are ",
                        solved.conflict ? "conflicting" : "incomplete", "; kept what could not be solved");
    }
    const Size newSize = solved.frame.size;
    const Point newCenter{solved.frame.midX(), solved.frame.midY()};
    if (newSize == child.m_size && newCenter == child.m_center)
        return false;
    // Sets size and centre apart so that a rotated child keeps its unrotated size. The size change
    // flags the child, which is laid out later when layoutIfNeeded goes down to it.
    child.setBoundsSize(newSize);
    child.setCenter(newCenter);
    return true;
}

void View::setNeedsDisplay() {
    markScreenDirty();
}

void View::draw(cairo_t*, const Rect&) const {}

bool View::pointInside(Point p) const {
    return bounds().contains(p);
}

// `p` is in this view's own coordinates. A view that is hidden, takes no interaction or is nearly
// transparent shuts out its whole subtree, and a child can't be hit where it sticks out of its
// parent. Later children are asked first, and the view itself answers only when none of them does.
View* View::hitTest(Point p) {
    if (m_hidden || !m_userInteractionEnabled || m_alpha < 0.01)
        return nullptr;
    if (!pointInside(p))
        return nullptr;
    for (auto it = subviews().rbegin(); it != subviews().rend(); ++it) {
        if (View* hit = (*it)->hitTest((*it)->fromSuperview(p)))
            return hit;
    }
    return this;
}

// Turns the point about the view's centre, then moves it to the centre's place in the parent. For
// a 100 by 20 view centred at (50, 60) and turned a quarter, (100, 10) is (50, 0) from the centre,
// turns to (0, 50) and lands at (50, 110).
Point View::toSuperview(Point p) const {
    double qx = p.x - m_size.width / 2, qy = p.y - m_size.height / 2;
    if (m_rotation != 0) {
        double c = std::cos(m_rotation), s = std::sin(m_rotation);
        double rx = qx * c - qy * s, ry = qx * s + qy * c;
        qx = rx;
        qy = ry;
    }
    return {qx + m_center.x, qy + m_center.y};
}

// Undoes toSuperview step by step: (50, 110) in that example comes back as (100, 10). A change to
// one must be matched in the other, or touches and conversions go astray.
Point View::fromSuperview(Point p) const {
    double qx = p.x - m_center.x, qy = p.y - m_center.y;
    if (m_rotation != 0) {
        double c = std::cos(-m_rotation), s = std::sin(-m_rotation);
        double rx = qx * c - qy * s, ry = qx * s + qy * c;
        qx = rx;
        qy = ry;
    }
    return {qx + m_size.width / 2, qy + m_size.height / 2};
}

// Climbs from this view to the root, then goes down to `to` from the outermost view inwards. Both
// must be in the same tree, since the root's coordinates are the common ground; a null `to` stops
// there.
Point View::convertPoint(Point point, const View* to) const {
    Point p = point;
    for (const View* v = this; v->m_superview; v = v->m_superview)
        p = v->toSuperview(p);
    if (!to)
        return p;
    std::vector<const View*> chain;
    for (const View* v = to; v->m_superview; v = v->m_superview)
        chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = (*it)->fromSuperview(p);
    return p;
}

Rect View::convertRect(const Rect& rect, const View* to) const {
    // All four corners are needed, as under a rotation any of them can be the outermost. The
    // result is the upright box around them.
    Point corners[4] = {
        convertPoint({rect.minX(), rect.minY()}, to), convertPoint({rect.maxX(), rect.minY()}, to),
        convertPoint({rect.minX(), rect.maxY()}, to), convertPoint({rect.maxX(), rect.maxY()}, to)};
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    // Rotations by quarter turns leave rounding dust; keep whole points whole.
    auto tidy = [](double d) { return std::abs(d - std::round(d)) < 1e-9 ? std::round(d) : d; };
    return {tidy(minX), tidy(minY), tidy(maxX - minX), tidy(maxY - minY)};
}

// A view's controller comes before its superview, so it sees touches its view didn't keep before
// the views above do.
Responder* View::nextResponder() const {
    if (m_controller)
        return m_controller;
    return m_superview;
}

void View::animate(double duration, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
    // A desktop that asks for reduced motion gets the changes at once.
    Animator::shared().begin(Appearance::shared().current().reducedMotion ? 0 : duration);
    changes();
    Animator::shared().commit(std::move(completion));
}

} // namespace ui
