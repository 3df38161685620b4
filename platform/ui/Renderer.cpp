/*
 * Paints the visible windows and their view trees onto a cairo context, parents before children,
 * then darkens the result for the screen's brightness. renderScreen clears the target, notes the
 * focused view and lays out each window before renderView walks it. The walk keeps each view's
 * transform, clip and opacity between a save and a restore, so they reach its subviews but not its
 * siblings. Video areas met on the way are gathered in one list for the caller.
 */
#include "platform/ui/Renderer.h"

#include "platform/ui/Application.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/KeyFocus.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

#include <cairo.h>

#include <cmath>

namespace ui {

namespace {

// The view the keyboard's focus is on, found once a frame.
const View* g_focusRing = nullptr;

// The radius is held to half the shorter side, so the corners cannot overlap: 100x20 with radius
// 50 uses 10 and becomes a pill.
void roundedRect(cairo_t* cr, const Rect& r, double radius) {
    radius = std::min({radius, r.width() / 2, r.height() / 2});
    if (radius <= 0) {
        cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

void Renderer::renderView(cairo_t* cr, View& view, VideoMode mode, std::vector<VideoHole>* holes) {
    double alpha = view.presentationAlpha();
    if (view.isHidden() || alpha <= 0.001)
        return;
    Rect frame = view.presentationFrame();
    Rect bounds = view.bounds();
    if (frame.size != view.frame().size && view.rotation() == 0)
        bounds.size = frame.size; // an animated resize draws at its current size

    cairo_save(cr);
    // The origin goes to the frame's centre first so that a rotation turns the view about its
    // middle, then to the top left corner of the bounds.
    cairo_translate(cr, frame.midX(), frame.midY());
    if (view.rotation() != 0)
        cairo_rotate(cr, view.rotation());
    cairo_translate(cr, -bounds.width() / 2, -bounds.height() / 2);

    // A view wholly outside what can still be painted (a list's rows out of sight, a
    // screen slid away) draws nothing of its own; its subviews, which may reach outside
    // it, are still asked unless it clips them.
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    // The extents come back in this view's own coordinates, so they compare directly with 0 to
    // width and height. A video hole is not skipped, so it is still listed when out of sight.
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    const bool seen = cx0 < bounds.width() && cy0 < bounds.height() && cx1 > 0 && cy1 > 0;
    if (!seen && view.clipsToBounds() && !view.isVideoHole()) {
        cairo_restore(cr);
        return;
    }

    // A translucent view is painted with its subviews into a group and faded once as a whole;
    // fading each part would let overlapping ones show through each other.
    const bool group = alpha < 0.999;
    if (group)
        cairo_push_group(cr);
    if (view.clipsToBounds()) {
        roundedRect(cr, bounds, view.cornerRadius());
        cairo_clip(cr);
    }
    Color bg = view.backgroundColor();
    if (seen && !bg.isClear()) {
        roundedRect(cr, bounds, view.cornerRadius());
        cairo_set_source_rgba(cr, bg.red, bg.green, bg.blue, bg.alpha);
        cairo_fill(cr);
    }
    if (seen)
        for (const auto& layer : view.sublayers())
            layer->draw(cr);
    if (view.isVideoHole() && mode == VideoMode::Hole) {
        cairo_save(cr);
        // CLEAR leaves the pixels fully transparent, where painting with a transparent colour
        // would change nothing. The inner restore brings the normal operator back for the
        // subviews.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_rectangle(cr, 0, 0, bounds.width(), bounds.height());
        cairo_fill(cr);
        cairo_restore(cr);
        if (holes)
            holes->push_back({&view, view.convertRect(bounds, nullptr)});
    } else if (seen) {
        // Whatever a view's draw changes in the context is undone before its subviews are painted.
        cairo_save(cr);
        view.draw(cr, bounds);
        cairo_restore(cr);
    }
    for (const auto& child : view.subviews())
        renderView(cr, *child, mode, holes);
    // Drawn after the subviews so that they cannot cover it, yet within the group, so it fades
    // with the view.
    if (&view == g_focusRing)
        KeyFocus::drawRing(cr, view);
    if (group) {
        // Popping the group also drops the clip set inside it.
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_restore(cr);
}

std::vector<VideoHole> Renderer::renderScreen(cairo_t* cr, Size screen, VideoMode mode) {
    std::vector<VideoHole> holes;
    g_focusRing = KeyFocus::shared().focused();
    cairo_save(cr);
    // SOURCE replaces old pixels along with their alpha; with the default operator a transparent
    // fill would leave the previous frame in place.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, mode == VideoMode::Hole ? 0 : 1);
    cairo_paint(cr);
    cairo_restore(cr);
    for (auto& window : Application::shared().windows()) {
        if (!window->isVisible())
            continue;
        // Layout comes first, so that the walk reads up-to-date frames.
        window->layoutIfNeeded();
        renderView(cr, *window, mode, &holes);
    }
    // Brightness 0.5 lays black at 0.425 over everything; even at 0 it stops at 0.85, so the
    // picture stays faintly visible.
    double dim = (1.0 - Screen::mainScreen().brightness()) * 0.85;
    if (dim > 0.001) {
        cairo_rectangle(cr, 0, 0, screen.width, screen.height);
        cairo_set_source_rgba(cr, 0, 0, 0, dim);
        cairo_fill(cr);
    }
    return holes;
}

} // namespace ui
