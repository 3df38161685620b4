/*
 * Turns a folder of lessons into a folder a web player can read: media files or HLS renditions,
 * thumbnails, WebVTT subtitles, a catalogue, and a state file for the next run. CourseMaker::make
 * scans the source, locks and marks the output folder, clears leftovers, then settles each lesson
 * by reuse or by queuing it for worker threads that share one Maker. After the threads join, it
 * builds catalogue and state in source order and removes outputs no longer named. The lock must be
 * held before anything is cleared or written, and the state file is what lets a later run skip
 * unchanged lessons.
 */
#include "tools/qv-course/CourseMaker.h"
#include "platform/foundation/Language.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/HlsPlaylist.h"
#include "platform/foundation/Sha256.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PosterFrame.h"
#include "platform/media/SubtitleReader.h"
#include "tools/qv-course/CourseSource.h"
#include "tools/qv-course/FfmpegJob.h"
#include "tools/qv-course/Json.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <thread>

namespace course {

namespace fs = std::filesystem;

namespace {

// Gives a text form of the run's options that can be compared with an earlier run's: HLS with
// heights 720 and 480 becomes "hls,720,480". Order counts, so the same heights listed the other
// way round give a different key and the lessons are made again.
std::string optionsKey(const MakeOptions& o) {
    std::string key = o.hls ? "hls" : "mp4";
    for (int h : o.renditions)
        key += "," + std::to_string(h);
    return key;
}

// The id is taken from the relative path, not the content, so an edited lesson keeps its id and
// its output names, while a moved or renamed one gets new ones. It is "l" and the first 12 digits
// of the hash.
std::string lessonId(const std::string& relPath) {
    return "l" + foundation::sha256Hex(relPath).substr(0, 12);
}

// The length is passed on, so a string holding a zero byte is not cut there. The caller owns the
// result until it is added to an object or array, which then takes over that reference.
json_object* text(const std::string& s) {
    return json_object_new_string_len(s.data(), static_cast<int>(s.size()));
}

// Whole values are written as integers, so 12.0 appears as 12 and 12.5 stays 12.5.
json_object* number(double v) {
    return std::floor(v) == v ? json_object_new_int64(static_cast<std::int64_t>(v))
                              : json_object_new_double(v);
}

// A file of the course, readable by whoever the umask lets (a web server's user).
bool publish(const std::string& path, const std::string& body, std::string& error) {
    return foundation::FileManager::defaultManager().writeFileAtomically(
        path, body.data(), body.size(), &error, foundation::FileManager::Access::Umask);
}

// Copies a file into place through a temporary name.
bool copyInto(const std::string& from, const std::string& to, std::string& error) {
    std::error_code ec;
    // The temporary sits beside the target, so the rename stays on one file system and replaces
    // the target in one step. A reader of the target finds the old file or the whole new one, not
    // a half-written copy.
    const std::string part = to + ".part";
    fs::copy_file(from, part, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::rename(part, to, ec);
    // One check covers both steps: after a failed copy the rename is not tried and ec still holds
    // the copy's error.
    if (ec)
        error = "cannot copy " + from + ": " + ec.message();
    return !ec;
}

// The bytes of a folder's files with this extension.
std::int64_t bytesOf(const fs::path& folder, const std::string& extension) {
    std::int64_t total = 0;
    std::error_code ec;
    // Looks at the folder itself and not below it. A folder that cannot be opened gives an empty
    // iteration and so a total of 0.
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
    // The independent-segments tag promises that each segment can be decoded by itself. The
    // encoder keeps that promise by starting segments on key frames.
    std::string master = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    for (int h : heights) {
        const std::string name = std::to_string(h);
        const fs::path rendition = folder / name;
        // Inside this loop text is the playlist's body and hides the text() helper.
        std::string text, why;
        // A playlist that cannot be read or parsed needs no check of its own: seconds then stays 0
        // and the test after the loop reports it.
        foundation::FileManager::defaultManager().readFile((rendition / "index.m3u8").string(), text);
        auto playlist = foundation::HlsPlaylist::parse(text, "http://course/" + name + "/index.m3u8", why);
        double peak = 0, bits = 0, seconds = 0;
        std::string first;
        if (playlist) {
            for (const auto& s : playlist->segments()) {
                std::error_code ec;
                // The parser resolves segment names against the made-up base address, so only the
                // part after the last slash is the file's name on disk.
                const auto file = rendition / s.url.substr(s.url.rfind('/') + 1);
                if (first.empty())
                    first = file.string();
                // Sizes are counted in bits. Segments of 500,000 bytes over 4 s and 100,000 bytes
                // over 2 s give a peak of 1,000,000 bits per second and a mean of 4,800,000 / 6 =
                // 800,000.
                const double size = static_cast<double>(fs::file_size(file, ec)) * 8;
                if (s.duration > 0)
                    peak = std::max(peak, size / s.duration);
                bits += size;
                seconds += s.duration;
            }
        }
        // Also keeps the division by seconds below from dividing by zero.
        if (seconds <= 0) {
            error = "ffmpeg wrote a rendition without segments (" + name + ")";
            return false;
        }
        const auto info = media::MediaProbe::probe(first);
        char codecs[64];
        // The codec string holds profile and level as two hexadecimal digits each: profile 100 and
        // level 31 give avc1.64001F. A negative value counts as 0, and the mask keeps each to one
        // byte. The AAC part is named only when the lesson has sound, as a player may rely on the
        // list.
        std::snprintf(codecs, sizeof codecs, "avc1.%02X00%02X%s", std::max(0, info.videoProfile) & 0xFF,
                      std::max(0, info.videoLevel) & 0xFF, sound ? ",mp4a.40.2" : "");
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(static_cast<long long>(std::ceil(peak))) +
                  ",AVERAGE-BANDWIDTH=" + std::to_string(static_cast<long long>(std::ceil(bits / seconds))) +
                  ",RESOLUTION=" + std::to_string(info.width) + "x" + std::to_string(info.height) +
                  ",CODECS=\"" + codecs + "\"\n" + name + "/index.m3u8\n";
        // Counts the segments alone, not the playlist, under the height as the key that makeLesson
        // copies into the entry's sizes.
        sizes[name] = bytesOf(rendition, ".ts");
    }
    return publish((folder / "master.m3u8").string(), master, error);
}

// A subtitle track's label from its language code, in its own language and English.
std::string labelOf(const std::string& language) {
    // i18n-begin: languages named in themselves, written into the course
    static const std::pair<const char*, const char*> known[] = {
        {"zh", "中文 Chinese"}, {"en", "English"}, {"ja", "日本語 Japanese"}, {"ko", "한국어 Korean"},
        {"fr", "Français"},     {"de", "Deutsch"}, {"es", "Español"},         {"pt", "Português"},
        {"ru", "Русский"},      {"it", "Italiano"}};
    // The codes below match alone or before "-" or "_", so "zh-CN" and "zh_TW" both get the
    // Chinese label.
    if (language.empty())
        return "字幕 Subtitles";
    // i18n-end
    for (const auto& [code, label] : known)
        if (language == code || language.rfind(std::string(code) + "-", 0) == 0 ||
            language.rfind(std::string(code) + "_", 0) == 0)
            return label;
    // A code the table does not hold is its own label. "eng" ends here too, since "en" must be the
    // whole code or be followed by a separator.
    return language;
}

// One lesson waiting for a worker, with its own copy of the source description. Workers finish in
// no fixed order, so the order field, the lesson's index in entries and settled, is what puts the
// result back in its place.
struct Work {
    SourceLesson lesson;
    // Names the lesson's outputs, so two lessons of one run must not share it.
    std::string id;
    int section = 0;
    std::size_t order = 0;
};

// Makes single lessons for several worker threads at once. Options and output path are only read,
// output names are built from each lesson's id, and reports pass through one lock, so calls of
// makeLesson for different ids do not need to wait for each other.
class Maker {
public:
    Maker(const MakeOptions& o, const std::function<void(const MakeReport&)>& r)
        : options(o)
        , out(fs::absolute(o.out))
        , report(r) {}

    // The lesson's catalogue entry, or none (and why) when it is skipped.
    JsonPtr makeLesson(const Work& w, std::string& why, bool& failed) {
        // There are three outcomes. An entry means the lesson was made and why tells what was
        // done; no entry with failed unset means it was skipped; no entry with failed set means
        // making it went wrong. In the last two cases why holds the reason.
        const SourceLesson& l = w.lesson;
        auto info = media::MediaProbe::probe(l.path);
        if (!info.ok) {
            why = foundation::fill(foundation::tr("not media that can be read ({error})"),
                                   {{"error", info.error}});
            return nullptr;
        }
        JsonPtr entry(json_object_new_object());
        json_object_object_add(entry.get(), "id", text(w.id));
        json_object_object_add(entry.get(), "title", titleValue(l.title, l.titles));
        // Rounded to tenths of a second: 83.46 becomes 83.5, and 60.04 becomes 60, written as an
        // integer.
        json_object_object_add(entry.get(), "duration", number(std::round(info.duration * 10) / 10));
        // A lesson without a picture takes the single-file branch below even when HLS is asked
        // for.
        const bool audioOnly = !info.hasVideo;
        if (audioOnly)
            json_object_object_add(entry.get(), "audio", json_object_new_boolean(1));
        // The thumbnail: a frame of the picture, or the cover of a sound.
        if (info.hasVideo || info.hasCover) {
            // Paths in the entry are relative to the output folder, which filesOf and the reuse
            // check in make rely on.
            const std::string thumb = "thumbs/" + w.id + ".png";
            // A picture that cannot be made does not fail the lesson; the entry then has no
            // thumbnail key.
            std::string thumbError;
            if (media::PosterFrame::write(l.path, (out / (thumb + ".part")).string(),
                                          CourseMaker::kThumbnailWidth, CourseMaker::kThumbnailHeight,
                                          thumbError)) {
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
        // The entry takes ownership at once, and this plain pointer stays usable for filling in
        // sizes as long as the entry lives.
        json_object* sizes = json_object_new_object();
        json_object_object_add(entry.get(), "sizes", sizes);
        std::string error;
        const bool h264 = info.videoCodec == "h264";
        // A lesson without sound passes, as there is no track that would need encoding.
        const bool aac = !info.hasAudio || info.audioCodec == "aac";
        // A negative hls in the lesson means it follows the run's option; 1 asks for HLS, and
        // other values ask for a single file.
        if ((l.hls < 0 ? options.hls : l.hls == 1) && !audioOnly) {
            std::vector<int> heights;
            // Heights above the source's are left out: a 720 line source with 1080, 720 and 480
            // asked for gets 720 and 480.
            for (int h : options.renditions)
                if (h <= info.height)
                    heights.push_back(h);
            // If no height fits, the source's own is used, rounded down to an even number because
            // yuv420p H.264 needs one: 361 becomes 360.
            if (heights.empty())
                heights.push_back(info.height - info.height % 2); // never upscaled: the source's own
            const fs::path folder = out / "hls" / w.id;
            // The renditions are built in a folder of their own and swapped in when complete, so
            // an earlier version stays in place while ffmpeg runs and after it fails.
            const fs::path part = out / "hls" / (w.id + ".part");
            std::error_code ec;
            fs::remove_all(part, ec);
            fs::create_directories(part, ec);
            std::vector<std::string> args = {"-y", "-i", l.path};
            // The picture is decoded once and split for all heights. For 720 and 480 the graph is
            // "[0:v:0]split=2[s0][s1];[s0]scale=-2:720[o0];[s1]scale=-2:480[o1]". The -2 keeps the
            // proportions and makes the width even.
            std::string graph = "[0:v:0]split=" + std::to_string(heights.size());
            for (std::size_t i = 0; i < heights.size(); ++i)
                graph += "[s" + std::to_string(i) + "]";
            for (std::size_t i = 0; i < heights.size(); ++i)
                graph += ";[s" + std::to_string(i) + "]scale=-2:" + std::to_string(heights[i]) + "[o" +
                         std::to_string(i) + "]";
            args.insert(args.end(), {"-filter_complex", graph});
            std::string map;
            // The sound is mapped once for each rendition, as every variant needs an audio stream
            // of its own. For 720 and 480 map becomes "v:0,a:0,name:720 v:1,a:1,name:480". The
            // name replaces %v in the output paths, which is how writeMaster finds each folder by
            // its height.
            for (std::size_t i = 0; i < heights.size(); ++i) {
                args.insert(args.end(), {"-map", "[o" + std::to_string(i) + "]"});
                if (info.hasAudio)
                    args.insert(args.end(), {"-map", "0:a:0"});
                map += (i ? " " : "") + std::string("v:") + std::to_string(i) +
                       (info.hasAudio ? ",a:" + std::to_string(i) : "") +
                       ",name:" + std::to_string(heights[i]);
            }
            // Key frames are forced every 4 seconds to match hls_time: ffmpeg can cut only at key
            // frames, and the shared rhythm lines up the segments of all renditions so that a
            // player can switch between them. Change both numbers together. The master playlist
            // ffmpeg writes here is replaced by writeMaster under the same name.
            args.insert(args.end(), {"-c:v",
                                     "libx264",
                                     "-preset",
                                     "veryfast",
                                     "-crf",
                                     "23",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-force_key_frames",
                                     "expr:gte(t,n_forced*4)",
                                     "-c:a",
                                     "aac",
                                     "-b:a",
                                     "128k",
                                     "-f",
                                     "hls",
                                     "-hls_time",
                                     "4",
                                     "-hls_playlist_type",
                                     "vod",
                                     "-hls_segment_filename",
                                     (part / "%v" / "seg%03d.ts").string(),
                                     "-master_pl_name",
                                     "master.m3u8",
                                     "-var_stream_map",
                                     map,
                                     (part / "%v" / "index.m3u8").string()});
            std::map<std::string, std::int64_t> renditionSizes;
            // The order matters: writeMaster measures the segments, so it runs only after ffmpeg
            // has succeeded.
            if (!FfmpegJob::run(args, info.duration, progress, error) ||
                !writeMaster(part, heights, info.hasAudio, renditionSizes, error)) {
                fs::remove_all(part, ec);
                why = error;
                failed = true;
                return nullptr;
            }
            // The old folder has to go first, because a rename cannot replace a folder that still
            // holds files.
            fs::remove_all(folder, ec);
            fs::rename(part, folder, ec);
            for (const auto& [height, bytes] : renditionSizes)
                json_object_object_add(sizes, height.c_str(), json_object_new_int64(bytes));
            json_object_object_add(entry.get(), "file", text("hls/" + w.id + "/master.m3u8"));
            json_object_object_add(entry.get(), "stream", json_object_new_boolean(1));
            // On success why carries what was done, such as "HLS 720p 480p", for the LessonDone
            // report.
            why = "HLS";
            for (int h : heights)
                why += " " + std::to_string(h) + "p";
        } else {
            const std::string file = "lessons/" + w.id + (audioOnly ? ".m4a" : ".mp4");
            const fs::path target = out / file;
            // This is the same name copyInto uses for its temporary, so the clean-up after a
            // failure covers all three ways of making the file.
            const std::string part = target.string() + ".part";
            bool ok;
            std::string did; // what was done, as the progress says it
            bool copied = false;
            std::string cutShort;
            // Chooses between the three ways, from least work to most: copy the file as it is,
            // rewrite only the container, or encode. The read to the end comes last, so it runs
            // only for files that pass the other tests; for the rest cutShort stays empty.
            const bool playsEverywhere =
                info.isMp4 && (audioOnly || h264) && aac && media::MediaProbe::readsToEnd(l.path, cutShort);
            if (playsEverywhere && info.indexAtFront) {
                ok = copyInto(l.path, target.string(), error);
                did = foundation::tr("copied");
                copied = true;
            } else if (playsEverywhere) {
                // The streams are copied without encoding, and faststart puts the index before the
                // media data so playback can begin before the whole file has arrived. The format
                // is named because ffmpeg cannot tell it from a name ending in ".part". The "?"
                // lets a missing kind of stream pass.
                ok = FfmpegJob::run({"-y", "-i", l.path, "-map", "0:v?", "-map", "0:a?", "-c", "copy",
                                     "-movflags", "+faststart", "-f", "mp4", part},
                                    info.duration, progress, error);
                did = foundation::tr("index moved to the front");
            } else {
                std::vector<std::string> args = {"-y", "-i", l.path};
                if (audioOnly)
                    args.insert(args.end(), {"-map", "0:a:0", "-vn"});
                else
                    args.insert(args.end(), {"-map", "0:v:0", "-map", "0:a:0?", "-c:v", "libx264", "-preset",
                                             "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"});
                args.insert(args.end(),
                            {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", part});
                ok = FfmpegJob::run(args, info.duration, progress, error);
                did = cutShort.empty()
                          ? foundation::tr("encoded to H.264/AAC")
                          : foundation::fill(
                                foundation::tr("encoded to H.264/AAC from what can be read ({why})"),
                                {{"why", cutShort}});
            }
            // copyInto has already renamed its temporary, so only ffmpeg's results still need
            // moving into place.
            if (ok && !copied) {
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
            if (!cutShort.empty()) {
                // What could be read of a file cut short is the lesson: its own length.
                const auto made = media::MediaProbe::probe(target.string());
                // Nothing playable came out, so the result is deleted and the lesson counts as
                // skipped, not failed: failed stays unset.
                if (!made.ok) {
                    std::error_code ec;
                    fs::remove(target, ec);
                    why = foundation::fill(foundation::tr("nothing of it can be read: {why}"),
                                           {{"why", cutShort}});
                    return nullptr;
                }
                // Adding a key that exists replaces its value, so this takes the place of the
                // duration read from the source.
                json_object_object_add(entry.get(), "duration", number(std::round(made.duration * 10) / 10));
            }
            std::error_code ec;
            json_object_object_add(
                sizes, "file", json_object_new_int64(static_cast<std::int64_t>(fs::file_size(target, ec))));
            json_object_object_add(entry.get(), "file", text(file));
            why = did;
        }
        // Subtitles, as WebVTT, within the limits the player keeps.
        json_object* subtitles = json_object_new_array();
        // Counts the subtitles written so far and names those without a language: after one
        // English file, the next unnamed one becomes "subs/ID.1.vtt", with the lesson's id for ID.
        int index = 0;
        for (const auto& s : l.subtitles) {
            std::error_code ec;
            // The size is looked at before reading, so an oversized file is not loaded into
            // memory. The shift by 20 in the message turns bytes into megabytes.
            if (fs::file_size(s.path, ec) > media::SubtitleReader::kMaxBytes) {
                tell({MakeReport::Kind::Skipped, s.path,
                      foundation::fill(foundation::tr("larger than {size} MB, which the player refuses"),
                                       {{"size", std::to_string(media::SubtitleReader::kMaxBytes >> 20)}})});
                continue;
            }
            std::string bytes;
            foundation::FileManager::defaultManager().readFile(s.path, bytes);
            // A file not named .srt must begin with the WEBVTT signature, with or without a UTF-8
            // byte order mark. Otherwise its bytes are dropped, and the empty cue list below
            // reports it as holding no subtitles.
            const bool srt = s.path.size() > 4 && s.path.compare(s.path.size() - 4, 4, ".srt") == 0;
            if (!srt && bytes.rfind("WEBVTT", 0) != 0 && bytes.rfind("\xEF\xBB\xBFWEBVTT", 0) != 0)
                bytes.clear();
            const auto read = media::SubtitleReader::read(bytes);
            if (read.cues.empty()) {
                tell({MakeReport::Kind::Skipped, s.path, foundation::tr("no subtitles in it")});
                continue;
            }
            // Only a notice: the cues that were kept are still published.
            if (read.dropped || read.cut)
                tell({MakeReport::Kind::Trimmed, s.path,
                      foundation::fill(
                          foundation::tr("kept within the player's limits: {dropped} cues past "
                                         "{most} left out, {cut} cue texts cut at {characters} "
                                         "characters"),
                          {{"dropped", std::to_string(read.dropped)},
                           {"most", std::to_string(media::SubtitleReader::kMaxCues)},
                           {"cut", std::to_string(read.cut)},
                           {"characters", std::to_string(media::SubtitleReader::kMaxCueCharacters)}})});
            const std::string body = media::SubtitleReader::webVtt(read.cues);
            const std::string name =
                "subs/" + w.id + "." + (s.language.empty() ? std::to_string(index) : s.language) + ".vtt";
            std::string writeError;
            // Without its file the subtitle is not listed, so the entry does not name something
            // that could not be written.
            if (!publish((out / name).string(), body, writeError))
                continue;
            json_object* sub = json_object_new_object();
            json_object_object_add(sub, "url", text(name));
            if (!s.language.empty())
                json_object_object_add(sub, "language", text(s.language));
            json_object_object_add(sub, "label", text(labelOf(s.language)));
            json_object_array_add(subtitles, sub);
            ++index;
        }
        // The array has no owner until here: it is handed to the entry or, when empty, released.
        if (json_object_array_length(subtitles) > 0)
            json_object_object_add(entry.get(), "subtitles", subtitles);
        else
            json_object_put(subtitles);
        // Chapters: the lesson's chapters.txt, else the container's.
        std::vector<CourseMaker::Chapter> chapters;
        // A chapters file takes the place of the container's chapters even when no line of it can
        // be used; the lesson then has none.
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
                // Rounded to milliseconds: 12.3456 becomes 12.346.
                json_object_object_add(item, "start", number(std::round(c.start * 1000) / 1000));
                json_object_object_add(item, "title", text(c.title));
                json_object_array_add(list, item);
            }
            json_object_object_add(entry.get(), "chapters", list);
        }
        return entry;
    }

    // Called from all workers, so the callback runs for one report at a time and need not lock for
    // itself. It runs with the lock held: a slow callback holds up the other workers' reports, and
    // one that led back into tell would block for good.
    void tell(const MakeReport& r) {
        std::lock_guard guard(reportLock);
        if (report)
            report(r);
    }

    // A reference, so the caller's options must outlive the Maker, as they do within make.
    const MakeOptions& options;
    fs::path out;
    std::function<void(const MakeReport&)> report;
    std::mutex reportLock;
};

// The files a catalogue entry names, for what a later run keeps or removes.
std::vector<std::string> filesOf(json_object* entry) {
    // For an HLS lesson the list holds only the master playlist, not the segments. Checks for
    // existing files therefore look at that one file, and removal has to take its whole folder.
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

// Used for a lesson that has no record in the new state. For "hls/ID/master.m3u8" the parent is
// "hls/ID", so playlists and segments go together. Errors are ignored, as a file already gone is
// no obstacle.
void removeOutputs(const fs::path& out, json_object* entry) {
    std::error_code ec;
    for (const auto& f : filesOf(entry)) {
        if (f.rfind("hls/", 0) == 0)
            fs::remove_all(out / fs::path(f).parent_path(), ec); // the lesson's own folder
        else
            fs::remove(out / f, ec);
    }
}

// Holds the output folder for one run: two runs at once would each write a catalogue of
// the lessons they made, and the last one written would lose the other's.
class OutputLock {
public:
    // Waits for another run that holds it (telling `waiting` first); false and why when
    // the folder cannot be locked at all.
    bool take(const fs::path& folder, const std::function<void()>& waiting, std::string& error) {
        // The folder itself is opened and locked, so no lock file appears in it. Close-on-exec
        // matters because an flock lasts as long as any copy of the descriptor: a program started
        // by the run could otherwise keep the folder locked after the run has ended.
        m_fd.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_fd) {
            error = "cannot open " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
        // The first try does not block, so that the waiting notice is given only when another run
        // really holds the lock.
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK) {
            error = "cannot lock " + folder.string() + ": " + std::strerror(errno);
            return false;
        }
        waiting();
        // A signal interrupts the blocking call with EINTR. The wait goes on unless that signal
        // was one that asks the run to stop.
        while (::flock(m_fd.get(), LOCK_EX) != 0)
            if (errno != EINTR || FfmpegJob::stopSignal()) {
                error = FfmpegJob::stopSignal() ? "stopped while waiting" : "cannot lock " + folder.string();
                return false;
            }
        return true;
    }

private:
    // Closing the descriptor releases the lock, so the OutputLock must live as long as the run
    // writes to the folder.
    foundation::FileDescriptor m_fd; // the lock goes with it
};

// What a run stopped on the way left: its .part files and folders, and the temporaries of
// its atomic writes (a name ending in ".tmp" and 16 hexadecimal digits).
void removeLeftovers(const fs::path& out) {
    // Call this only with the lock held, or it would delete the files another run is still
    // writing. The empty name in the list stands for the output folder itself, where the state and
    // catalogue temporaries lie.
    std::error_code ec;
    for (const char* folder : {"", "lessons", "hls", "thumbs", "subs"}) {
        for (const auto& entry : fs::directory_iterator(out / folder, ec)) {
            const std::string name = entry.path().filename().string();
            // The tail is 20 characters, ".tmp" and 16 digits. In
            // "catalogue.json.tmp0123456789abcdef", 34 characters long, mark is 14, where ".tmp"
            // begins. Shorter names get npos and cannot match.
            const std::size_t mark = name.size() >= 20 ? name.size() - 20 : std::string::npos;
            const bool temporary = mark != std::string::npos && name.compare(mark, 4, ".tmp") == 0 &&
                                   name.find_first_not_of("0123456789abcdef", mark + 4) == std::string::npos;
            if (temporary || (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0))
                fs::remove_all(entry.path(), ec);
        }
    }
}

} // namespace

// Reads one chapter per line, a time and then a title: "1:02:03 Intro" starts at 3723 seconds,
// "2:05 Loops" at 125. Lines of another form are passed over, so notes and blank lines do no harm.
// The result is sorted by start.
std::vector<CourseMaker::Chapter> CourseMaker::readChapters(const std::string& text) {
    std::vector<Chapter> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline leaves the carriage return of files with Windows line ends, which would
        // otherwise become part of the title.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // used is filled in by %n only when the scan gets that far, and then holds the offset
        // where the title begins: 8 for "1:02:03 Intro".
        int a = 0, b = 0, c = 0, used = 0;
        double start = -1;
        // The longer form must be tried first: the shorter one would accept "1:02:03 Intro" too,
        // as 62 seconds with the title ":03 Intro".
        if (std::sscanf(line.c_str(), "%d:%d:%d %n", &a, &b, &c, &used) == 3 && used > 0)
            start = a * 3600.0 + b * 60 + c;
        else if (std::sscanf(line.c_str(), "%d:%d %n", &a, &b, &used) == 2 && used > 0)
            start = a * 60.0 + b;
        // Drops lines without a time, with a negative one, or with nothing after the time.
        if (start < 0 || static_cast<std::size_t>(used) >= line.size())
            continue;
        out.push_back({start, line.substr(static_cast<std::size_t>(used))});
    }
    // Stable, so chapters with the same start keep their order in the file.
    std::stable_sort(out.begin(), out.end(),
                     [](const Chapter& x, const Chapter& y) { return x.start < y.start; });
    return out;
}

// Returns 0 when no lesson failed, 1 when at least one did, and 2 with error set when the run
// itself could not be done. Skipped lessons do not count as failures, and a run stopped by a
// signal still writes its catalogue and state.
int CourseMaker::make(const MakeOptions& options, const std::function<void(const MakeReport&)>& report,
                      std::string& error) {
    std::error_code ec;
    const fs::path out = fs::absolute(options.out, ec);
    // Resolves links and ".." even where the last parts do not exist yet, so that the comparison
    // below sees real locations.
    const fs::path source = fs::weakly_canonical(fs::absolute(options.source, ec), ec);
    const fs::path stateFile = out / kStateFile;
    // Never into a folder of someone else's, never into the source.
    const std::string o = fs::weakly_canonical(out, ec).string() + "/", s = source.string() + "/";
    // The slash added to both paths keeps neighbours apart: "/a/course-out/" does not begin with
    // "/a/course/". Equal paths match and are refused too.
    if (o.rfind(s, 0) == 0 || s.rfind(o, 0) == 0) {
        error = "the output folder and the source folder must not hold each other";
        return 2;
    }
    if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
        error = options.out + " exists and is not a folder";
        return 2;
    }
    SourceCourse course;
    // Scanned before the output folder is created, so a source that cannot be scanned leaves no
    // new folder behind.
    if (!CourseSource::scan(options.source, options.title, course, error))
        return 2;
    // Must come before the lock, which opens this folder.
    fs::create_directories(out, ec);
    Maker maker(options, report);
    OutputLock lock;
    if (!lock.take(
            out,
            [&] {
                maker.tell({MakeReport::Kind::Waiting, options.out,
                            foundation::tr("another qv-course run is making it")});
            },
            error))
        return 2;
    // Tested under the lock, because a run waited for may have filled and marked the folder in the
    // meantime. An empty folder, a marked one or --force passes.
    if (!fs::is_empty(out, ec) && !fs::exists(stateFile, ec) && !options.force) {
        error = options.out + " holds files qv-course did not make; give --force to write into it anyway";
        return 2;
    }
    // The folder is marked as the tool's own before anything else is written into it, so
    // that a run stopped at any point leaves a folder the next run takes up.
    if (!fs::exists(stateFile, ec)) {
        // The mark has the shape of a full state with no lessons, so the code reading it further
        // down needs no special case.
        JsonPtr mark(json_object_new_object());
        json_object_object_add(mark.get(), "made_by", text("qv-course"));
        json_object_object_add(mark.get(), "version", json_object_new_int(kCatalogueVersion));
        json_object_object_add(mark.get(), "lessons", json_object_new_object());
        if (!writeJsonFile(mark.get(), stateFile.string(), error))
            return 2;
    }
    removeLeftovers(out);
    for (const char* folder : {"lessons", "hls", "thumbs", "subs"})
        fs::create_directories(out / folder, ec);
    if (ec) {
        error = "cannot create " + options.out + ": " + ec.message();
        return 2;
    }
    for (const auto& skipped : course.skipped)
        maker.tell({MakeReport::Kind::Skipped, skipped.path, skipped.reason});

    // What an earlier run made, by source path: kept when the source and options are the same.
    JsonPtr state = readJsonFile(stateFile.string());
    // Points into state and is valid only while that lives. When it stays null, nothing is reused
    // and nothing of an earlier run is removed.
    json_object* before = nullptr;
    if (state && !json_object_object_get_ex(state.get(), "lessons", &before))
        before = nullptr;
    const std::string key = optionsKey(options);
    // Joins everything besides the source file that decides the outputs: run options, the lesson's
    // own hls setting and its id, for example "hls,720,480/-1/intro". A change in one of them has
    // the lesson made again.
    auto recordOptions = [&](const SourceLesson& lesson, const std::string& id) {
        return key + "/" + std::to_string(lesson.hls) + "/" + id;
    };
    // An earlier run's entry for a lesson, when the files it names are all there.
    auto earlierEntry = [&](const SourceLesson& lesson) -> json_object* {
        // The pointer returned still belongs to state. An entry with one file missing counts as
        // none, so the lesson is made again in full.
        json_object* old = nullptr;
        if (!before || !json_object_object_get_ex(before, lesson.relPath.c_str(), &old))
            return nullptr;
        json_object* entry = json_object_object_get(old, "entry");
        for (const auto& f : entry ? filesOf(entry) : std::vector<std::string>{})
            if (!fs::exists(out / f, ec))
                return nullptr;
        return entry;
    };
    auto copyOf = [&](json_object* entry, const SourceLesson& lesson) {
        // A deep copy, because the title is replaced in it while the old entry must stay as it was
        // for the comparison of files at the end.
        json_object* dup = nullptr;
        json_object_deep_copy(entry, &dup, nullptr);
        JsonPtr copy(dup);
        // The title may come from a changed course.json: taken afresh.
        json_object_object_add(copy.get(), "title", titleValue(lesson.title, lesson.titles));
        return copy;
    };
    // work holds only the lessons to be made, while entries and settled have one slot for every
    // lesson.
    std::vector<Work> work;
    std::vector<JsonPtr> entries; // by order
    std::vector<char> settled;    // by order: made, reused, skipped or failed (not stopped on the way)
    std::size_t order = 0;
    int reused = 0;
    std::set<std::string> ids; // an id given twice is the second lesson's no longer

    for (std::size_t si = 0; si < course.sections.size(); ++si) {
        for (const auto& lesson : course.sections[si].lessons) {
            // The first lesson with a given id keeps it; a later one with the same id falls back
            // to the id from its path, so their outputs do not overwrite each other.
            std::string id = lesson.id.empty() || ids.count(lesson.id) ? lessonId(lesson.relPath) : lesson.id;
            ids.insert(id);
            Work w{lesson, id, static_cast<int>(si), order++};
            entries.emplace_back();
            settled.push_back(0);
            // A lesson is reused only if its size, modification time and options all equal the
            // recorded ones and its files are still there. If one test fails it goes into work.
            json_object* old = nullptr;
            if (before && json_object_object_get_ex(before, lesson.relPath.c_str(), &old) &&
                json_object_get_int64(json_object_object_get(old, "size")) ==
                    static_cast<std::int64_t>(lesson.size) &&
                json_object_get_int64(json_object_object_get(old, "modified")) == lesson.modified &&
                textOf(old, "options") == recordOptions(lesson, w.id)) {
                if (json_object* entry = earlierEntry(lesson)) {
                    entries.back() = copyOf(entry, lesson);
                    settled.back() = 1;
                    ++reused;
                    continue;
                }
            }
            work.push_back(std::move(w));
        }
    }
    // From here on the three vectors no longer grow, so workers can use their elements without the
    // storage moving.
    const int total = static_cast<int>(order);
    maker.tell({MakeReport::Kind::Planned, {}, {}, 0, reused, total, reused});

    // The lessons to make, `jobs` at once, until a signal stops the run.
    std::mutex workLock;
    std::size_t next = 0;
    int done = reused, failures = 0;
    auto worker = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard guard(workLock);
                // The stop signal is looked at before a lesson is taken, so no new one is begun
                // after it.
                if (next == work.size() || FfmpegJob::stopSignal())
                    return;
                i = next++;
            }
            const Work& w = work[i];
            maker.tell({MakeReport::Kind::LessonStarted, w.lesson.title, w.lesson.relPath});
            std::string why;
            bool failed = false;
            JsonPtr entry = maker.makeLesson(w, why, failed);
            // Whatever came back is dropped, since a stopped ffmpeg looks like a failure. The slot
            // stays unsettled, and the catalogue code below falls back to an earlier entry.
            if (FfmpegJob::stopSignal())
                return; // stopped on the way: neither made nor failed
            {
                std::lock_guard guard(workLock);
                ++done;
                if (failed)
                    ++failures;
                entries[w.order] = std::move(entry);
                settled[w.order] = 1;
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
    // At least one worker runs, even when jobs is 0 or negative.
    for (int i = 0; i < std::max(1, options.jobs); ++i)
        threads.emplace_back(worker);
    // After the joins this thread is alone again and reads entries and settled without the lock.
    for (auto& t : threads)
        t.join();
    const bool stopped = FfmpegJob::stopSignal() != 0;

    // The catalogue, in the source's order; the state for the next run.
    JsonPtr catalogue(json_object_new_object());
    json_object_object_add(catalogue.get(), "version", json_object_new_int(kCatalogueVersion));
    json_object_object_add(catalogue.get(), "title", titleValue(course.title, course.titles));
    if (!course.progress.empty())
        json_object_object_add(catalogue.get(), "progress", text(course.progress));
    json_object* courses = json_object_new_array();
    json_object_object_add(catalogue.get(), "courses", courses);
    JsonPtr next_state(json_object_new_object());
    json_object_object_add(next_state.get(), "made_by", text("qv-course"));
    json_object_object_add(next_state.get(), "version", json_object_new_int(kCatalogueVersion));
    json_object* lessons = json_object_new_object();
    json_object_object_add(next_state.get(), "lessons", lessons);
    // Counts through the lessons just as the planning loop did with order. Both loops must visit
    // sections and lessons in the same sequence, or entries would go to the wrong lessons.
    std::size_t at = 0;
    for (std::size_t si = 0; si < course.sections.size(); ++si) {
        json_object* section = json_object_new_object();
        // Numbered by place in the source, and sections left out below still count: with the
        // second of three empty, the ids are s1 and s3.
        json_object_object_add(section, "id", text("s" + std::to_string(si + 1)));
        json_object_object_add(section, "title",
                               titleValue(course.sections[si].title, course.sections[si].titles));
        json_object* list = json_object_new_array();
        for (const auto& lesson : course.sections[si].lessons) {
            const std::size_t index = at++;
            JsonPtr& entry = entries[index];
            // A lesson a stopped run did not get to keeps what an earlier run made of it, to
            // be made again by the next run.
            const bool keptForNow = !settled[index] && !entry;
            if (keptForNow)
                if (json_object* earlier = earlierEntry(lesson))
                    entry = copyOf(earlier, lesson);
            // A lesson without an entry gets no record either, so the next run tries it again.
            if (!entry)
                continue;
            json_object* record = json_object_new_object();
            json_object_object_add(record, "size",
                                   json_object_new_int64(static_cast<std::int64_t>(lesson.size)));
            json_object_object_add(record, "modified", json_object_new_int64(lesson.modified));
            // recordOptions never gives an empty string, so an empty one here cannot match, and
            // the next run makes the lesson again even if the source has not changed.
            json_object_object_add(
                record, "options",
                text(keptForNow ? std::string() : recordOptions(lesson, textOf(entry.get(), "id"))));
            // The state and the catalogue share one entry object. Each json_object_get adds a
            // reference for the new holder, and entries keeps its own.
            json_object_object_add(record, "entry", json_object_get(entry.get()));
            json_object_object_add(lessons, lesson.relPath.c_str(), record);
            json_object_array_add(list, json_object_get(entry.get()));
        }
        // A section that ends up without lessons is released, not listed.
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
            // No new record means the source is gone, or was skipped or failed this time, so all
            // its earlier files go.
            if (!now) {
                removeOutputs(out, entry);
            } else {
                // Files the new entry no longer names (a lesson now HLS, once MP4).
                auto kept = filesOf(json_object_object_get(now, "entry"));
                for (const auto& f : filesOf(entry)) {
                    // A file named by both entries, such as an unchanged thumbnail path, was just
                    // written or reused and must stay.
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
    // The state goes first. If the run ends between the two writes, the next run can reuse the
    // recorded entries and write the catalogue from them.
    if (!writeJsonFile(next_state.get(), stateFile.string(), error) ||
        !writeJsonFile(catalogue.get(), (out / "catalogue.json").string(), error))
        return 2;
    maker.tell(
        {stopped ? MakeReport::Kind::Stopped : MakeReport::Kind::Finished, {}, {}, 1, done, total, reused});
    return failures > 0 ? 1 : 0;
}

} // namespace course
