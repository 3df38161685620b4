#pragma once
// RenderView: the view that shows an engine's picture. In a window the host's painter puts
// the picture in the view's rectangle (a YUV texture a GL renderer converts, or, without
// a GPU, the picture scaled and converted once straight into the window's pixels);
// off-screen the view paints the picture itself. Scaling mode 1 (aspect fit) shows the
// whole picture with its aspect ratio; the rest shows the background colour.
//
// Thread: main thread only, like every view. The picture slot is shared with the engine.

#include "platform/media/PictureSlot.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowHost.h"

namespace media {

enum class ScalingMode { None = 0, AspectFit = 1, AspectFill = 2, Fill = 3 };

class RenderView : public ui::View {
public:
    static std::shared_ptr<RenderView> create(std::shared_ptr<PictureSlot> slot);
    std::string className() const override { return "RenderView"; }

    ScalingMode scalingMode() const { return m_mode; }
    void setScalingMode(ScalingMode mode);
    const std::shared_ptr<PictureSlot>& slot() const { return m_slot; }

    bool isVideoHole() const override { return true; }
    void draw(cairo_t* cr, const ui::Rect& bounds) const override;
    // Where a picture of `size` goes inside `bounds`.
    ui::Rect pictureRect(ui::Size size, const ui::Rect& bounds) const;

    // The window host's painter for render views: YUV textures a GL renderer converts, or
    // pictures scaled and converted by FFmpeg into the window's pixels.
    static ui::WindowHost::VideoPainter sdlPainter();

protected:
    explicit RenderView(std::shared_ptr<PictureSlot> slot)
        : m_slot(std::move(slot)) {}

private:
    std::shared_ptr<PictureSlot> m_slot;
    ScalingMode m_mode = ScalingMode::AspectFit;
};

} // namespace media
