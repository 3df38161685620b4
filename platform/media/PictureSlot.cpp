/*
 * Holds the latest picture for the threads that produce and draw it, behind one lock. show()
 * replaces the frame, its time and the generation in one step, then tells the listener. image()
 * converts the frame when first asked and keeps the result until show() or clear() drops it.
 */
#include "platform/media/PictureSlot.h"

#include "platform/ui/Image.h"

#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace media {

void PictureSlot::FrameFreer::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

void PictureSlot::ScalerFreer::operator()(SwsContext* context) const {
    sws_freeContext(context);
}

PictureSlot::PictureSlot() = default;
PictureSlot::~PictureSlot() = default;

void PictureSlot::show(const AVFrame* frame, double seconds) {
    // The clone refers to the same pixel buffers instead of copying them, and is made before the
    // lock is taken to keep the locked part short.
    std::unique_ptr<AVFrame, FrameFreer> copy(av_frame_clone(frame));
    if (!copy)
        return; // out of memory: the picture before stays
    std::function<void()> onChange;
    {
        std::lock_guard guard(m_lock);
        m_frame = std::move(copy);
        m_time = seconds;
        m_image.reset();
        ++m_generation;
        // Copied under the lock but called after it is released: the lock is not recursive, so a
        // listener that asked the slot anything would otherwise deadlock.
        onChange = m_onChange;
    }
    if (onChange)
        onChange();
}

void PictureSlot::setOnChange(std::function<void()> onChange) {
    std::lock_guard guard(m_lock);
    m_onChange = std::move(onChange);
}

void PictureSlot::clear() {
    std::lock_guard guard(m_lock);
    m_frame.reset();
    m_time = std::numeric_limits<double>::quiet_NaN();
    m_image.reset();
    // The count also rises here, so a host comparing generations notices that the picture is gone.
    // The listener is not called.
    ++m_generation;
}

bool PictureSlot::hasPicture() const {
    std::lock_guard guard(m_lock);
    return m_frame != nullptr;
}

std::uint64_t PictureSlot::generation() const {
    std::lock_guard guard(m_lock);
    return m_generation;
}

double PictureSlot::pictureTime() const {
    std::lock_guard guard(m_lock);
    return m_time;
}

std::shared_ptr<ui::Image> PictureSlot::image() const {
    std::lock_guard guard(m_lock);
    if (!m_frame)
        return nullptr;
    if (m_image)
        return m_image;
    const int w = m_frame->width, h = m_frame->height;
    // The old scaler is given up first, since the call reuses or frees it.
    m_sws.reset(sws_getCachedContext(m_sws.release(), w, h, static_cast<AVPixelFormat>(m_frame->format), w, h,
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_sws)
        return nullptr;
    // BGRA in memory is ARGB32 here; the scaler writes into the picture's own rows.
    m_image = ui::Image::written(w, h, [&](std::uint8_t* pixels, int stride) {
        std::uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
        int dstStride[4] = {stride, 0, 0, 0};
        // Fewer rows than the picture's height count as a failed conversion.
        return sws_scale(m_sws.get(), m_frame->data, m_frame->linesize, 0, h, dst, dstStride) == h;
    });
    return m_image;
}

} // namespace media
