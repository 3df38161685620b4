#include "tools/qv-course/CourseMaker.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/HlsPlaylist.h"
#include "platform/foundation/Sha256.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PosterFrame.h"
#include "tools/qv-course/CourseSource.h"
#include "tools/qv-course/FfmpegJob.h"
#include "tools/qv-course/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace course {

namespace fs = std::filesystem;

namespace {

std::string optionsKey(const MakeOptions& o) {
    std::string key = o.hls ? "hls" : "mp4";
    for (int h : o.renditions)
        key += "," + std::to_string(h);
    return key;
}

std::string lessonId(const std::string& relPath) {
    return "l" + foundation::sha256Hex(relPath).substr(0, 12);
}

json_object* text(const std::string& s) {
    return json_object_new_string_len(s.data(), static_cast<int>(s.size()));
}

json_object* number(double v) {
    return std::floor(v) == v ? json_object_new_int64(static_cast<std::int64_t>(v)) : json_object_new_double(v);
}

// Copies a file into place through a temporary name.
bool copyInto(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    const std::string part = to + ".part";
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(part, to, ec);
    if (ec)
        error = "cannot copy " + from + ": " + ec.message();
    return !ec;
}

// The bytes of a folder's files with this extension.
std::int64_t bytesOf(const fs::path& folder, const std::string& extension) {
    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == extension)
            total += static_cast<std::int64_t>(e.file_size(ec));
    return total;
}

// The master playlist, written by us: ffmpeg's (5.1) gives BANDWIDTH as the sound's rate
// alone when the picture has no target rate, and has no entry at all for a lesson without
// sound. BANDWIDTH is the rendition's measured peak, AVERAGE-BANDWIDTH its mean, and
// RESOLUTION and CODECS come from its first segment.
bool writeMaster(const fs::path& folder, const std::vector<int>& heights, bool sound,
                 std::map<std::string, std::int64_t>& sizes, std::string& error) {
    std::string master = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    for (int h : heights) {
        const std::string name = std::to_string(h);
        const fs::path rendition = folder / name;
        std::string text, why;
        foundation::FileManager::defaultManager().readFile((rendition / "index.m3u8").string(), text);
        auto playlist = foundation::HlsPlaylist::parse(text, "http://course/" + name + "/index.m3u8", why);
        double peak = 0, bits = 0, seconds = 0;
        std::string first;
        if (playlist) {
            for (const auto& s : playlist->segments()) {
                std::error_code ec;
                const auto file = rendition / s.url.substr(s.url.rfind('/') + 1);
                if (first.empty())
                    first = file.string();
                const double size = static_cast<double>(fs::file_size(file, ec)) * 8;
                if (s.duration > 0)
                    peak = std::max(peak, size / s.duration);
                bits += size;
                seconds += s.duration;
            }
        }
        if (seconds <= 0) {
            error = "ffmpeg wrote a rendition without segments (" + name + ")";
            return false;
        }
        const auto info = media::MediaProbe::probe(first);
        char codecs[64];
        std::snprintf(codecs, sizeof codecs, "avc1.%02X00%02X%s", std::max(0, info.videoProfile) & 0xFF,
                      std::max(0, info.videoLevel) & 0xFF, sound ? ",mp4a.40.2" : "");
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(static_cast<long long>(std::ceil(peak))) +
                  ",AVERAGE-BANDWIDTH=" + std::to_string(static_cast<long long>(std::ceil(bits / seconds))) +
                  ",RESOLUTION=" + std::to_string(info.width) + "x" + std::to_string(info.height) + ",CODECS=\"" +
                  codecs + "\"\n" + name + "/index.m3u8\n";
        sizes[name] = bytesOf(rendition, ".ts");
    }
    return foundation::FileManager::defaultManager().writeFileAtomically((folder / "master.m3u8").string(),
                                                                         master.data(), master.size(), &error);
}

