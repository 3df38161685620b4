#pragma once
// PictureSlot: the picture on screen now, shared by the playback core (which replaces it
// as frames become due) and the render view (which draws it). Conversion to RGB happens
// only when a picture is drawn off-screen or taken as a thumbnail, once per picture.
//
// Thread: any; an internal lock.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

struct AVFrame;
struct SwsContext;

namespace ui {
class Image;
}

namespace media {

class PictureSlot {
public:
    PictureSlot();
    ~PictureSlot();
    PictureSlot(const PictureSlot&) = delete;
    PictureSlot& operator=(const PictureSlot&) = delete;

    // Takes a reference to the frame (the caller keeps its own); `seconds` is its media
    // time (NaN when unknown).
    void show(const AVFrame* frame, double seconds);
    void clear();
    bool hasPicture() const;
    std::uint64_t generation() const;
    // The media time of the picture shown (NaN before the first or when unknown).
    double pictureTime() const;
    // Calls `use(frame, generation)` under the lock (for hosts that upload its planes);
    // `use` must not call back into the slot.
    template <class F> void withFrame(F&& use) const {
        std::lock_guard guard(m_lock);
        use(static_cast<const AVFrame*>(m_frame.get()), m_generation);
    }
    // The picture as an image (premultiplied ARGB), or null before the first picture.
    std::shared_ptr<ui::Image> image() const;
    // Called (on the showing thread) after each new picture; the engine wakes the screen.
    void setOnChange(std::function<void()> onChange);

private:
    // Out of line, so FFmpeg's headers stay out of this one.
    struct FrameFreer {
        void operator()(AVFrame* frame) const;
    };
    struct ScalerFreer {
        void operator()(SwsContext* context) const;
    };

    // All the following fields are protected by m_lock.
    mutable std::mutex m_lock;
    std::unique_ptr<AVFrame, FrameFreer> m_frame;
    std::uint64_t m_generation = 0;
    double m_time = std::numeric_limits<double>::quiet_NaN();
    mutable std::shared_ptr<ui::Image> m_image; // conversion of m_frame, made on demand
    mutable std::unique_ptr<SwsContext, ScalerFreer> m_sws;
    std::function<void()> m_onChange;
};

} // namespace media
