#pragma once
// Chapter: a named place in a lesson: where it starts (seconds from the media's start)
// and its title. From the media's own chapters or from the script.

#include <string>

namespace media {

struct Chapter {
    double start = 0;
    std::string title;
    bool operator==(const Chapter&) const = default;
};

} // namespace media
