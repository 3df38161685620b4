#pragma once
// WindowCompositor: draws a window's frames: the views' painting (kept, and painted again
// only when they change) over the video pictures of its holes. Without a GPU it draws
// straight into the window's own pixels, shared with the X server (a picture is
// converted once, into its place, and only what changed is sent); otherwise through an
// SDL renderer.
//
// Thread: main thread only. Owned by the window host; the window outlives it.

#include "platform/ui/Renderer.h"
#include "platform/ui/WindowHost.h"
#include "platform/ui/internal/PaintedRuns.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_Texture;
struct SDL_Window;

namespace ui {

class Image;

namespace internal {

class WindowCompositor {
public:
    using PixelRect = WindowHost::PixelRect;
    using VideoTarget = WindowHost::VideoTarget;
    using VideoPainted = WindowHost::VideoPainted;

    // Null, with SDL's reason, when the window can be drawn neither way.
    static std::unique_ptr<WindowCompositor> create(SDL_Window* window, std::string& error);
    ~WindowCompositor();
    WindowCompositor(const WindowCompositor&) = delete;
    WindowCompositor& operator=(const WindowCompositor&) = delete;

    void setVideoPainter(WindowHost::VideoPainter painter) { m_videoPainter = std::move(painter); }
    // Draws the next frame without showing it: -1 when there is nothing to draw on, else 1
    // when a video picture in it is new, 0 when not.
    int compose(bool viewsChanged);
    // Shows what compose drew; answers whether anything was shown.
    bool show();
    // The frame compose drew, as the screen will get it (before show()).
    std::shared_ptr<Image> readBack();
    bool painted() const { return m_painted; }
    bool hasHoles() const { return !m_holes.empty(); }
    // "surface" (the window's own pixels) or the SDL renderer's name.
    std::string rendererName() const;

private:
    explicit WindowCompositor(SDL_Window* window)
        : m_window(window) {}
    int composeThroughRenderer(bool viewsChanged);
    int composeIntoWindow(bool viewsChanged);
    // Paints the views into `pixels` (premultiplied ARGB32, `w` x `h`) and finds their holes
    // and runs.
    void paintViews(std::uint8_t* pixels, int pitch, int w, int h, Alpha alpha);

    SDL_Window* m_window;
    SDL_Renderer* m_renderer = nullptr; // null when drawing into the window's own pixels
    // The views' last painting (transparent where video shows through) and its holes; the
    // holes' views stay valid while it does, since any change to the views marks the
    // screen dirty and so repaints it before the next use. Through a renderer the painting
    // is a texture; into the window's pixels it is kept here.
    SDL_Texture* m_texture = nullptr;
    std::vector<std::uint32_t> m_painting;
    int m_paintedW = 0, m_paintedH = 0;
    bool m_painted = false;
    std::vector<VideoHole> m_holes;
    std::vector<PaintedRun> m_runs;
    // Into the window's pixels: the surface last drawn (SDL's), and what the last frame
    // changed in it (all of it, or the pictures' rectangles).
    SDL_Surface* m_surface = nullptr;
    bool m_wholeChanged = false;
    std::vector<PixelRect> m_changed;
    WindowHost::VideoPainter m_videoPainter;
};

} // namespace internal
} // namespace ui
