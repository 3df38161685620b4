#pragma once
// PosterFrame: a lesson's picture for a catalogue: a representative frame of its video
// (looked for at a tenth, three tenths and half of its length; the first that is neither
// nearly black nor nearly flat, else the liveliest), or its cover picture, fitted into
// width x height on black and written as PNG.
//
// Thread: any; write() blocks while it decodes.

#include <string>

namespace media {

class PosterFrame {
public:
    // False, with the reason, when the media has no picture to take.
    static bool write(const std::string& mediaPath, const std::string& pngPath, int width, int height,
                      std::string& error);
};

} // namespace media
