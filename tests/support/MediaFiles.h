#pragma once
// MediaFiles: media made by FFmpeg's own encoders for the tests of one program, each file
// once, on first request, in a folder removed when the program ends.

#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testing_support {

class MediaFiles {
public:
    static MediaFiles& shared() {
        static MediaFiles files;
        return files;
    }
    // The path of `name`, made with `ffmpeg -v error -y ARGS NAME` unless it exists.
    std::string make(const std::string& name, const std::string& args) {
        std::lock_guard guard(m_lock);
        const std::string file = m_dir.file(name);
        if (!std::filesystem::exists(file)) {
            std::string command = "ffmpeg -v error -y " + args + " '" + file + "'";
            if (std::system(command.c_str()) != 0)
                throw std::runtime_error("cannot make test media: " + command);
        }
        return file;
    }
    std::string path(const std::string& name) const { return m_dir.file(name); }

    // A few seconds of test picture and tone, key frames every 2 s.
    std::string video(double seconds = 4) {
        const std::string d = std::to_string(seconds);
        return make("av-" + d + ".mp4",
                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + d +
                        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                        " -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 "
                        "-pix_fmt yuv420p -c:a aac -movflags +faststart");
    }
    // Like video(), with key frames `every` seconds apart (a screen recording's spacing).
    std::string sparseKeys(double seconds, int every) {
        const std::string d = std::to_string(seconds), g = std::to_string(every * 25);
        return make("sparse-" + d + "-" + g + ".mp4",
                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=" + d +
                        " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                        " -c:v libx264 -g " + g + " -keyint_min " + g +
                        " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -movflags +faststart");
    }
    // A tone without a picture (an audio lesson).
    std::string tone(double seconds = 4) {
        const std::string d = std::to_string(seconds);
        return make("tone-" + d + ".m4a",
                    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d + " -c:a aac");
    }
    // Silence of any length, cheap to make and to seek in (FLAC).
    std::string silence(double seconds) {
        const std::string d = std::to_string(seconds);
        return make("silence-" + d + ".flac", "-f lavfi -i anullsrc=r=8000:cl=mono -t " + d + " -c:a flac");
    }

private:
    MediaFiles() = default;
    std::mutex m_lock;
    TempDir m_dir;
};

} // namespace testing_support
