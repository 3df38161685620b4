#pragma once
// Chapter: a named place in a lesson: where it starts (seconds from the media's start)
// and its title. From the media's own chapters or from the script.

#include <string>
#include <vector>

namespace media {

struct Chapter {
    double start = 0;
    std::string title;
    bool operator==(const Chapter&) const = default;
};

// The chapter playing at `seconds` among chapters in order of start (a start a twentieth of
// a second ahead counts as reached: a seek to it lands just short), or -1 before the first.
inline int chapterIndexAt(const std::vector<Chapter>& byStart, double seconds) {
    int at = -1;
    for (std::size_t i = 0; i < byStart.size() && byStart[i].start <= seconds + 0.05; ++i)
        at = static_cast<int>(i);
    return at;
}

} // namespace media
