#pragma once
// FfmpegJob: one run of the ffmpeg program (from the same Debian package as the libraries
// we link), given its arguments as a list (never through a shell, so no name can change
// what runs), its progress read from its -progress output as a share of the media's
// length, its error output kept for the reason when it fails.
//
// Thread: run() blocks the calling thread; several jobs may run at once.

#include <functional>
#include <string>
#include <vector>

namespace course {

class FfmpegJob {
public:
    // True when ffmpeg ended well; else false with the last lines it wrote.
    static bool run(const std::vector<std::string>& arguments, double mediaSeconds,
                    const std::function<void(double share)>& progress, std::string& error);
};

} // namespace course
