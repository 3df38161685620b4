/*
 * Reads a folder of recordings into a SourceCourse using file names, small JSON files and file
 * metadata, without opening the media. scan() settles the course's title, then runs lessonsIn() on
 * the top folder and on each visible direct sub-folder, in the order order() gives. lessonsIn()
 * splits a folder into media and other files, then matches the others to lessons by stem. One
 * skipped list is handed through the calls, so it gathers what was passed over in the whole
 * course.
 */
#include "tools/qv-course/CourseSource.h"
#include "platform/foundation/Language.h"

#include "tools/qv-course/Json.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

namespace course {

namespace fs = std::filesystem;

namespace {

// Lower case with the dot, as isMediaName() looks them up; an entry with a capital would never
// match.
const std::set<std::string> kMedia = {".mp4", ".m4v", ".mov",  ".mkv",  ".webm", ".avi",
                                      ".ts",  ".mpg", ".mpeg", ".flv",  ".wmv",  ".mp3",
                                      ".m4a", ".aac", ".wav",  ".flac", ".ogg",  ".opus"};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Sections and lessons in order: by leading number (numbered first), then by name.
template <class T> void order(std::vector<std::pair<std::string, T>>& items) {
    // "2 Setup" comes before "10 Tests" since 2 < 10, where plain text order would put "10" first.
    // A name without a number gives -1, which would sort ahead of the numbered ones, so the
    // comparison first asks whether each has a number at all. Equal numbers, as in "02 b" and "2
    // a", fall back to the whole name.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        const long na = CourseSource::leadingNumber(a.first), nb = CourseSource::leadingNumber(b.first);
        if ((na >= 0) != (nb >= 0))
            return na >= 0;
        if (na != nb)
            return na < nb;
        return a.first < b.first;
    });
}

// Accepts 1 to 64 characters. The empty check is needed because all_of is true for an empty
// string.
bool plainId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '_';
    });
}

// The count starts at the file clock's own epoch, which need not be 1970: compare it with another
// such count, don't show it as a date.
std::int64_t modifiedOf(const fs::path& p) {
    std::error_code ec;
    return static_cast<std::int64_t>(fs::last_write_time(p, ec).time_since_epoch().count());
}

// The lessons of one folder (not its sub-folders), with what lies beside them.
std::vector<SourceLesson> lessonsIn(const fs::path& folder, const fs::path& root,
                                    std::vector<Skipped>& skipped) {
    std::vector<std::pair<std::string, fs::path>> media;
    std::vector<fs::path> others;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Hidden entries and sub-folders are passed over without a Skipped entry; scan() itself
        // visits the sub-folders of the root.
        if (name.empty() || name[0] == '.' || entry.is_directory(ec))
            continue;
        // Links are followed here, so a link to a regular file is taken as that file.
        if (!entry.is_regular_file(ec)) {
            skipped.push_back({entry.path().string(), foundation::tr("not a regular file")});
            continue;
        }
        if (CourseSource::isMediaName(name))
            media.emplace_back(name, entry.path());
        else
            others.push_back(entry.path());
    }
    // A directory is listed in no particular order, so the lessons' order comes from this sort
    // alone.
    order(media);
    JsonPtr titles = readJsonFile((folder / "lesson.json").string());
    // Names that some lesson, or the course itself, accounts for; the loop at the end reports the
    // others. These two describe the folder, so they count as used from the start.
    std::set<std::string> used = {"course.json", "lesson.json"};
    std::vector<SourceLesson> out;
    for (const auto& [name, path] : media) {
        SourceLesson l;
        l.path = fs::absolute(path).string();
        l.relPath = fs::relative(path, root, ec).string();
        const std::string stem = path.stem().string();
        // Borrowed from titles, which keeps ownership and so has to live as long as this loop.
        json_object* named = nullptr;
        if (!titles || !json_object_object_get_ex(titles.get(), name.c_str(), &named))
            named = nullptr;
        JsonPtr own = readJsonFile((folder / (stem + ".json")).string());
        // The lesson.json entry is read before the lesson's own file, and each value is taken only
        // while still unset. A title in lesson.json therefore wins over one in STEM.json, while an
        // id found only in STEM.json is still picked up.
        for (json_object* about : {named, own.get()}) {
            if (!about || !json_object_is_type(about, json_type_object))
                continue;
            if (l.title.empty())
                l.title = titleOf(about, "title", l.titles);
            const std::string id = textOf(about, "id");
            if (l.id.empty() && plainId(id))
                l.id = id;
            json_object* hls = nullptr;
            if (l.hls < 0 && json_object_object_get_ex(about, "hls", &hls) &&
                json_object_is_type(hls, json_type_boolean))
                l.hls = json_object_get_boolean(hls) ? 1 : 0;
        }
        if (l.title.empty())
            l.title = CourseSource::titleOf(name, true);
        // Marked whether or not it exists or could be parsed, so a broken STEM.json is not listed
        // as skipped.
        used.insert(stem + ".json");
        l.size = fs::file_size(path, ec);
        l.modified = modifiedOf(path);
        for (const auto& other : others) {
            const std::string o = other.filename().string();
            const std::string ext = lower(other.extension().string());
            if (o == stem + ".chapters.txt") {
                l.chaptersPath = other.string();
                used.insert(o);
            } else if ((ext == ".srt" || ext == ".vtt") && o.rfind(stem + ".", 0) == 0) {
                // STEM.srt has no language; STEM.LANGUAGE.srt has one between the dots.
                const std::string middle =
                    o.size() > stem.size() + ext.size()
                        ? o.substr(stem.size() + 1, o.size() - stem.size() - 1 - ext.size())
                        : std::string();
                // For the lesson "01 Intro.mp4", "01 Intro.zh.srt" has 15 characters, the stem 8
                // and the extension 4, which leaves 15 - 8 - 1 - 4 = 2: "zh". "01 Intro.srt" has
                // exactly 8 + 4, and without the size test above the subtraction would wrap and
                // "srt" would pass for a language.
                const bool language =
                    middle.empty() ||
                    (middle.size() <= 12 && std::all_of(middle.begin(), middle.end(), [](unsigned char c) {
                         return std::isalnum(c) || c == '-' || c == '_';
                     }));
                // A dot in the middle part fails the test, so "01 Intro.part2.en.srt" is not taken
                // by "01 Intro" but is left for a lesson whose stem is "01 Intro.part2".
                if (!language)
                    continue;
                l.subtitles.push_back({other.string(), middle});
                used.insert(o);
            }
        }
        // Puts the subtitle without a language first, as "" sorts before any tag.
        std::sort(l.subtitles.begin(), l.subtitles.end(),
                  [](const auto& a, const auto& b) { return a.language < b.language; });
        out.push_back(std::move(l));
    }
    // Has to follow the loop over all lessons, since any of them may still claim a file.
    for (const auto& other : others)
        if (!used.count(other.filename().string()))
            skipped.push_back({other.string(), foundation::tr("not a media file")});
    return out;
}

} // namespace

