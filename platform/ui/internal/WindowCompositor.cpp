#include "platform/ui/internal/WindowCompositor.h"

#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"

#include <SDL2/SDL.h>
#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace ui::internal {

namespace {

// Whether a GL driver here would run on a GPU: a kernel graphics device to draw with.
// Without one, Mesa rasterises GL on the CPU, which costs more than SDL's own software
// renderer and maps a large compiler into the process.
bool hardwareGraphicsLikely() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return std::filesystem::exists("/dev/nvidiactl", ec);
}

// Whether the window's own pixels are 32-bit with the colour bytes where cairo's ARGB32 has
// them, so that the views' painting and RGB32 pictures go into them as they are.
bool drawableDirectly(const SDL_Surface* surface) {
    return surface && surface->pixels &&
           (surface->format->format == SDL_PIXELFORMAT_RGB888 ||
            surface->format->format == SDL_PIXELFORMAT_ARGB8888);
}

// Without a GPU the window's own pixels are drawn into (null); else an SDL renderer.
SDL_Renderer* createRenderer(SDL_Window* window) {
    // A driver named by the user (SDL_RENDER_DRIVER) is taken as it stands.
    if (!SDL_GetHint(SDL_HINT_RENDER_DRIVER) && !hardwareGraphicsLikely()) {
        // SDL would otherwise back the window's pixels with a GL texture.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (drawableDirectly(SDL_GetWindowSurface(window)))
            return nullptr;
        if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE))
            return renderer;
    }
    if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED))
        return renderer;
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

} // namespace

std::unique_ptr<WindowCompositor> WindowCompositor::create(SDL_Window* window, std::string& error) {
    std::unique_ptr<WindowCompositor> compositor(new WindowCompositor(window));
    compositor->m_renderer = createRenderer(window);
    if (!compositor->m_renderer && !drawableDirectly(SDL_GetWindowSurface(window))) {
        error = SDL_GetError();
        return nullptr;
    }
    return compositor;
}

WindowCompositor::~WindowCompositor() {
    // The painter's textures belong to the renderer: they go first.
    m_videoPainter = nullptr;
    if (m_texture)
        SDL_DestroyTexture(m_texture);
    if (m_renderer)
        SDL_DestroyRenderer(m_renderer);
}

std::string WindowCompositor::rendererName() const {
    if (!m_renderer)
        return "surface";
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(m_renderer, &info) != 0 || !info.name)
        return {};
    return info.name;
}

// Paints the views into `pixels` (premultiplied ARGB32, `w` x `h`) and finds their holes
// and runs.
void WindowCompositor::paintViews(std::uint8_t* pixels, int pitch, int w, int h, Alpha alpha) {
    cairo_surface_t* target = cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, w, h, pitch);
    cairo_t* cr = cairo_create(target);
    const Rect screen = Screen::mainScreen().bounds();
    cairo_scale(cr, w / std::max(1.0, screen.width()), h / std::max(1.0, screen.height()));
    m_holes = Renderer::renderScreen(cr, screen.size, Renderer::VideoMode::Hole);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    // With no picture under the views, their painting goes on black whole: a copy of
    // premultiplied pixels is that already, and scanning for clear tiles would find none
    // worth skipping.
    if (m_holes.empty())
        m_runs = {{{0, 0, w, h}, true}};
    else
        m_runs = paintedRuns(pixels, pitch, w, h, alpha);
}

bool WindowCompositor::show() {
    if (m_renderer) {
        SDL_RenderPresent(m_renderer);
        return true;
    }
    // Only what changed goes to the X server.
    if (m_wholeChanged)
        return SDL_UpdateWindowSurface(m_window) == 0;
    if (m_changed.empty())
        return false;
    std::vector<SDL_Rect> rects;
    for (const PixelRect& r : m_changed)
        rects.push_back({r.x, r.y, r.w, r.h});
    return SDL_UpdateWindowSurfaceRects(m_window, rects.data(), static_cast<int>(rects.size())) == 0;
}

std::shared_ptr<Image> WindowCompositor::readBack() {
    const int w = m_paintedW, h = m_paintedH;
    std::vector<std::uint32_t> pixels(std::size_t(w) * h);
    bool read = false;
    if (m_renderer) {
        read = SDL_RenderReadPixels(m_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) == 0;
    } else if (SDL_Surface* surface = m_surface; surface && SDL_LockSurface(surface) == 0) {
        // The window's pixels carry no alpha: they are all opaque.
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(surface->pixels) + std::size_t(y) * surface->pitch);
            for (int x = 0; x < w; ++x)
                pixels[std::size_t(y) * w + x] = row[x] | 0xff000000u;
        }
        SDL_UnlockSurface(surface);
        read = true;
    }
    if (!read)
        return nullptr;
    return Image::fromARGB(w, h, reinterpret_cast<const std::uint8_t*>(pixels.data()), w * 4);
}

