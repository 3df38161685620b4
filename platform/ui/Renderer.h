#pragma once
// Renderer: paints the application's windows into a cairo surface: each view's
// background, layers and content, then its subviews, with alpha, rotation, clipping and
// rounded corners; the screen's brightness as a dimming over everything. Video render
// views are either painted (off-screen) or left as transparent holes that the window host
// fills with the picture underneath.
//
// Thread: main thread only.

#include "platform/ui/Geometry.h"

#include <vector>

typedef struct _cairo cairo_t;

namespace ui {

class View;

struct VideoHole {
    View* view;
    Rect screenRect;
};

class Renderer {
public:
    enum class VideoMode { Paint, Hole };
    // Lays the windows out, then paints them; answers the video holes left, in z-order.
    static std::vector<VideoHole> renderScreen(cairo_t* cr, Size screen, VideoMode mode);
    static void renderView(cairo_t* cr, View& view, VideoMode mode, std::vector<VideoHole>* holes);
};

} // namespace ui
