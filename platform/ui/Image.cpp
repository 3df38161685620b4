/*
 * Loads, builds, converts and saves pictures held as cairo surfaces. PNG files and PNG bytes both
 * pass through fromPNGSurface(), which checks them and brings them to ARGB32, while raw pixels go
 * through written(), which hands a new surface's memory to a callback. Each Image owns one
 * reference to its surface and releases it when destroyed. Named images are also kept in a cache
 * for the life of the process, and an animated image holds its frames and shows the first as its
 * own surface.
 */
#include "platform/ui/Image.h"

#include "platform/foundation/RunLoop.h"

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <unistd.h>

namespace ui {

namespace {

std::mutex g_resourceLock;
std::string g_resourceDirectory; // protected by g_resourceLock

// A program at /opt/app/bin/player looks in /opt/app/bin/resources; if the link cannot be read,
// the path is relative to the working directory.
std::string defaultResourceDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "resources";
    return (exe.parent_path() / "resources").string();
}

} // namespace

// Takes over the caller's reference without adding one, so the caller must not destroy the surface
// afterwards.
Image::Image(cairo_surface_t* surface)
    : m_surface(surface) {
    m_size = {static_cast<double>(cairo_image_surface_get_width(surface)),
              static_cast<double>(cairo_image_surface_get_height(surface))};
}

