#pragma once
// ImageView: shows an image; an animated image plays in a loop on the main run loop's
// clock. Content modes: scale to fill (0), aspect fit (1), aspect fill (2), centre (4).
// A still image drawn at another size is scaled once for its size on screen and kept, so
// that a scrolling list of thumbnails does not filter every picture on every frame.
//
// Thread: main thread only.

#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace foundation {
class Timer;
}

namespace ui {

enum class ContentMode { ScaleToFill = 0, AspectFit = 1, AspectFill = 2, Center = 4 };

class ImageView : public View {
public:
    static std::shared_ptr<ImageView> create(std::shared_ptr<Image> image = nullptr);
    ~ImageView() override;
    std::string className() const override { return "UIImageView"; }

    const std::shared_ptr<Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<Image> image);
    ContentMode contentMode() const { return m_mode; }
    void setContentMode(ContentMode mode);
    // The frame of an animated image shown now.
    std::size_t currentFrameIndex() const { return m_frame; }

    std::optional<Size> intrinsicContentSize() const override;
    void draw(cairo_t* cr, const Rect& bounds) const override;

protected:
    ImageView() = default;

private:
    void scheduleNextFrame();
    std::shared_ptr<Image> m_image;
    ContentMode m_mode = ContentMode::ScaleToFill;
    std::size_t m_frame = 0;
    std::shared_ptr<foundation::Timer> m_timer;
    // The still image scaled to its last size in device pixels.
    struct Scaled {
        const Image* source = nullptr;
        int width = 0, height = 0;
        std::shared_ptr<Image> image;
    };
    mutable Scaled m_scaled;
};

} // namespace ui
