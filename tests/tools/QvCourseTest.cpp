// qv-course from outside: a folder of mixed media made by FFmpeg becomes a course, made
// again only where its source changed, and nothing is written where it must not be.
#include "platform/foundation/HlsPlaylist.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/SubtitleReader.h"
#include "support/Files.h"
#include "support/Nginx.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "tools/qv-course/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using testing_support::readWholeFile;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

// The tool's words are checked in English (its Chinese is the catalogue's business).
const std::vector<std::string> kEnglish = {"LC_ALL=en_US.UTF-8", "LANGUAGE="};

// The arguments pass through a shell, so callers must put paths in single quotes, and a path must
// not itself hold one. The result is the raw status from std::system: test it against 0 and do not
// read it as ffmpeg's exit code.
int ffmpeg(const std::string& args) {
    return std::system(("ffmpeg -v error -y " + args).c_str());
}

// Runs qv-course with `args`; its exit status, and what it printed in `output`.
int qvCourse(const std::vector<std::string>& args, std::string& output, const std::string& dir) {
    // The arguments stay separate strings here, so paths with spaces or Chinese need no quoting,
    // unlike in ffmpeg() above.
    std::vector<std::string> all = {QV_COURSE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The log is left in the caller's folder. The first test counts on this name when it lists
    // what its work folder holds.
    const std::string log = dir + "/qv-course.out";
    // A test may run the tool several times with one folder; removing the last log keeps an
    // earlier run's words out of output.
    fs::remove(log);
    pid_t pid = testing_support::spawnProgram(all, log, kEnglish);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read only after waitpid has returned, when the run has written its last line.
    output = readWholeFile(log);
    // A run ended by a signal gives -1, which matches neither the 0 nor the 2 the tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The average brightness (0-255) of a picture, as FFmpeg's signalstats measures it.
double brightness(const std::string& png) {
    // The filter writes its figure to standard output as a line of key=value, which the loop below
    // picks out; ffmpeg's complaints are thrown away.
    const std::string command =
        "ffmpeg -v error -i '" + png +
        "' -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null - 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[256];
    // This stays -1 if the pipe cannot be opened or no figure is printed, so a check for "brighter
    // than" fails instead of passing by accident.
    double value = -1;
    // Lines of another form leave the value as it was; with more than one figure the last one
    // counts.
    while (pipe && std::fgets(line, sizeof line, pipe))
        std::sscanf(line, "lavfi.signalstats.YAVG=%lf", &value);
    if (pipe)
        ::pclose(pipe);
    return value;
}

// A teacher's folder: an MP4 with its index at the end (chapters beside it), an MKV
// with SubRip beside it, a lesson that opens on black, an MP3 with shell characters in
// its name, a broken file and notes, in sections named with spaces and Chinese.
struct Folder {
    // The members are set in this order and build on each other: src needs dir, and the two
    // sections need src. Keep the order when adding one.
    TempDir dir;
    std::string src = dir.file("src");
    std::string basics = src + "/01 基础 Basics";
    std::string listening = src + "/02 Listening";
    // True only once each ffmpeg command below has returned 0. Tests assert it first, so a missing
    // encoder shows as that and not as a fault of the tool.
    bool made = false;
    Folder() {
        fs::create_directories(basics);
        fs::create_directories(listening);
        // A second input for the commands below, with a space at each end because it is pasted
        // between other arguments.
        const std::string tone = " -f lavfi -i sine=duration=6 ";
        // The first failure stops the chain. The Intro talk has no +faststart, so its index lands
        // at the end and the tool has something to move. Dark start has the flag and H.264, so it
        // can be copied as it is; it is 1.5 seconds of black, then 4.5 of test picture.
        made =
            ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=25:duration=6" + tone +
                   "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" + basics +
                   "/01 Intro talk.mp4'") == 0 &&
            ffmpeg("-f lavfi -i smptehdbars=size=640x360:rate=25:duration=6" + tone +
                   "-c:v mpeg4 -c:a libopus -shortest '" + basics + "/02 Screen demo.mkv'") == 0 &&
            ffmpeg("-f lavfi -i color=c=black:size=640x360:rate=25:duration=1.5 -f lavfi -i "
                   "testsrc=size=640x360:rate=25:duration=4.5 -filter_complex '[0:v][1:v]concat=n=2:v=1[v]' "
                   "-map '[v]' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -movflags +faststart '" +
                   basics + "/10 Dark start.mp4'") == 0 &&
            ffmpeg("-f lavfi -i sine=duration=4 -c:a libmp3lame '" + listening +
                   "/01 Podcast; rm -rf $(x) `y`.mp3'") == 0;
        // The byte order mark, the CRLF line ends and the comma in the times are there on purpose:
        // the published WebVTT must have none of them.
        std::ofstream(basics + "/02 Screen demo.zh.srt")
            << "\xEF\xBB\xBF"
               "1\r\n00:00:01,000 --> 00:00:03,500\r\n你好 Hello\r\n\r\n";
        // The minutes come with one digit and with two, and the last line has no time, so two
        // chapters must come out of three lines.
        std::ofstream(basics + "/01 Intro talk.chapters.txt")
            << "00:00 Opening\n0:03 The middle\nnot a chapter\n";
        // This title must win over the one the folder's name would give.
        std::ofstream(basics + "/course.json") << R"({"title": "第一部分 The basics"})";
        // An extension of a media file on bytes that are none, so this is skipped for another
        // reason than the notes below.
        std::ofstream(listening + "/02 broken.mp4") << std::string(4000, '\x42');
        std::ofstream(listening + "/notes.txt") << "remember";
    }
};

// Made at the first call and shared by the tests of this process, since the encoding takes time.
// It is const for a reason: a test that changes its sources copies the files it needs into a
// folder of its own.
const Folder& folder() {
    static Folder f;
    return f;
}

// The returned pointer owns the whole tree. The plain json_object pointers the helpers below hand
// out are borrowed from it, so keep it alive for as long as they are used.
course::JsonPtr catalogueOf(const std::string& out) {
    return course::readJsonFile(out + "/catalogue.json");
}

// Follows the keys down from o. Once a step finds nothing the rest are passed over and the result
// is null, so callers can chain lookups without a check at each level.
json_object* at(json_object* o, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        o = o ? json_object_object_get(o, k) : nullptr;
    return o;
}

// Both indices count from 0 in the catalogue's order: (0, 2) is the third lesson of the first
// section. A missing section or lesson gives null.
json_object* lessonAt(json_object* catalogue, int section, int lesson) {
    json_object* courses = at(catalogue, {"courses"});
    json_object* s = courses ? json_object_array_get_idx(courses, section) : nullptr;
    json_object* lessons = at(s, {"lessons"});
    return lessons ? json_object_array_get_idx(lessons, lesson) : nullptr;
}

TEST(QvCourseTest, AFolderOfMixedMediaBecomesACourse) {
    ASSERT_TRUE(folder().made) << "FFmpeg could not make the source lessons";
    TempDir work;
    const std::string out = work.file("out");
    std::string printed;
    ASSERT_EQ(
        qvCourse({"make", folder().src, out, "--title", "示例 Sample", "--jobs", "2"}, printed, work.path()),
        0)
        << printed;
    // The two files that cannot become lessons are named with their reasons, yet the run still
    // ends with 0.
    EXPECT_NE(printed.find("skipped: " + folder().listening + "/02 broken.mp4: not media that can be read"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("skipped: " + folder().listening + "/notes.txt: not a media file"),
              std::string::npos);

    auto catalogue = catalogueOf(out);
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(json_object_get_int(at(catalogue.get(), {"version"})), 1);
    EXPECT_EQ(course::textOf(catalogue.get(), "title"), "示例 Sample");
    json_object* sections = at(catalogue.get(), {"courses"});
    // An assertion that stops the test, because the lines below index both sections.
    ASSERT_EQ(json_object_array_length(sections), 2u);
    // The first title comes from course.json; the second is the folder's name without its leading
    // number.
    EXPECT_EQ(course::textOf(json_object_array_get_idx(sections, 0), "title"), "第一部分 The basics");
    EXPECT_EQ(course::textOf(json_object_array_get_idx(sections, 1), "title"), "Listening");

    // The MP4 with its index at the end: its index moved to the front, its streams as they were.
    json_object* intro = lessonAt(catalogue.get(), 0, 0);
    EXPECT_EQ(course::textOf(intro, "title"), "Intro talk");
    // Paths in the catalogue are relative to the output folder, so each is joined to out before
    // use.
    const std::string introFile = out + "/" + course::textOf(intro, "file");
    auto introInfo = media::MediaProbe::probe(introFile);
    EXPECT_TRUE(introInfo.indexAtFront);
    EXPECT_EQ(introInfo.videoCodec, "h264");
    EXPECT_EQ(introInfo.width, 1280);
    EXPECT_EQ(json_object_array_length(at(intro, {"chapters"})), 2u);
    EXPECT_EQ(course::textOf(json_object_array_get_idx(at(intro, {"chapters"}), 1), "title"), "The middle");
    EXPECT_EQ(json_object_get_int64(at(intro, {"sizes", "file"})),
              static_cast<std::int64_t>(fs::file_size(introFile)));

    // The MKV (MPEG-4 Part 2, Opus): encoded to H.264/AAC MP4, its SubRip as WebVTT.
    json_object* demo = lessonAt(catalogue.get(), 0, 1);
    auto demoInfo = media::MediaProbe::probe(out + "/" + course::textOf(demo, "file"));
    EXPECT_EQ(demoInfo.videoCodec, "h264");
    EXPECT_EQ(demoInfo.audioCodec, "aac");
    EXPECT_TRUE(demoInfo.indexAtFront);
    json_object* sub = json_object_array_get_idx(at(demo, {"subtitles"}), 0);
    EXPECT_EQ(course::textOf(sub, "language"), "zh");
    // Compared whole, so the lost byte order mark, cue number and carriage returns count as much
    // as the words.
    EXPECT_EQ(readWholeFile(out + "/" + course::textOf(sub, "url")),
              "WEBVTT\n\n00:00:01.000 --> 00:00:03.500\n你好 Hello\n\n");

    // Opening on black: the thumbnail is a later, lively frame, at the catalogue's size.
    json_object* dark = lessonAt(catalogue.get(), 0, 2);
    EXPECT_EQ(course::textOf(dark, "title"), "Dark start");
    const std::string thumb = out + "/" + course::textOf(dark, "thumbnail");
    // A picture that could not be measured gives -1 and fails here too.
    EXPECT_GT(brightness(thumb), 40) << "a black frame was taken";
    auto thumbInfo = media::MediaProbe::probe(thumb);
    // The source is 640x360, so the thumbnail is half of it each way.
    EXPECT_EQ(thumbInfo.width, 320);
    EXPECT_EQ(thumbInfo.height, 180);
    EXPECT_EQ(course::textOf(dark, "file").substr(0, 8), "lessons/")
        << "an H.264 MP4 with its index first is copied";
    // Byte for byte the source: it was neither encoded nor remuxed.
    EXPECT_EQ(readWholeFile(out + "/" + course::textOf(dark, "file")),
              readWholeFile(folder().basics + "/10 Dark start.mp4"));

    // The MP3 with shell characters in its name: an audio lesson in AAC.
    json_object* podcast = lessonAt(catalogue.get(), 1, 0);
    EXPECT_EQ(course::textOf(podcast, "title"), "Podcast; rm -rf $(x) `y`");
    EXPECT_TRUE(json_object_get_boolean(at(podcast, {"audio"})));
    EXPECT_EQ(media::MediaProbe::probe(out + "/" + course::textOf(podcast, "file")).audioCodec, "aac");
    // Three files lie in this section, but the broken one and the notes must not count as lessons.
    EXPECT_EQ(json_object_array_length(at(json_object_array_get_idx(sections, 1), {"lessons"})), 1u);

    // Nothing outside OUT_DIR: the work folder holds only what this test put there.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work.path()))
        names.push_back(e.path().filename().string());
    // A directory is listed in no set order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The second name is the log that qvCourse() writes, not something the tool made.
    EXPECT_EQ(names, (std::vector<std::string>{"out", "qv-course.out"}));
}

TEST(QvCourseTest, HlsRenditionsNeverAboveTheSourceAndMadeAgainOnlyWhereTheSourceChanged) {
    ASSERT_TRUE(folder().made) << "FFmpeg could not make the source lessons";
    TempDir work;
    // A copy of the sources, since this test later overwrites one lesson and removes the other.
    const std::string src = work.file("src");
    fs::create_directories(src + "/1 One");
    for (const char* name : {"01 Intro talk.mp4", "10 Dark start.mp4"})
        fs::copy_file(folder().basics + "/" + name, src + "/1 One/" + name);
    const std::string out = work.file("out");
    std::string printed;
    ASSERT_EQ(qvCourse({"make", src, out, "--hls", "--renditions", "360,720,1080", "--quiet"}, printed,
                       work.path()),
              0)
        << printed;
    EXPECT_EQ(printed, "") << "--quiet prints nothing when all goes well";
    auto catalogue = catalogueOf(out);
    ASSERT_TRUE(catalogue);
    json_object* intro = lessonAt(catalogue.get(), 0, 0);
    json_object* dark = lessonAt(catalogue.get(), 0, 1);
    EXPECT_TRUE(json_object_get_boolean(at(intro, {"stream"})));
    // 720 lines: 360 and 720, not 1080; 360 lines: 360 alone.
    EXPECT_EQ(json_object_object_length(at(intro, {"sizes"})), 2);
    EXPECT_TRUE(at(intro, {"sizes", "720"}));
    EXPECT_EQ(json_object_object_length(at(dark, {"sizes"})), 1);
    std::string error;
    const std::string master = readWholeFile(out + "/" + course::textOf(intro, "file"));
    auto playlist = foundation::HlsPlaylist::parse(master, "http://h/c/master.m3u8", error);
    ASSERT_TRUE(playlist) << error;
    ASSERT_EQ(playlist->variants().size(), 2u);
    for (const auto& v : playlist->variants()) {
        EXPECT_GT(v.bandwidth, 200000) << "the picture's rate counted, not the sound's alone";
        EXPECT_NE(v.codecs.find("avc1"), std::string::npos);
        EXPECT_TRUE(v.height == 360 || v.height == 720);
    }
    // Each rendition has a folder of its own, named by its height, under the lesson's id.
    const std::string rendition =
        readWholeFile(out + "/hls/" + course::textOf(intro, "id") + "/720/index.m3u8");
    EXPECT_NE(rendition.find("#EXT-X-TARGETDURATION:4"), std::string::npos) << rendition;
    // The probe opens the master playlist itself, so this also shows that the renditions and
    // segments it points to can be read.
    EXPECT_NEAR(media::MediaProbe::probe(out + "/" + course::textOf(intro, "file")).duration, 6, 0.3);

    // Again, unchanged: nothing made. Then one source changed, one gone.
    const auto darkMaster = out + "/" + course::textOf(dark, "file");
    const auto before = fs::last_write_time(darkMaster);
    ASSERT_EQ(
        qvCourse({"make", src, out, "--hls", "--renditions", "360,720,1080", "--json"}, printed, work.path()),
        0);
    // Lessons that were already up to date count as done: 2 of 2 with no "started" event before
    // it.
    EXPECT_NE(printed.find(R"({"event":"finished","done":2,"total":2})"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(R"("event":"started")"), std::string::npos) << "nothing was made again:\n"
                                                                       << printed;
    // A short wait, so that the file written next has a modification time clearly apart from the
    // earlier ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Same name, other content: 3 seconds at 360 lines in place of 6 at 720. The 720 rendition now
    // lies above the source and has to go.
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc2=size=640x360:rate=25:duration=3 -c:v libx264 -preset ultrafast -pix_fmt "
               "yuv420p '" +
               src + "/1 One/01 Intro talk.mp4'"),
        0);
    // Taken from the first catalogue, to look below for what the earlier run left on disk.
    const std::string introFolder = out + "/hls/" + course::textOf(intro, "id");
    fs::remove(src + "/1 One/10 Dark start.mp4");
    ASSERT_EQ(
        qvCourse({"make", src, out, "--hls", "--renditions", "360,720,1080", "--json"}, printed, work.path()),
        0);
    EXPECT_NE(printed.find(R"({"event":"started","lesson":"Intro talk")"), std::string::npos) << printed;
    // Its source was removed above; the files go from the disk, not just the entry from the
    // catalogue.
    EXPECT_FALSE(fs::exists(darkMaster)) << "a lesson gone from the source leaves the course";
    (void)before;
    auto again = catalogueOf(out);
    EXPECT_EQ(
        json_object_array_length(at(json_object_array_get_idx(at(again.get(), {"courses"}), 0), {"lessons"})),
        1u);
    EXPECT_EQ(json_object_object_length(at(lessonAt(again.get(), 0, 0), {"sizes"})), 1)
        << "now 360 lines: 360 alone";
    EXPECT_FALSE(fs::exists(introFolder + "/720"));
}

TEST(QvCourseTest, AFolderItDidNotMakeIsRefusedUnlessForced) {
    ASSERT_TRUE(folder().made);
    TempDir work;
    const std::string src = work.file("src");
    fs::create_directories(src);
    fs::copy_file(folder().basics + "/10 Dark start.mp4", src + "/lesson.mp4");
    const std::string out = work.file("someone-elses");
    fs::create_directories(out);
    // One foreign file is enough to make the folder not the tool's own. It must survive both the
    // refusal and the forced run.
    std::ofstream(out + "/important.txt") << "keep me";
    std::string printed;
    EXPECT_EQ(qvCourse({"make", src, out}, printed, work.path()), 2);
    // The refusal has to name the option that lifts it.
    EXPECT_NE(printed.find("--force"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(out + "/catalogue.json"));
    // The same call with the one option added, so that option alone makes the difference.
    EXPECT_EQ(qvCourse({"make", src, out, "--force"}, printed, work.path()), 0) << printed;
    EXPECT_TRUE(fs::exists(out + "/catalogue.json"));
    EXPECT_EQ(readWholeFile(out + "/important.txt"), "keep me");
    // Into its own source, or with a source that is not there: refused, with the usage for bad options.
    EXPECT_EQ(qvCourse({"make", src, src + "/out"}, printed, work.path()), 2);
    EXPECT_FALSE(fs::exists(src + "/out/catalogue.json"));
    // A source that does not exist is status 2 as well, not a course without lessons.
    EXPECT_EQ(qvCourse({"make", work.file("none"), work.file("o2")}, printed, work.path()), 2);
    // The forced run above has made this folder the tool's own, so only the bad rendition can be
    // the cause of this refusal.
    EXPECT_EQ(qvCourse({"make", src, out, "--renditions", "tall"}, printed, work.path()), 2);
    EXPECT_EQ(qvCourse({"publish"}, printed, work.path()), 2);
}

// A lesson that takes ffmpeg some seconds to make: a picture it must encode.
bool makeSlowLesson(const std::string& path, int seconds) {
    // MPEG-4 Part 2 and Opus are what the tool encodes instead of copying, which is what makes it
    // slow. The seconds are the length of the lesson, not the time its encoding takes.
    return ffmpeg("-f lavfi -i testsrc2=size=1280x720:rate=30:duration=" + std::to_string(seconds) +
                  " -f lavfi -i sine=duration=" + std::to_string(seconds) +
                  " -c:v mpeg4 -q:v 4 -c:a libopus '" + path + "'") == 0;
}

// The processes whose command line names `text` (a run's ffmpeg names its output folder).
std::vector<pid_t> processesNaming(const std::string& text) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // Only names made of digits are processes; that test comes first, so std::stoi is not
        // given a name it would throw on. The test's own process is left out.
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid())
            continue;
        std::string command = readWholeFile(e.path().string() + "/cmdline");
        // The kernel parts the arguments with null bytes; spaces make the command line one
        // readable text to search.
        std::replace(command.begin(), command.end(), '\0', ' ');
        // The tool's own command line names the output folder as well, so it is left out to find
        // just its children. The folder's path must therefore not contain "qv-course", or its
        // ffmpeg would be missed too.
        if (command.find(text) != std::string::npos && command.find("qv-course") == std::string::npos)
            found.push_back(std::stoi(name));
    }
    return found;
}