// A subtitle track's label from its language code, in its own language and English.
std::string labelOf(const std::string& language) {
    static const std::pair<const char*, const char*> known[] = {
        {"zh", "中文 Chinese"}, {"en", "English"},   {"ja", "日本語 Japanese"}, {"ko", "한국어 Korean"},
        {"fr", "Français"},     {"de", "Deutsch"},   {"es", "Español"},        {"pt", "Português"},
        {"ru", "Русский"},      {"it", "Italiano"}};
    if (language.empty())
        return "字幕 Subtitles";
    for (const auto& [code, label] : known)
        if (language == code || language.rfind(std::string(code) + "-", 0) == 0 ||
            language.rfind(std::string(code) + "_", 0) == 0)
            return label;
    return language;
}

struct Work {
    SourceLesson lesson;
    std::string id;
    int section = 0;
    std::size_t order = 0;
};

class Maker {
public:
    Maker(const MakeOptions& o, const std::function<void(const MakeReport&)>& r)
        : options(o)
        , out(fs::absolute(o.out))
        , report(r) {}

    // The lesson's catalogue entry, or none (and why) when it is skipped.
    JsonPtr makeLesson(const Work& w, std::string& why, bool& failed) {
        const SourceLesson& l = w.lesson;
        auto info = media::MediaProbe::probe(l.path);
        if (!info.ok) {
            why = "not media that can be read (" + info.error + ")";
            return nullptr;
        }
        JsonPtr entry(json_object_new_object());
        json_object_object_add(entry.get(), "id", text(w.id));
        json_object_object_add(entry.get(), "title", text(l.title));
        json_object_object_add(entry.get(), "duration", number(std::round(info.duration * 10) / 10));
        const bool audioOnly = !info.hasVideo;
        if (audioOnly)
            json_object_object_add(entry.get(), "audio", json_object_new_boolean(1));
        // The thumbnail: a frame of the picture, or the cover of a sound.
        if (info.hasVideo || info.hasCover) {
            const std::string thumb = "thumbs/" + w.id + ".png";
            std::string thumbError;
            if (media::PosterFrame::write(l.path, (out / (thumb + ".part")).string(), CourseMaker::kThumbnailWidth,
                                          CourseMaker::kThumbnailHeight, thumbError)) {
                std::error_code ec;
                fs::rename(out / (thumb + ".part"), out / thumb, ec);
                json_object_object_add(entry.get(), "thumbnail", text(thumb));
            }
        }
        // The media.
        auto progress = [&](double share) {
            MakeReport r{MakeReport::Kind::LessonProgress, l.title, {}, share};
            tell(r);
        };
        json_object* sizes = json_object_new_object();
        json_object_object_add(entry.get(), "sizes", sizes);
        std::string error;
        const bool h264 = info.videoCodec == "h264";
        const bool aac = !info.hasAudio || info.audioCodec == "aac";
        if ((l.hls < 0 ? options.hls : l.hls == 1) && !audioOnly) {
            std::vector<int> heights;
            for (int h : options.renditions)
                if (h <= info.height)
                    heights.push_back(h);
            if (heights.empty())
                heights.push_back(info.height - info.height % 2); // never upscaled: the source's own
            const fs::path folder = out / "hls" / w.id;
            const fs::path part = out / "hls" / (w.id + ".part");
            std::error_code ec;
            fs::remove_all(part, ec);
            fs::create_directories(part, ec);
            std::vector<std::string> args = {"-y", "-i", l.path};
            std::string graph = "[0:v:0]split=" + std::to_string(heights.size());
            for (std::size_t i = 0; i < heights.size(); ++i)
                graph += "[s" + std::to_string(i) + "]";
            for (std::size_t i = 0; i < heights.size(); ++i)
                graph += ";[s" + std::to_string(i) + "]scale=-2:" + std::to_string(heights[i]) + "[o" +
                         std::to_string(i) + "]";
            args.insert(args.end(), {"-filter_complex", graph});
            std::string map;
            for (std::size_t i = 0; i < heights.size(); ++i) {
                args.insert(args.end(), {"-map", "[o" + std::to_string(i) + "]"});
                if (info.hasAudio)
                    args.insert(args.end(), {"-map", "0:a:0"});
                map += (i ? " " : "") + std::string("v:") + std::to_string(i) +
                       (info.hasAudio ? ",a:" + std::to_string(i) : "") + ",name:" + std::to_string(heights[i]);
            }
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
                                     "-force_key_frames", "expr:gte(t,n_forced*4)", "-c:a", "aac", "-b:a", "128k",
                                     "-f", "hls", "-hls_time", "4", "-hls_playlist_type", "vod",
                                     "-hls_segment_filename", (part / "%v" / "seg%03d.ts").string(),
                                     "-master_pl_name", "master.m3u8", "-var_stream_map", map,
                                     (part / "%v" / "index.m3u8").string()});
            std::map<std::string, std::int64_t> renditionSizes;
            if (!FfmpegJob::run(args, info.duration, progress, error) || !writeMaster(part, heights, info.hasAudio, renditionSizes, error)) {
                fs::remove_all(part, ec);
                why = error;
                failed = true;
                return nullptr;
            }
            fs::remove_all(folder, ec);
            fs::rename(part, folder, ec);
            for (const auto& [height, bytes] : renditionSizes)
                json_object_object_add(sizes, height.c_str(), json_object_new_int64(bytes));
            json_object_object_add(entry.get(), "file", text("hls/" + w.id + "/master.m3u8"));
            json_object_object_add(entry.get(), "stream", json_object_new_boolean(1));
            why = "HLS";
            for (int h : heights)
                why += " " + std::to_string(h) + "p";
        } else {
            const std::string file = "lessons/" + w.id + (audioOnly ? ".m4a" : ".mp4");
            const fs::path target = out / file;
            const std::string part = target.string() + ".part";
            bool ok;
            std::string did;
            if (info.isMp4 && (audioOnly || h264) && aac && info.indexAtFront) {
                ok = copyInto(l.path, target.string(), error);
                did = "copied";
            } else if (info.isMp4 && (audioOnly || h264) && aac) {
                ok = FfmpegJob::run({"-y", "-i", l.path, "-map", "0:v?", "-map", "0:a?", "-c", "copy", "-movflags",
                                     "+faststart", "-f", "mp4", part},
                                    info.duration, progress, error);
                did = "index moved to the front";
            } else {
                std::vector<std::string> args = {"-y", "-i", l.path};
                if (audioOnly)
                    args.insert(args.end(), {"-map", "0:a:0", "-vn"});
                else
                    args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0?", "-c:v", "libx264", "-preset",
                                             "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"});
                args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", part});
                ok = FfmpegJob::run(args, info.duration, progress, error);
                did = "encoded to H.264/AAC";
            }
            if (ok && did != "copied") {
                std::error_code ec;
                fs::rename(part, target, ec);
                ok = !ec;
                if (ec)
                    error = ec.message();
            }
            if (!ok) {
                std::error_code ec;
                fs::remove(part, ec);
                why = error;
                failed = true;
                return nullptr;
            }
            std::error_code ec;
            json_object_object_add(sizes, "file", json_object_new_int64(static_cast<std::int64_t>(fs::file_size(target, ec))));
            json_object_object_add(entry.get(), "file", text(file));
            why = did;
        }
        // Subtitles, as WebVTT.
        json_object* subtitles = json_object_new_array();
        int index = 0;
        for (const auto& s : l.subtitles) {
            std::string body;
            foundation::FileManager::defaultManager().readFile(s.path, body);
            if (s.path.size() > 4 && s.path.compare(s.path.size() - 4, 4, ".srt") == 0)
                body = CourseMaker::webVttFromSrt(body);
            else if (body.rfind("WEBVTT", 0) != 0 && body.rfind("\xEF\xBB\xBFWEBVTT", 0) != 0)
                body.clear();
            if (body.empty()) {
                tell({MakeReport::Kind::Skipped, s.path, "no subtitles in it"});
                continue;
            }
            const std::string name = "subs/" + w.id + "." + (s.language.empty() ? std::to_string(index) : s.language) + ".vtt";
            std::string writeError;
            if (!foundation::FileManager::defaultManager().writeFileAtomically((out / name).string(), body.data(),
                                                                               body.size(), &writeError))
                continue;
            json_object* sub = json_object_new_object();
            json_object_object_add(sub, "url", text(name));
            if (!s.language.empty())
                json_object_object_add(sub, "language", text(s.language));
            json_object_object_add(sub, "label", text(labelOf(s.language)));
            json_object_array_add(subtitles, sub);
            ++index;
        }
        if (json_object_array_length(subtitles) > 0)
            json_object_object_add(entry.get(), "subtitles", subtitles);
        else
            json_object_put(subtitles);
        // Chapters: the lesson's chapters.txt, else the container's.
        std::vector<CourseMaker::Chapter> chapters;
        if (!l.chaptersPath.empty()) {
            std::string body;
            foundation::FileManager::defaultManager().readFile(l.chaptersPath, body);
            chapters = CourseMaker::readChapters(body);
        } else {
            for (const auto& c : info.chapters)
                chapters.push_back({c.start, c.title});
        }
        if (!chapters.empty()) {
            json_object* list = json_object_new_array();
            for (const auto& c : chapters) {
                json_object* item = json_object_new_object();
                json_object_object_add(item, "start", number(std::round(c.start * 1000) / 1000));
                json_object_object_add(item, "title", text(c.title));
                json_object_array_add(list, item);
            }
            json_object_object_add(entry.get(), "chapters", list);
        }
        return entry;
    }

    void tell(const MakeReport& r) {
        std::lock_guard guard(reportLock);
        if (report)
            report(r);
    }

    const MakeOptions& options;
    fs::path out;
    std::function<void(const MakeReport&)> report;
    std::mutex reportLock;
};