int WindowCompositor::compose(bool viewsChanged) {
    return m_renderer ? composeThroughRenderer(viewsChanged) : composeIntoWindow(viewsChanged);
}

int WindowCompositor::composeThroughRenderer(bool viewsChanged) {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_renderer, &w, &h);
    if (w <= 0 || h <= 0)
        return -1;
    if (!m_texture || w != m_paintedW || h != m_paintedH) {
        if (m_texture)
            SDL_DestroyTexture(m_texture);
        m_texture =
            SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        m_paintedW = w;
        m_paintedH = h;
        m_painted = false;
    }
    if (viewsChanged || !m_painted) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(m_texture, nullptr, &pixels, &pitch) != 0)
            return -1;
        // SDL's renderer blends straight alpha.
        paintViews(static_cast<std::uint8_t*>(pixels), pitch, w, h, Alpha::Straight);
        SDL_UnlockTexture(m_texture);
        m_painted = true;
    }

    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    SDL_RenderClear(m_renderer);
    bool newPicture = false;
    if (m_videoPainter) {
        VideoTarget target;
        target.sdlRenderer = m_renderer;
        target.width = w;
        target.height = h;
        target.scale = w / std::max(1.0, Screen::mainScreen().bounds().width());
        for (auto& hole : m_holes)
            newPicture = m_videoPainter(target, *hole.view, hole.screenRect).newPicture || newPicture;
    }
    for (const auto& run : m_runs) {
        const SDL_Rect r{run.rect.x, run.rect.y, run.rect.w, run.rect.h};
        SDL_SetTextureBlendMode(m_texture, run.opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_RenderCopy(m_renderer, m_texture, &r, &r);
    }
    return newPicture ? 1 : 0;
}

int WindowCompositor::composeIntoWindow(bool viewsChanged) {
    // SDL makes the window's pixels again after a resize.
    SDL_Surface* surface = SDL_GetWindowSurface(m_window);
    if (!drawableDirectly(surface) || surface->w <= 0 || surface->h <= 0)
        return -1;
    const int w = surface->w, h = surface->h;
    if (surface != m_surface || w != m_paintedW || h != m_paintedH) {
        m_surface = surface;
        m_painting.assign(std::size_t(w) * h, 0);
        m_paintedW = w;
        m_paintedH = h;
        m_painted = false;
    }
    auto* painting = reinterpret_cast<std::uint8_t*>(m_painting.data());
    const int paintingPitch = w * 4;
    // A frame that paints the views again is drawn whole; a new picture alone is drawn in
    // its place, with the views' painting put over it again there only.
    const bool whole = viewsChanged || !m_painted;
    if (whole) {
        paintViews(painting, paintingPitch, w, h, Alpha::Premultiplied);
        m_painted = true;
    }
    if (SDL_LockSurface(surface) != 0)
        return -1;
    auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
    if (whole)
        for (int y = 0; y < h; ++y)
            std::memset(pixels + std::size_t(y) * surface->pitch, 0, std::size_t(w) * 4);
    m_wholeChanged = whole;
    m_changed.clear();
    bool newPicture = false;
    if (m_videoPainter) {
        VideoTarget target;
        target.pixels = pixels;
        target.pitch = surface->pitch;
        target.width = w;
        target.height = h;
        target.scale = w / std::max(1.0, Screen::mainScreen().bounds().width());
        // Holes come in z-order: a view over a picture just written is written again, so
        // that the lower picture does not show through it.
        std::vector<PixelRect> written;
        for (auto& hole : m_holes) {
            const PixelRect place = intersection(PixelRect::of(hole.screenRect, target.scale), {0, 0, w, h});
            target.repaint = whole || std::any_of(written.begin(), written.end(), [&](const PixelRect& done) {
                                 return intersection(done, place).w > 0;
                             });
            const VideoPainted painted = m_videoPainter(target, *hole.view, hole.screenRect);
            newPicture = newPicture || painted.newPicture;
            const PixelRect wrote = intersection(painted.wrote, {0, 0, w, h});
            if (whole || wrote.w <= 0)
                continue;
            written.push_back(wrote);
            putRuns(m_runs, painting, paintingPitch, pixels, surface->pitch, wrote);
            m_changed.push_back({wrote.x, wrote.y, wrote.w, wrote.h});
        }
    }
    if (whole)
        putRuns(m_runs, painting, paintingPitch, pixels, surface->pitch, {0, 0, w, h});
    SDL_UnlockSurface(surface);
    return newPicture ? 1 : 0;
}

} // namespace ui::internal