// Asks every 20 ms, so 3 seconds are 150 tries, and once more after the last sleep. The limit
// counts sleeps alone: a slow ready() makes the wait longer. With 0 seconds it asks once.
bool waitFor(const std::function<bool()>& ready, double seconds) {
    for (int i = 0; i < seconds * 50; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

// Finds half-made files below out. The mark is looked for in the whole path, so what lies inside a
// folder so named counts as well. A folder that does not exist yet gives an empty list, which lets
// a test poll before the tool has made it.
std::vector<std::string> partsIn(const std::string& out) {
    std::vector<std::string> parts;
    if (fs::exists(out))
        for (const auto& e : fs::recursive_directory_iterator(out))
            if (e.path().string().find(".part") != std::string::npos)
                parts.push_back(e.path().string());
    return parts;
}

// curl prints 000 when it gets no answer, which reads as 0; a missing curl gives 0 too. Either way
// a comparison with 200 fails.
int httpStatus(const std::string& url) {
    FILE* pipe = ::popen(("curl -s -o /dev/null -w '%{http_code}' '" + url + "'").c_str(), "r");
    int code = 0;
    if (pipe) {
        if (std::fscanf(pipe, "%d", &code) != 1)
            code = 0;
        ::pclose(pipe);
    }
    return code;
}

TEST(QvCourseTest, PublishedFilesFollowTheUmaskSoAWebServerOfAnotherUserServesThem) {
    ASSERT_TRUE(folder().made);
    TempDir work;
    ::chmod(work.path().c_str(), 0755); // the web server's user walks down to the course
    const std::string src = work.file("src");
    fs::create_directories(src);
    fs::copy_file(folder().basics + "/01 Intro talk.mp4", src + "/01 Talk.mp4");
    std::ofstream(src + "/01 Talk.zh.srt") << "1\n00:00:01,000 --> 00:00:02,000\n你好\n\n";
    // The file beside the lesson sets its id and asks for HLS, so the paths listed below are known
    // beforehand and --hls is not on the command line.
    std::ofstream(src + "/01 Talk.json") << R"({"id": "talk", "hls": true})";
    const std::string out = work.file("out");
    // A child process inherits the umask, so it is set around the run alone. The status is kept
    // and checked after the old mask is back, as a failed ASSERT would leave the test with the
    // mask still changed.
    const mode_t before = ::umask(022);
    std::string printed;
    const int status = qvCourse({"make", src, out, "--renditions", "360"}, printed, work.path());
    ::umask(before);
    ASSERT_EQ(status, 0) << printed;
    const std::vector<std::string> published = {"catalogue.json",          ".qv-course.json",
                                                "subs/talk.zh.vtt",        "hls/talk/master.m3u8",
                                                "hls/talk/360/index.m3u8", "thumbs/talk.png"};
    for (const auto& file : published) {
        struct stat st {};
        ASSERT_EQ(::stat((out + "/" + file).c_str(), &st), 0) << file;
        // New files ask for 0666, and 0666 without 022 is 0644. A file made privately, such as a
        // temporary one with 0600, and then renamed into place would fail here. The mask 0777
        // drops the file type from st_mode.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << file;
    }
    // The skip comes after the modes are checked, so that part is tested for ordinary users as
    // well.
    if (::getuid() != 0)
        GTEST_SKIP() << "serving as another user needs root to start nginx's master";
    auto nginx = testing_support::Nginx::start(out, "www-data");
    if (!nginx)
        GTEST_SKIP() << "nginx is not installed";
    for (const auto& file : published) {
        // The tool's own dot file is checked for its mode above but is not asked for over HTTP.
        if (file[0] != '.') {
            EXPECT_EQ(httpStatus(nginx->url("/" + file)), 200) << file;
        }
    }
}

TEST(QvCourseTest, TwoRunsOnOneFolderTakeTurnsAndTheCatalogueKeepsEveryLesson) {
    TempDir work;
    const std::string src = work.file("src");
    fs::create_directories(src);
    // Lessons that must be encoded keep the first run busy long enough for the second to meet it.
    ASSERT_TRUE(makeSlowLesson(src + "/01 One.mkv", 4));
    ASSERT_TRUE(makeSlowLesson(src + "/02 Two.mkv", 4));
    const std::string out = work.file("out");
    // Each run has its own log, because both are alive at once and their words are checked apart.
    // For the same reason they are started directly: qvCourse() would wait for the first to end.
    const std::string firstLog = work.file("first.out"), secondLog = work.file("second.out");
    const pid_t first =
        testing_support::spawnProgram({QV_COURSE_PATH, "make", src, out, "--jobs", "1"}, firstLog, kEnglish);
    // The first run holds the folder while it makes its lessons.
    ASSERT_TRUE(waitFor([&] { return !partsIn(out).empty(); }, 30)) << readWholeFile(firstLog);
    // A lock from flock belongs to the open file, not to the path, so a fresh descriptor competes
    // with the tool's. LOCK_NB makes it fail at once instead of waiting, and closing the
    // descriptor gives up a lock it might have got.
    const int probe = ::open(out.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0) << "the first run does not hold the folder";
    ::close(probe);
    const pid_t second =
        testing_support::spawnProgram({QV_COURSE_PATH, "make", src, out, "--jobs", "1"}, secondLog, kEnglish);
    int firstStatus = 0, secondStatus = 0;
    ::waitpid(first, &firstStatus, 0);
    ::waitpid(second, &secondStatus, 0);
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0) << readWholeFile(firstLog);
    EXPECT_EQ(WEXITSTATUS(secondStatus), 0) << readWholeFile(secondLog);
    EXPECT_NE(readWholeFile(secondLog).find("waiting: " + out + ": another qv-course run is making it"),
              std::string::npos)
        << readWholeFile(secondLog);
    auto catalogue = catalogueOf(out);
    ASSERT_TRUE(catalogue);
    // Both lessons must be there after the second run has written its catalogue over the first
    // one's.
    EXPECT_EQ(json_object_array_length(
                  at(json_object_array_get_idx(at(catalogue.get(), {"courses"}), 0), {"lessons"})),
              2u);
}

TEST(QvCourseTest, AStoppedRunEndsItsFfmpegAndTheNextRunGoesOn) {
    TempDir work;
    const std::string src = work.file("src");
    fs::create_directories(src);
    // Thirty seconds of picture, so that the encoding is still going on when the signal arrives.
    ASSERT_TRUE(makeSlowLesson(src + "/01 Long.mkv", 30));
    const std::string out = work.file("out");
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGKILL of a first run", SIGKILL}}) {
        SCOPED_TRACE(c.name);
        // Each case starts with no output folder, so the mark checked below must come from the
        // interrupted run itself.
        fs::remove_all(out);
        const std::string log = work.file(std::string("run-") + std::to_string(c.signal) + ".out");
        const pid_t run = testing_support::spawnProgram({QV_COURSE_PATH, "make", src, out}, log, kEnglish);
        // The signal waits until an ffmpeg is seen at work on this folder; sent earlier, there
        // would be no child to end.
        ASSERT_TRUE(waitFor([&] { return !processesNaming(out).empty(); }, 30)) << "ffmpeg never started";
        ::kill(run, c.signal);
        int status = 0;
        ::waitpid(run, &status, 0);
        // Even after SIGTERM, where the tool still reports and tidies up, it must end by the
        // signal and not with an exit status, so that its caller can see it was stopped.
        ASSERT_TRUE(WIFSIGNALED(status)) << readWholeFile(log);
        EXPECT_EQ(WTERMSIG(status), c.signal);
        // SIGKILL cannot be caught, so in that case the end of ffmpeg cannot depend on anything
        // the tool does when it is stopped.
        EXPECT_TRUE(waitFor([&] { return processesNaming(out).empty(); }, 3)) << "ffmpeg goes on encoding";
        // Present although no lesson was finished: the mark has to be written before the encoding,
        // or the next run would be refused its own folder.
        EXPECT_TRUE(fs::exists(out + "/.qv-course.json")) << "the folder is not marked as the tool's own";
        // Only a run that gets SIGTERM can say and clean up anything. What SIGKILL leaves behind
        // is checked after the next run.
        if (c.signal == SIGTERM) {
            EXPECT_NE(readWholeFile(log).find("stopped: 0 of 1 lessons made"), std::string::npos)
                << readWholeFile(log);
            EXPECT_TRUE(partsIn(out).empty());
        }
    }
    // After the kill: no --force needed, and what the killed run left half-made is gone.
    fs::remove(src + "/01 Long.mkv");
    // A short lesson replaces the long one to keep the last run quick. The output folder is not
    // removed here: it is the killed run's.
    ASSERT_TRUE(makeSlowLesson(src + "/01 Short.mkv", 1));
    std::string printed;
    EXPECT_EQ(qvCourse({"make", src, out}, printed, work.path()), 0) << printed;
    EXPECT_TRUE(partsIn(out).empty());
    auto catalogue = catalogueOf(out);
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(course::textOf(lessonAt(catalogue.get(), 0, 0), "title"), "Short");
}