Image::~Image() {
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

void Image::setResourceDirectory(std::string directory) {
    std::lock_guard guard(g_resourceLock);
    g_resourceDirectory = std::move(directory);
}

std::string Image::resourceDirectory() {
    std::lock_guard guard(g_resourceLock);
    // An empty directory means none is set, so the default is worked out at the first request and
    // then kept.
    if (g_resourceDirectory.empty())
        g_resourceDirectory = defaultResourceDirectory();
    return g_resourceDirectory;
}

std::shared_ptr<Image> Image::imageNamed(const std::string& name) {
    foundation::RunLoop::assertOnMainThread("Image::imageNamed");
    // Has no lock of its own and relies on the main thread check above. The full path is the key,
    // so after a change of directory the same name loads the new file.
    static std::map<std::string, std::shared_ptr<Image>> cache;
    // "play" and "play.png" lead to the same path and so to the same cached image.
    std::string path = resourceDirectory() + "/" + name + (name.ends_with(".png") ? "" : ".png");
    auto found = cache.find(path);
    if (found != cache.end())
        return found->second;
    auto image = fromPNGFile(path);
    // Failures are not remembered, so a file that appears later is found by the next call.
    if (image) {
        image->m_name = name;
        cache.emplace(path, image);
    }
    return image;
}

namespace {

struct PngReader {
    std::string_view bytes;
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // The position never passes the end, so the subtraction cannot wrap. A request for more than
    // is left fails as a whole, which is how cut-off data is noticed.
    if (reader->bytes.size() - reader->at < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader->bytes.data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::shared_ptr<Image> Image::fromPNGData(std::string_view bytes) {
    // The reader can live on the stack because cairo reads the whole stream before the call
    // returns.
    PngReader reader{bytes};
    return fromPNGSurface(cairo_image_surface_create_from_png_stream(&readPng, &reader));
}

std::shared_ptr<Image> Image::fromPNGFile(const std::string& path) {
    return fromPNGSurface(cairo_image_surface_create_from_png(path.c_str()));
}

// Takes ownership of the surface on every path: it is destroyed, replaced by a converted copy or
// handed to the image.
std::shared_ptr<Image> Image::fromPNGSurface(cairo_surface_t* surface) {
    // Cairo reports a failed load through an error surface, not a null pointer, so the status has
    // to be asked.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        // Draw RGB24 and other formats onto ARGB so every image has one layout.
        int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        surface = argb;
    }
    return std::shared_ptr<Image>(new Image(surface));
}

std::shared_ptr<Image> Image::fromARGB(int width, int height, const std::uint8_t* pixels, int stride) {
    if (!pixels)
        return nullptr;
    return written(width, height, [&](std::uint8_t* dst, int dstStride) {
        // Copied row by row because the two strides may differ; only width * 4 bytes of each row
        // are pixels, the rest is padding.
        for (int y = 0; y < height; ++y)
            std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStride,
                        pixels + static_cast<std::ptrdiff_t>(y) * stride,
                        static_cast<std::size_t>(width) * 4);
        return true;
    });
}

std::shared_ptr<Image> Image::written(int width, int height,
                                      const std::function<bool(std::uint8_t* pixels, int stride)>& write) {
    if (width <= 0 || height <= 0)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Direct writing has to stand between this flush and the mark below, which tells cairo that
    // the memory changed behind its back.
    cairo_surface_flush(surface);
    // A callback that answers false discards the surface, so no half-written image gets out.
    if (!write(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface))) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_mark_dirty(surface);
    return std::shared_ptr<Image>(new Image(surface));
}

std::shared_ptr<Image> Image::animated(std::vector<std::shared_ptr<Image>> frames,
                                       std::vector<double> durations) {
    // Dropped before the counts are compared, so the checks below see only usable frames.
    std::erase(frames, nullptr);
    if (frames.empty())
        return nullptr;
    // Makes one duration per frame: three frames given only 0.2 get 0.2, 0.1 and 0.1 seconds, and
    // extra entries are cut off.
    durations.resize(frames.size(), 0.1);
    // A lone frame is returned as it is, as a still image and the same object.
    if (frames.size() == 1)
        return frames.front();
    std::shared_ptr<Image> image(new Image());
    // The extra reference lets this image and its first frame share one surface and each release
    // it on its own.
    image->m_surface = cairo_surface_reference(frames.front()->surface());
    image->m_size = frames.front()->size();
    image->m_frames = std::move(frames);
    image->m_durations = std::move(durations);
    return image;
}

double Image::duration() const {
    return std::accumulate(m_durations.begin(), m_durations.end(), 0.0);
}

std::shared_ptr<Image> Image::scaled(int width, int height) const {
    if (!m_surface || width <= 0 || height <= 0 || m_size.width <= 0 || m_size.height <= 0)
        return nullptr;
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_t* cr = cairo_create(out);
    // Maps the picture's full size onto the new one, each axis by itself: 200 by 100 into 50 by 50
    // scales by 0.25 and 0.5, so the proportions may change.
    cairo_scale(cr, width / m_size.width, height / m_size.height);
    cairo_set_source_surface(cr, m_surface, 0, 0);
    // Filter and extend belong to the source pattern, so they can be set only once the surface is
    // the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Edges take the picture's own pixels, not a fade to clear.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    return std::shared_ptr<Image>(new Image(out));
}

std::shared_ptr<Image> Image::tinted(Color color) const {
    int w = static_cast<int>(m_size.width), h = static_cast<int>(m_size.height);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // Only the picture's alpha is used, as a stencil for the colour; its own colours are lost. A
    // half-clear pixel gets the tint at half strength.
    cairo_mask_surface(cr, m_surface, 0, 0);
    cairo_destroy(cr);
    return std::shared_ptr<Image>(new Image(out));
}

bool Image::writePNG(const std::string& path) const {
    return m_surface && cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Color Image::pixelAt(int x, int y) const {
    if (!m_surface || x < 0 || y < 0 || x >= m_size.width || y >= m_size.height)
        return Color::clear();
    // Completes any drawing still pending, so the bytes read below are current.
    cairo_surface_flush(m_surface);
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    std::uint32_t p;
    // ARGB32 is one 32-bit number in the machine's byte order with alpha on top, so reading it
    // whole makes the shifts below right on any machine.
    std::memcpy(&p, data + y * stride + x * 4, 4);
    double a = ((p >> 24) & 0xFF) / 255.0;
    // Leaves before the division by alpha below.
    if (a == 0)
        return Color::clear();
    // Cairo stores colours already multiplied by alpha, and this undoes it: red 64 with alpha 128
    // gives 64 / 128 = 0.5.
    return {((p >> 16) & 0xFF) / 255.0 / a, ((p >> 8) & 0xFF) / 255.0 / a, (p & 0xFF) / 255.0 / a, a};
}

} // namespace ui