// The files a catalogue entry names, for what a later run keeps or removes.
std::vector<std::string> filesOf(json_object* entry) {
    std::vector<std::string> files;
    for (const char* key : {"file", "thumbnail"})
        if (std::string f = textOf(entry, key); !f.empty())
            files.push_back(f);
    json_object* subtitles = nullptr;
    if (json_object_object_get_ex(entry, "subtitles", &subtitles))
        for (std::size_t i = 0; i < json_object_array_length(subtitles); ++i)
            files.push_back(textOf(json_object_array_get_idx(subtitles, i), "url"));
    return files;
}

void removeOutputs(const fs::path& out, json_object* entry) {
    std::error_code ec;
    for (const auto& f : filesOf(entry)) {
        if (f.rfind("hls/", 0) == 0)
            fs::remove_all(out / fs::path(f).parent_path(), ec); // the lesson's own folder
        else
            fs::remove(out / f, ec);
    }
}

} // namespace

std::string CourseMaker::webVttFromSrt(const std::string& srt) {
    std::string body = srt.rfind("\xEF\xBB\xBF", 0) == 0 ? srt.substr(3) : srt;
    std::string out = "WEBVTT\n\n";
    std::istringstream lines(body);
    bool any = false;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find("-->") != std::string::npos) {
            // 00:00:01,000 --> 00:00:05,000: the decimal comma becomes a point.
            for (std::size_t at = 0; (at = line.find(',', at)) != std::string::npos;)
                line[at] = '.';
            any = true;
        }
        out += line + "\n";
    }
    return any ? out : std::string();
}