TEST(QvCourseTest, AnMp4CutShortIsEncodedFromWhatCanBeReadNotCopied) {
    TempDir work;
    const std::string src = work.file("src");
    fs::create_directories(src);
    const std::string whole = work.file("whole.mp4");
    // With the index at the front, the cut file below keeps it and still opens; only the media it
    // points to is missing. An index at the end would be lost with the cut.
    ASSERT_EQ(
        ffmpeg(
            "-f lavfi -i testsrc2=size=320x240:rate=10:duration=2 -f lavfi -i sine=duration=2 -c:v libx264 "
            "-preset ultrafast -pix_fmt yuv420p -c:a aac -movflags +faststart '" +
            whole + "'"),
        0);
    std::string bytes = readWholeFile(whole);
    // The first third of the bytes, written in binary mode so that none is changed.
    std::ofstream(src + "/01 Cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
    std::string why;
    // The whole file is the control: it shows that the cut, and not the way the file was made, is
    // what fails the next check.
    EXPECT_TRUE(media::MediaProbe::readsToEnd(whole, why)) << why;
    EXPECT_FALSE(media::MediaProbe::readsToEnd(src + "/01 Cut.mp4", why));
    const std::string out = work.file("out");
    std::string printed;
    ASSERT_EQ(qvCourse({"make", src, out}, printed, work.path()), 0) << printed;
    EXPECT_EQ(printed.find(": copied"), std::string::npos) << printed;
    EXPECT_NE(printed.find("from what can be read"), std::string::npos) << printed;
    auto catalogue = catalogueOf(out);
    ASSERT_TRUE(catalogue);
    json_object* cut = lessonAt(catalogue.get(), 0, 0);
    const std::string made = out + "/" + course::textOf(cut, "file");
    EXPECT_TRUE(media::MediaProbe::readsToEnd(made, why)) << why;
    // The whole lesson lasts 2 seconds and the index kept in the cut file still says so. A smaller
    // value shows that the catalogue tells what was made, and the next line compares it with the
    // new file.
    EXPECT_LT(json_object_get_double(at(cut, {"duration"})), 1.9);
    EXPECT_NEAR(json_object_get_double(at(cut, {"duration"})), media::MediaProbe::probe(made).duration, 0.1);
}

TEST(QvCourseTest, CaptionFilesGetTheirLanguageFromTheirNameAndKeepThePlayersLimits) {
    ASSERT_TRUE(folder().made);
    TempDir work;
    const std::string src = work.file("src");
    fs::create_directories(src);
    // Four copies of one video, so the lessons differ in nothing but their captions.
    for (const char* stem : {"1 Plain", "2 Chinese", "3 Huge", "4 Long"})
        fs::copy_file(folder().basics + "/10 Dark start.mp4", src + "/" + stem + ".mp4");
    std::ofstream(src + "/1 Plain.srt") << "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n";
    std::ofstream(src + "/2 Chinese.zh.srt") << "1\n00:00:01,000 --> 00:00:02,000\n你好\n\n";
    {
        // The block closes the stream, so the file is complete on disk before the tool reads it.
        std::ofstream huge(src + "/3 Huge.en.srt");
        // Cues are added until the file has passed 11 MB (11534336 bytes), beyond the 10 MB limit
        // by size alone; no single cue is too long.
        for (int i = 0; huge.tellp() <= std::streamoff(11 << 20); ++i)
            huge << i + 1 << "\n00:00:01,000 --> 00:00:02,000\n" << std::string(200, 'x') << "\n\n";
    }
    {
        std::ofstream vtt(src + "/4 Long.en.vtt");
        // This one cue is too long, and with the kMaxCues short ones after it the file has exactly
        // one cue too many. Both limits are thus broken once each, as the message checked below
        // counts.
        vtt << "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n" << std::string(20000, 'y') << "\n\n";
        for (std::size_t i = 0; i < media::SubtitleReader::kMaxCues; ++i)
            vtt << "00:00:01.000 --> 00:00:02.000\nc\n\n";
    }
    const std::string out = work.file("out");
    std::string printed;
    ASSERT_EQ(qvCourse({"make", src, out}, printed, work.path()), 0) << printed;
    auto catalogue = catalogueOf(out);
    ASSERT_TRUE(catalogue);
    struct Case {
        int lesson;
        const char* language; // "" for none
        const char* label;
    };
    // Index 2, the huge file, is missing here because it gets no subtitles; it is checked on its
    // own after the loop.
    for (const Case& c :
         {Case{0, "", "字幕 Subtitles"}, Case{1, "zh", "中文 Chinese"}, Case{3, "en", "English"}}) {
        SCOPED_TRACE(c.lesson);
        json_object* lesson = lessonAt(catalogue.get(), 0, c.lesson);
        json_object* sub = json_object_array_get_idx(at(lesson, {"subtitles"}), 0);
        ASSERT_TRUE(sub);
        EXPECT_EQ(course::textOf(sub, "language"), c.language);
        EXPECT_EQ(course::textOf(sub, "label"), c.label);
        // With no language in the caption's name, "0" takes its place: subs/<id>.0.vtt beside
        // subs/<id>.zh.vtt.
        EXPECT_EQ(course::textOf(sub, "url"),
                  "subs/" + course::textOf(lesson, "id") + "." + (*c.language ? c.language : "0") + ".vtt");
    }
    EXPECT_EQ(at(lessonAt(catalogue.get(), 0, 2), {"subtitles"}), nullptr)
        << "an 11 MB file the player refuses";
    EXPECT_NE(printed.find("3 Huge.en.srt: larger than 10 MB, which the player refuses"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("trimmed: " + src +
                           "/4 Long.en.vtt: kept within the player's limits: 1 cues past 100000 "
                           "left out, 1 cue texts cut at 500 characters"),
              std::string::npos)
        << printed;
    // What the player reads of the published file is what the tool kept.
    const auto kept = media::SubtitleReader::read(readWholeFile(
        out + "/" +
        course::textOf(json_object_array_get_idx(at(lessonAt(catalogue.get(), 0, 3), {"subtitles"}), 0),
                       "url")));
    EXPECT_EQ(kept.cues.size(), media::SubtitleReader::kMaxCues);
    // The published file is already within the limits, so reading it again has nothing to leave
    // out or cut.
    EXPECT_EQ(kept.dropped + kept.cut, 0u);
    // The ellipsis counts as one of the characters kept: 499 times y and the ellipsis make 500,
    // though they are 502 bytes in UTF-8.
    EXPECT_EQ(kept.cues[0].text, std::string(media::SubtitleReader::kMaxCueCharacters - 1, 'y') + "\u2026");
}

} // namespace
