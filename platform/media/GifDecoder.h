#pragma once
// GifDecoder: an animated GIF (bytes or a file) into an animated image, every frame with
// its duration, through FFmpeg's GIF decoder.
//
// Thread: any; no state.

#include "platform/foundation/Value.h"

#include <memory>
#include <string>

namespace ui {
class Image;
}

namespace media {

std::shared_ptr<ui::Image> animatedImageWithGIFData(const foundation::Bytes& data);
std::shared_ptr<ui::Image> animatedImageWithGIFFile(const std::string& path);

} // namespace media