// Judges by the extension alone, in any letter case; the content is not looked at.
bool CourseSource::isMediaName(const std::string& name) {
    return kMedia.count(lower(fs::path(name).extension().string())) > 0;
}

// Reads at most nine digits, so the value fits even a 32-bit long. "007 x" gives 7, and "0 x"
// gives 0, which still counts as numbered.
long CourseSource::leadingNumber(const std::string& name) {
    std::size_t i = 0;
    long n = 0;
    while (i < name.size() && i < 9 && std::isdigit(static_cast<unsigned char>(name[i])))
        n = n * 10 + (name[i++] - '0');
    return i == 0 ? -1 : n;
}

// "01 - Getting_started.mp4" loses its extension, then "01", then " - ", and becomes "Getting
// started". Separators are dropped only after digits. A name that is nothing but a number, such as
// "2024.mp4", keeps it as its title, "2024". Folders pass false, or "Basics v1.2" would lose ".2"
// as an extension.
std::string CourseSource::titleOf(const std::string& name, bool dropExtension) {
    std::string t = dropExtension ? fs::path(name).stem().string() : name;
    std::size_t i = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
        ++i;
    if (i > 0)
        while (i < t.size() && (t[i] == ' ' || t[i] == '.' || t[i] == '-' || t[i] == '_'))
            ++i;
    std::string rest = i < t.size() ? t.substr(i) : std::string();
    std::replace(rest.begin(), rest.end(), '_', ' ');
    return rest.empty() ? t : rest;
}

// Appends to out's sections and skipped, so give it a fresh SourceCourse. On false, out may be
// partly filled.
bool CourseSource::scan(const std::string& folder, const std::string& titleGiven, SourceCourse& out,
                        std::string& error) {
    std::error_code ec;
    const fs::path root = fs::absolute(folder, ec);
    if (!fs::is_directory(root, ec)) {
        error = folder + " is not a folder";
        return false;
    }
    JsonPtr course = readJsonFile((root / "course.json").string());
    // A title given by the caller leaves out.titles empty, so course.json's translations don't
    // override it later.
    out.title = !titleGiven.empty() ? titleGiven : course::titleOf(course.get(), "title", out.titles);
    if (out.title.empty())
        out.title = CourseSource::titleOf(root.filename().string(), false);
    // A progress endpoint on the course's own server: a plain relative path only.
    if (const std::string progress = textOf(course.get(), "progress");
        !progress.empty() && progress.find("..") == std::string::npos &&
        progress.find(':') == std::string::npos && progress[0] != '/')
        out.progress = progress;
    // Lessons at the top: a first section of the course's own title.
    if (auto top = lessonsIn(root, root, out.skipped); !top.empty())
        out.sections.push_back({out.title, out.titles, std::move(top)});
    std::vector<std::pair<std::string, fs::path>> folders;
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.is_directory(ec) && entry.path().filename().string()[0] != '.')
            folders.emplace_back(entry.path().filename().string(), entry.path());
    order(folders);
    for (const auto& [name, path] : folders) {
        SourceSection section;
        JsonPtr own = readJsonFile((path / "course.json").string());
        section.title = course::titleOf(own.get(), "title", section.titles);
        if (section.title.empty())
            section.title = CourseSource::titleOf(name, false);
        section.lessons = lessonsIn(path, root, out.skipped);
        // A folder without lessons makes no section, though its files are still in the skipped
        // list.
        if (!section.lessons.empty())
            out.sections.push_back(std::move(section));
    }
    if (ec) {
        error = "cannot read " + folder + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace course