std::vector<CourseMaker::Chapter> CourseMaker::readChapters(const std::string& text) {
    std::vector<Chapter> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        int a = 0, b = 0, c = 0, used = 0;
        double start = -1;
        if (std::sscanf(line.c_str(), "%d:%d:%d %n", &a, &b, &c, &used) == 3 && used > 0)
            start = a * 3600.0 + b * 60 + c;
        else if (std::sscanf(line.c_str(), "%d:%d %n", &a, &b, &used) == 2 && used > 0)
            start = a * 60.0 + b;
        if (start < 0 || static_cast<std::size_t>(used) >= line.size())
            continue;
        out.push_back({start, line.substr(static_cast<std::size_t>(used))});
    }
    std::stable_sort(out.begin(), out.end(), [](const Chapter& x, const Chapter& y) { return x.start < y.start; });
    return out;
}

int CourseMaker::make(const MakeOptions& options, const std::function<void(const MakeReport&)>& report,
                      std::string& error) {
    std::error_code ec;
    const fs::path out = fs::absolute(options.out, ec);
    const fs::path source = fs::weakly_canonical(fs::absolute(options.source, ec), ec);
    const fs::path stateFile = out / kStateFile;
    // Never into a folder of someone else's, never into the source.
    const std::string o = fs::weakly_canonical(out, ec).string() + "/", s = source.string() + "/";
    if (o.rfind(s, 0) == 0 || s.rfind(o, 0) == 0) {
        error = "the output folder and the source folder must not hold each other";
        return 2;
    }
    if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
        error = options.out + " exists and is not a folder";
        return 2;
    }
    if (fs::is_directory(out, ec) && !fs::is_empty(out, ec) && !fs::exists(stateFile, ec) && !options.force) {
        error = options.out + " holds files qv-course did not make; give --force to write into it anyway";
        return 2;
    }
    SourceCourse course;
    if (!CourseSource::scan(options.source, options.title, course, error))
        return 2;
    for (const char* folder : {"lessons", "hls", "thumbs", "subs"})
        fs::create_directories(out / folder, ec);
    if (ec) {
        error = "cannot create " + options.out + ": " + ec.message();
        return 2;
    }
    Maker maker(options, report);
    for (const auto& skipped : course.skipped)
        maker.tell({MakeReport::Kind::Skipped, skipped.path, skipped.reason});

    // What an earlier run made, by source path: kept when the source and options are the same.
    JsonPtr state = readJsonFile(stateFile.string());
    json_object* before = nullptr;
    if (state && !json_object_object_get_ex(state.get(), "lessons", &before))
        before = nullptr;
    const std::string key = optionsKey(options);
    std::vector<Work> work;
    std::vector<JsonPtr> entries; // by order
    std::vector<int> sectionOf;
    std::size_t order = 0;
    int reused = 0;
    std::set<std::string> ids; // an id given twice is the second lesson's no longer

    for (std::size_t si = 0; si < course.sections.size(); ++si) {
        for (const auto& lesson : course.sections[si].lessons) {
            std::string id = lesson.id.empty() || ids.count(lesson.id) ? lessonId(lesson.relPath) : lesson.id;
            ids.insert(id);
            Work w{lesson, id, static_cast<int>(si), order++};
            entries.emplace_back();
            sectionOf.push_back(w.section);
            json_object* old = nullptr;
            if (before && json_object_object_get_ex(before, lesson.relPath.c_str(), &old) &&
                json_object_get_int64(json_object_object_get(old, "size")) == static_cast<std::int64_t>(lesson.size) &&
                json_object_get_int64(json_object_object_get(old, "modified")) == lesson.modified &&
                textOf(old, "options") == key + "/" + std::to_string(lesson.hls) + "/" + w.id) {
                json_object* entry = json_object_object_get(old, "entry");
                bool present = entry != nullptr;
                for (const auto& f : entry ? filesOf(entry) : std::vector<std::string>{})
                    present = present && fs::exists(out / f, ec);
                if (present) {
                    // The title may come from a changed course.json: taken afresh.
                    JsonPtr copy;
                    json_object* dup = nullptr;
                    json_object_deep_copy(entry, &dup, nullptr);
                    copy.reset(dup);
                    json_object_object_add(copy.get(), "title", text(lesson.title));
                    entries.back() = std::move(copy);
                    ++reused;
                    continue;
                }
            }
            work.push_back(std::move(w));
        }
    }
    const int total = static_cast<int>(order);
    maker.tell({MakeReport::Kind::Planned, {}, {}, 0, reused, total, reused});

    // The lessons to make, `jobs` at once.
    std::mutex lock;
    std::size_t next = 0;
    int done = reused, failures = 0;
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard guard(lock);
                if (next == work.size())
                    return;
                i = next++;
            }
            const Work& w = work[i];
            maker.tell({MakeReport::Kind::LessonStarted, w.lesson.title, w.lesson.relPath});
            std::string why;
            bool failed = false;
            JsonPtr entry = maker.makeLesson(w, why, failed);
            {
                std::lock_guard guard(lock);
                ++done;
                if (failed)
                    ++failures;
                entries[w.order] = std::move(entry);
            }
            if (failed)
                maker.tell({MakeReport::Kind::LessonFailed, w.lesson.path, why, 0, done, total});
            else if (!entries[w.order])
                maker.tell({MakeReport::Kind::Skipped, w.lesson.path, why, 0, done, total});
            else
                maker.tell({MakeReport::Kind::LessonDone, w.lesson.title, why, 1, done, total});
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < std::max(1, options.jobs); ++i)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();

    // The catalogue, in the source's order; the state for the next run.
    JsonPtr catalogue(json_object_new_object());
    json_object_object_add(catalogue.get(), "version", json_object_new_int(kCatalogueVersion));
    json_object_object_add(catalogue.get(), "title", text(course.title));
    if (!course.progress.empty())
        json_object_object_add(catalogue.get(), "progress", text(course.progress));
    json_object* courses = json_object_new_array();
    json_object_object_add(catalogue.get(), "courses", courses);
    JsonPtr next_state(json_object_new_object());
    json_object_object_add(next_state.get(), "made_by", text("qv-course"));
    json_object_object_add(next_state.get(), "version", json_object_new_int(kCatalogueVersion));
    json_object* lessons = json_object_new_object();
    json_object_object_add(next_state.get(), "lessons", lessons);
    std::map<std::string, bool> present;
    std::size_t at = 0;
    for (std::size_t si = 0; si < course.sections.size(); ++si) {
        json_object* section = json_object_new_object();
        json_object_object_add(section, "id", text("s" + std::to_string(si + 1)));
        json_object_object_add(section, "title", text(course.sections[si].title));
        json_object* list = json_object_new_array();
        for (const auto& lesson : course.sections[si].lessons) {
            JsonPtr& entry = entries[at++];
            if (!entry)
                continue;
            present[lesson.relPath] = true;
            json_object* record = json_object_new_object();
            json_object_object_add(record, "size", json_object_new_int64(static_cast<std::int64_t>(lesson.size)));
            json_object_object_add(record, "modified", json_object_new_int64(lesson.modified));
            json_object_object_add(record, "options", text(key + "/" + std::to_string(lesson.hls) + "/" + textOf(entry.get(), "id")));
            json_object_object_add(record, "entry", json_object_get(entry.get()));
            json_object_object_add(lessons, lesson.relPath.c_str(), record);
            json_object_array_add(list, json_object_get(entry.get()));
        }
        json_object_object_add(section, "lessons", list);
        if (json_object_array_length(list) > 0)
            json_object_array_add(courses, section);
        else
            json_object_put(section);
    }
    // What an earlier run made for sources gone or changed since: removed.
    if (before) {
        json_object_object_foreach(before, path, old) {
            json_object* entry = json_object_object_get(old, "entry");
            json_object* now = json_object_object_get(lessons, path);
            if (!entry)
                continue;
            if (!now) {
                removeOutputs(out, entry);
            } else {
                // Files the new entry no longer names (a lesson now HLS, once MP4).
                auto kept = filesOf(json_object_object_get(now, "entry"));
                for (const auto& f : filesOf(entry)) {
                    if (std::find(kept.begin(), kept.end(), f) != kept.end())
                        continue;
                    if (f.rfind("hls/", 0) == 0)
                        fs::remove_all(out / fs::path(f).parent_path(), ec);
                    else
                        fs::remove(out / f, ec);
                }
            }
        }
    }
    if (!writeJsonFile(next_state.get(), stateFile.string(), error) ||
        !writeJsonFile(catalogue.get(), (out / "catalogue.json").string(), error))
        return 2;
    maker.tell({MakeReport::Kind::Finished, {}, {}, 1, done, total, reused});
    return failures > 0 ? 1 : 0;
}

} // namespace course
