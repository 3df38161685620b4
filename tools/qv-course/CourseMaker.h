#pragma once
// CourseMaker: makes a course that any web server can serve from a folder of recorded
// lessons (CourseSource): for each lesson its media (copied when it already plays
// everywhere, its index moved to the front when it is at the end, else encoded to
// H.264/AAC MP4; with HLS, renditions at the heights asked for that the source reaches),
// a thumbnail, its subtitles as WebVTT and its chapters, then catalogue.json (format
// version kCatalogueVersion) with the sizes of what a learner would download. It writes
// only inside the output folder, each file under a temporary name first, readable by whoever
// the umask lets (a web server's user); its state there (.qv-course.json, written before
// anything else) lets a later run redo only the lessons whose source changed and marks the
// folder as its own. One run at a time holds the folder; a run stopped by a signal (see
// FfmpegJob::stop) writes the catalogue of what it made, and the next one goes on from
// there, removing what the stopped one left half-made.
//
// Thread: make() on the calling thread, with `jobs` worker threads for the lessons; the
// reports reach the sink from those threads, one at a time.

#include <functional>
#include <string>
#include <vector>

namespace course {

struct MakeOptions {
    std::string source, out, title;
    bool hls = false;
    std::vector<int> renditions = {360, 720};
    int jobs = 1;
    bool force = false;
};

// What making the course reports, as it happens.
struct MakeReport {
    enum class Kind {
        Planned,
        LessonStarted,
        LessonProgress,
        LessonDone,
        LessonFailed,
        Skipped,
        Trimmed, // a file kept with less of it (why in detail)
        Waiting, // for another run on the same output folder
        Finished,
        Stopped, // by a signal: what was made is in the catalogue; a later run goes on
    } kind;
    std::string title;  // the lesson's, or the path skipped
    std::string detail; // a reason, or what was done
    double share = 0;   // of the lesson under way
    int done = 0, total = 0, reused = 0;
};

class CourseMaker {
public:
    static constexpr int kCatalogueVersion = 1;
    static constexpr int kThumbnailWidth = 320, kThumbnailHeight = 180;
    static constexpr const char* kStateFile = ".qv-course.json";

    // 0: made; 1: made, but some lessons failed; 2: nothing made (error says why).
    static int make(const MakeOptions& options, const std::function<void(const MakeReport&)>& report,
                    std::string& error);
    // "MM:SS Title" or "H:MM:SS Title" lines; others are left out.
    struct Chapter {
        double start;
        std::string title;
    };
    static std::vector<Chapter> readChapters(const std::string& text);
};

} // namespace course
