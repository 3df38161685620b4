// bench-course: making a course of N lessons (10 by default; 720p, S seconds each, made by
// FFmpeg) with qv-course --hls --renditions 360,720, at --jobs 1 and at --jobs 2, against
// the same encodes by the ffmpeg program run one after another with the same settings
// (one run per lesson and rendition); and the share of qv-course's time that probing and
// thumbnails take (measured alone, in this process, on the same lessons).
//
//   bench-course [--lessons N] [--seconds S]

#include "bench/BenchTable.h"
#include "platform/media/MediaProbe.h"
#include "platform/media/PosterFrame.h"
#include "support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Seconds as a double, so the ratios keep their fractions; the steady clock does not jump when the
// system time is set.
double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Goes through the shell and blocks until the command ends, so a timing around it covers the whole
// child process. Any status but 0 gives false, including the shell's own when the program is not
// found.
bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

} // namespace

// Makes the lessons first, outside every timing, then times the ffmpeg reference, qv-course with
// one job, with two, and the side work, one after another so that none competes with another for
// the processor. Exit status 2 is a usage error and 1 a failed step; a missed goal still ends in
// 0.
int main(int argc, char** argv) {
    int lessons = 10, seconds = 20;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails this test and ends in the usage message.
        if (a == "--lessons" && i + 1 < argc)
            lessons = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench-course [--lessons N] [--seconds S]\n");
            return 2;
        }
    }
    media::MediaProbe::quietLibraries();
    testing_support::TempDir dir;
    // The folder and file names hold spaces, which is why the shell commands put their paths in
    // single quotes.
    const std::string src = dir.file("src/1 Section");
    fs::create_directories(src);
    std::vector<std::string> files;
    const char* pictures[] = {"testsrc2", "smptehdbars", "mandelbrot", "rgbtestsrc", "testsrc"};
    for (int i = 0; i < lessons; ++i) {
        const std::string file = src + "/" + std::to_string(i + 1) + " Lesson.mp4";
        // The picture source has no end of its own, so -t before its -i limits it, while the tone
        // takes a duration. Pictures repeat after five lessons but the tone keeps rising: lesson 6
        // (i = 5) has testsrc2 again, at 500 Hz.
        const std::string make = "ffmpeg -v error -y -f lavfi -t " + std::to_string(seconds) + " -i " +
                                 std::string(pictures[i % 5]) + "=size=1280x720:rate=25" +
                                 " -f lavfi -i sine=frequency=" + std::to_string(300 + 40 * i) +
                                 ":duration=" + std::to_string(seconds) +
                                 " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
                                 "-movflags +faststart '" +
                                 file + "'";
        if (!run(make)) {
            std::fprintf(stderr, "bench-course: FFmpeg could not make the lessons\n");
            return 1;
        }
        files.push_back(file);
    }
    auto ours = [&](int jobs) {
        // A folder for each job count (out1, out2), so the second run does not start on the first
        // one's output.
        const std::string out = dir.file("out" + std::to_string(jobs));
        const auto start = Clock::now();
        if (!run(std::string(QV_COURSE_PATH) + " make '" + dir.file("src") + "' '" + out +
                 "' --hls --renditions 360,720 --quiet --jobs " + std::to_string(jobs))) {
            std::fprintf(stderr, "bench-course: qv-course failed\n");
            std::exit(1);
        }
        return since(start);
    };
    // The reference: the same settings, one ffmpeg run per lesson and rendition, in turn.
    const auto start = Clock::now();
    for (std::size_t i = 0; i < files.size(); ++i)
        for (int height : {360, 720}) {
            const std::string out = dir.file("ref/" + std::to_string(i) + "/" + std::to_string(height));
            fs::create_directories(out);
            // The width -2 keeps the shape and stays even, as yuv420p needs: 360 gives 640x360.
            // Key frames are forced at 0, 4, 8 s and so on, because HLS can cut only at a key
            // frame; 20 s thus makes five segments of 4 s.
            if (!run("ffmpeg -v error -y -i '" + files[i] + "' -vf scale=-2:" + std::to_string(height) +
                     " -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -force_key_frames "
                     "'expr:gte(t,n_forced*4)' -c:a aac -b:a 128k -f hls -hls_time 4 -hls_playlist_type vod "
                     "-hls_segment_filename '" +
                     out + "/seg%03d.ts' '" + out + "/index.m3u8'")) {
                std::fprintf(stderr, "bench-course: ffmpeg failed\n");
                return 1;
            }
        }
    const double reference = since(start);
    const double one = ours(1);
    const double two = ours(2);
    // Probing and thumbnails alone, as qv-course does them for each lesson.
    const auto side = Clock::now();
    for (const auto& f : files) {
        std::string error;
        // Only the time counts here, so the probe's result is dropped and each thumbnail goes to
        // the same path.
        media::MediaProbe::probe(f);
        media::PosterFrame::write(f, dir.file("thumb.png"), 320, 180, error);
    }
    const double sideWork = since(side);
    std::printf(
        "course of %d lessons (%d s of 720p each), HLS 360+720: qv-course --jobs 1 %.1f s, ffmpeg one run "
        "per rendition in turn %.1f s, ratio %.2f (goal <= 1.0)\n",
        lessons, seconds, one, reference, one / reference);
    std::printf(
        "  qv-course --jobs 2 %.1f s, ratio %.2f against --jobs 1 (goal < 1.0), %.2f against ffmpeg\n", two,
        two / one, two / reference);
    std::printf("  probing and thumbnails %.2f s, %.1f %% of --jobs 1 (goal <= 5 %%)\n", sideWork,
                100 * sideWork / one);
    bench::tableRow("qv-course --jobs 1 vs ffmpeg per rendition", bench::figure(one, "s", 1),
                    bench::figure(reference, "s (ffmpeg)", 1), one / reference, "goal <= 1.0");
    // The verdict is read from the goal's text; with "<" a ratio of exactly 1.0 is missed.
    bench::tableRow("qv-course --jobs 2 vs --jobs 1", bench::figure(two, "s", 1),
                    bench::figure(one, "s (--jobs 1)", 1), two / one, "goal < 1.0");
    // The share is not passed as a ratio, and a NAN ratio would give "-", so the verdict is handed
    // over ready made.
    bench::tableRow("probing and thumbnails, share of --jobs 1", bench::figure(100 * sideWork / one, "%", 1),
                    "-", NAN, "<= 5 %", bench::verdict(100 * sideWork / one <= 5));
    return 0;
}
