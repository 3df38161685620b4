#pragma once
// Image: a picture held as a premultiplied ARGB surface, static or animated (frames with
// their durations). Application images load by resource name from the resources folder
// ("back-new" reads back-new.png); pictures made in memory (a video frame) come from
// pixels.
//
// Thread: an Image never changes once made and may be shared across threads; loading by
// name caches and belongs to the main thread.

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace ui {

class Image {
public:
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    static std::shared_ptr<Image> imageNamed(const std::string& name);
    static std::shared_ptr<Image> fromPNGFile(const std::string& path);
    // A PNG file's bytes, decoded (any thread); none when they are no PNG.
    static std::shared_ptr<Image> fromPNGData(std::string_view bytes);
    // Pixels as 32-bit ARGB (premultiplied), rows of `stride` bytes.
    static std::shared_ptr<Image> fromARGB(int width, int height, const std::uint8_t* pixels, int stride);
    // A picture whose premultiplied ARGB pixels `write` puts straight into its own memory
    // (rows of `stride` bytes; a converter need not copy them again); none when it
    // answers false.
    static std::shared_ptr<Image> written(int width, int height,
                                          const std::function<bool(std::uint8_t* pixels, int stride)>& write);
    static std::shared_ptr<Image> animated(std::vector<std::shared_ptr<Image>> frames,
                                           std::vector<double> durations);

    static void setResourceDirectory(std::string directory);
    static std::string resourceDirectory();

    Size size() const { return m_size; }
    // The resource name it was loaded by (imageNamed), else empty.
    const std::string& name() const { return m_name; }
    cairo_surface_t* surface() const { return m_surface; }
    bool isAnimated() const { return m_frames.size() > 1; }
    const std::vector<std::shared_ptr<Image>>& frames() const { return m_frames; }
    const std::vector<double>& durations() const { return m_durations; }
    double duration() const;

    // The picture scaled to `width` x `height` pixels with cairo's good filter; none when
    // the size is empty or cairo cannot make it.
    std::shared_ptr<Image> scaled(int width, int height) const;
    // The same shape filled with one colour (alpha kept), as template images are tinted.
    std::shared_ptr<Image> tinted(Color color) const;
    bool writePNG(const std::string& path) const;
    // The colour of one pixel, unpremultiplied; clear outside the image.
    Color pixelAt(int x, int y) const;

private:
    explicit Image(cairo_surface_t* surface);
    // Takes the surface cairo's PNG reader made (ARGB from any of its formats); none when
    // the reading failed.
    static std::shared_ptr<Image> fromPNGSurface(cairo_surface_t* surface);
    Image() = default;
    cairo_surface_t* m_surface = nullptr;
    Size m_size;
    std::vector<std::shared_ptr<Image>> m_frames; // animated only
    std::vector<double> m_durations;
    std::string m_name;
};

} // namespace ui
