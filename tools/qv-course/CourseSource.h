#pragma once
// CourseSource: a folder of recorded lessons read as a course. Each sub-folder is a
// section, each media file in it a lesson (files at the top form a first section of the
// course's own title); sections and lessons are ordered by a leading number in their
// names, then by name. Titles come from the names without that number and the extension,
// or from a course.json ({"title"}) in the folder or a section, a lesson.json in a section
// ({"FILE NAME": {...}}) or a FILE-STEM.json beside a lesson (a title may be given per
// language: {"title": {"zh": "…", "en": "…"}}), which may also give the
// lesson's "id" (letters, digits, "-" and "_": kept across renames, so learners keep what
// they watched) and "hls" (true or false, over --hls for that lesson). Beside a lesson: its
// subtitles (STEM.srt, STEM.vtt, STEM.LANGUAGE.srt|vtt) and chapters (STEM.chapters.txt,
// "MM:SS Title" lines). Anything else is listed as skipped, with the reason.
//
// Thread: any; scan() reads the folder on the calling thread.

#include <cstdint>
#include <string>
#include <vector>

namespace course {

struct SourceSubtitle {
    std::string path;
    std::string language; // "" when the name gives none
};

struct SourceLesson {
    std::string path;    // absolute
    std::string relPath; // from the course folder, the lesson's identity
    std::string title;
    std::string titles; // by language, as JSON ("" when given once)
    std::string id;     // the lesson's id when its JSON gives a plain one ("" otherwise)
    int hls = -1;       // its JSON's "hls": 1 or 0 over the command line's choice; -1 none
    std::vector<SourceSubtitle> subtitles;
    std::string chaptersPath; // "" when none
    std::uintmax_t size = 0;
    std::int64_t modified = 0; // nanoseconds
};

struct SourceSection {
    std::string title;
    std::string titles; // by language, as JSON ("" when given once)
    std::vector<SourceLesson> lessons;
};

struct Skipped {
    std::string path;
    std::string reason;
};

struct SourceCourse {
    std::string title;
    std::string titles;   // by language, as JSON ("" when given once)
    std::string progress; // course.json's "progress" endpoint (a plain relative path), for the catalogue
    std::vector<SourceSection> sections;
    std::vector<Skipped> skipped;
};

class CourseSource {
public:
    // None (and why) when the folder cannot be read.
    static bool scan(const std::string& folder, const std::string& titleGiven, SourceCourse& out,
                     std::string& error);
    // The leading number of a name (-1 for none) and the title left without it and the extension.
    static long leadingNumber(const std::string& name);
    static std::string titleOf(const std::string& name, bool dropExtension);
    static bool isMediaName(const std::string& name);
};

} // namespace course
