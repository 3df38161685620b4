#pragma once
// What the benches that run the course application share: a served course of any size
// (makeCourse), the lines the programs print (waitForLine) and medians.
//
// Thread: the bench's main thread.

#include "platform/ui/Image.h"
#include "support/Files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace bench {

// A course folder: catalogue.json with `lessons` lessons in courses of 100, each with a
// thumbnail of its own address (hard links to one picture).
inline void makeCourse(const std::string& dir, int lessons) {
    constexpr int kPerCourse = 100;
    std::filesystem::create_directories(dir + "/thumbs");
    std::vector<std::uint8_t> pixels(320 * 180 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<std::uint8_t>(i / 4 % 320 * 255 / 320);
        pixels[i + 1] = static_cast<std::uint8_t>(i / 4 / 320 * 255 / 180);
        pixels[i + 2] = 120;
        pixels[i + 3] = 255;
    }
    const std::string picture = dir + "/thumbs/picture.png";
    ui::Image::fromARGB(320, 180, pixels.data(), 320 * 4)->writePNG(picture);
    std::ostringstream json;
    json << R"({"version": 1, "title": "Bench", "courses": [)";
    for (int c = 0; c * kPerCourse < lessons; ++c) {
        json << (c ? "," : "") << R"({"id": "c)" << c << R"(", "title": "第)" << c + 1 << R"(章 Part )"
             << c + 1 << R"(", "lessons": [)";
        for (int i = c * kPerCourse; i < std::min(lessons, (c + 1) * kPerCourse); ++i) {
            const std::string thumb = "thumbs/" + std::to_string(i) + ".png";
            std::filesystem::create_hard_link(picture, dir + "/" + thumb);
            json << (i % kPerCourse ? "," : "") << R"({"id": "l)" << i << R"(", "title": "第)" << i + 1
                 << R"(课 Lesson )" << i + 1 << R"(", "duration": )" << 300 + i % 600
                 << R"(, "file": "lessons/l)" << i << R"(.mp4", "thumbnail": ")" << thumb
                 << R"(", "sizes": {"file": 1000000}})";
        }
        json << "]}";
    }
    json << "]}";
    std::ofstream(dir + "/catalogue.json") << json.str();
}

inline std::string wholeFile(const std::string& path) {
    return testing_support::readWholeFile(path);
}

// The rest of the first line of `path` that starts with `prefix`, waiting up to `seconds`
// for it (empty when it did not come, or `child` ended first).
inline std::string waitForLine(const std::string& path, const std::string& prefix, double seconds,
                               pid_t child) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        std::istringstream lines(wholeFile(path));
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        if (child > 0 && ::waitpid(child, nullptr, WNOHANG) == child)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

template <class T> T median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? T{} : v[v.size() / 2];
}

} // namespace bench
