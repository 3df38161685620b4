// bench-learner: what the learners' features cost, on media it makes, in one run.
//  (a) A/V drift at 2x: over MINUTES of media (10 by default: five minutes of playing), how
//      far each picture shown is from the sound's time (mean and largest), versus the same
//      file at 1x for the same five minutes of playing;
//  (b) recording what was watched: CPU of 20 s of 1x playback with a watched-stretch
//      recorder looking twice a second (and writing the settings every 5 s of playing), as
//      the players run it, versus the same playback without it (three runs each, in turn,
//      medians); and the time spent in the recorder per second of playback.
//  (c) searching a lesson's transcript in the course application: 1,500 cues, queries
//      typed in turn, each from the script's call to the list restyled (see
//      TranscriptSearch.h), against the same search in C++.
//  (e) listening without the picture: CPU of 20 s of a 720p lesson at 1x with its pictures
//      off, against the same sound as a file without pictures, and against the lesson
//      with its pictures (medians of three runs each); alone with --listening;
//  (d) skipping silence (see SilenceSkipping.h), alone with --silence (it takes SDL's
//      disk audio driver to hear what the engine played);
// Each line prints our figure, the reference figure and the ratio.
//
//   bench-learner [--minutes N] [--transcript] [--silence [SECONDS]] [--listening]
//   ((c), (d) or (e) alone)

#include "SilenceSkipping.h"
#include "TranscriptSearch.h"
#include "bench/BenchTable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Timer.h"
#include "platform/media/PlaybackEngine.h"
#include "player/WatchRecorder.h"
#include "support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using foundation::RunLoop;

namespace {

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

void line(const char* what, double ours, double reference, const char* unit, double ratio,
          const std::string& goal) {
    std::printf("%-46s ours %9.3f %-4s reference %9.3f %-4s ratio %.3f (%s)\n", what, ours, unit, reference,
                unit, ratio, goal.c_str());
    std::fflush(stdout);
    bench::tableRow(what, bench::figure(ours, unit, 3), bench::figure(reference, unit, 3), ratio, goal);
}

// A lecture's shape: a small moving picture at 25 fps and a voice-like tone.
std::string makeFile(const std::string& path, double seconds) {
    const std::string d = std::to_string(seconds);
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=" + d +
                             " -f lavfi -i sine=frequency=220:beep_factor=4:duration=" + d +
                             " -c:v libx264 -preset ultrafast -g 125 -pix_fmt yuv420p -c:a aac -b:a 64k"
                             " -movflags +faststart '" +
                             path + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench-learner: cannot make the test file (is ffmpeg installed?)\n");
        std::exit(1);
    }
    return path;
}

struct Played {
    media::AvSync sync;
    double cpu = 0;
    double recorderSeconds = 0;
    double mediaSeconds = 0;
};

// Plays `path` at `rate` for `seconds` of wall time (or to its end), with a recorder
// looking twice a second when `record`.
Played play(const std::string& path, float rate, double seconds, bool record, bool picturesOff = false) {
    auto engine = media::PlaybackEngine::create(path, media::PlaybackOptions::defaultOptions());
    engine->setShouldAutoplay(true);
    bool ended = false, prepared = false;
    auto& center = foundation::NotificationCenter::defaultCenter();
    auto endToken = center.addObserver(media::kPlaybackDidFinishNotification, foundation::Value(engine),
                                       [&](const foundation::Notification&) { ended = true; });
    auto readyToken =
        center.addObserver(media::kPlaybackIsPreparedToPlayDidChangeNotification, foundation::Value(engine),
                           [&](const foundation::Notification&) { prepared = true; });
    engine->prepareToPlay();
    RunLoop::main().runUntil([&] { return prepared; }, std::chrono::seconds(30));
    engine->setPlaybackRate(rate);
    if (picturesOff)
        engine->setPicturesOn(false);
    Played out;
    WatchRecorder recorder(record ? "bench-lesson" : "");
    std::shared_ptr<foundation::Timer> look;
    if (record)
        look = foundation::Timer::scheduledTimer(foundation::seconds(0.5), true, [&](foundation::Timer&) {
            const auto start = Clock::now();
            recorder.observe(engine->currentPlaybackTime(), engine->isPlaying(), engine->seekCount(),
                             engine->duration());
            out.recorderSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        });
    const double cpuBefore = cpuSeconds();
    RunLoop::main().runUntil([&] { return ended; }, foundation::seconds(seconds));
    out.cpu = cpuSeconds() - cpuBefore;
    out.mediaSeconds = engine->currentPlaybackTime();
    out.sync = engine->avSync();
    if (look)
        look->invalidate();
    center.removeObserver(endToken);
    center.removeObserver(readyToken);
    engine->shutdown();
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// (e) Listening without the picture, against the sound alone and against the picture on.
void listening(testing_support::TempDir& dir) {
    const std::string lesson = dir.file("lesson-720p.mp4");
    const std::string make =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=30 -f lavfi -i "
        "sine=frequency=220:beep_factor=4:duration=30 -c:v libx264 -preset ultrafast -g 150 "
        "-pix_fmt yuv420p -c:a aac -b:a 96k -movflags +faststart '" +
        lesson +
        "' && ffmpeg -v error "
        "-y -i '" +
        lesson + "' -vn -c:a copy '" + dir.file("lesson-sound.m4a") + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench-learner: cannot make the 720p lesson\n");
        return;
    }
    std::vector<double> off, sound, on;
    for (int round = 0; round < 3; ++round) {
        off.push_back(play(lesson, 1.0f, 20, false, true).cpu);
        sound.push_back(play(dir.file("lesson-sound.m4a"), 1.0f, 20, false).cpu);
        on.push_back(play(lesson, 1.0f, 20, false).cpu);
    }
    line("(e) CPU for 20 s of 720p, pictures off", median(off), median(sound), "s",
         median(off) / median(sound),
         std::string("reference: the sound alone; goal <= 1.2: ") +
             (median(off) <= 1.2 * median(sound) ? "met" : "missed"));
    line("(e) CPU for 20 s of 720p, pictures off vs on", median(off), median(on), "s",
         median(off) / median(on), "reference: the pictures on");
}

int main(int argc, char** argv) {
    double minutes = 10;
    bool transcriptOnly = false;
    bool listeningOnly = false;
    double silenceSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--minutes" && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (a == "--listening") {
            listeningOnly = true;
        } else if (a == "--transcript") {
            transcriptOnly = true;
        } else if (a == "--silence") {
            silenceSeconds = i + 1 < argc && std::atof(argv[i + 1]) >= 20 ? std::atof(argv[++i]) : 60;
        } else {
            std::fprintf(
                stderr,
                "usage: bench-learner [--minutes N] [--transcript] [--silence [SECONDS]] [--listening]\n");
            return 2;
        }
    }
    if (!(minutes >= 0.5 && minutes <= 120)) {
        std::fprintf(stderr, "bench-learner: --minutes from 0.5 to 120\n");
        return 2;
    }
    media::PlaybackEngine::setLogLevel(8);
    testing_support::TempDir dir;
    foundation::Paths::setHome(dir.path()); // the recorder's settings
    if (silenceSeconds > 0)
        return benchSilenceSkipping(dir.path(), silenceSeconds) ? 0 : 1;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (transcriptOnly)
        return benchTranscriptSearch(QV_APP_DIR) ? 0 : 1;
    if (listeningOnly) {
        listening(dir);
        return 0;
    }
    const double mediaSeconds = minutes * 60;
    const std::string file = makeFile(dir.file("lecture.mp4"), mediaSeconds);
    std::printf("file: %.1f minutes of 320x180 25 fps H.264 + AAC\n", minutes);

    // (a) A/V drift at 2x against 1x, for the same time of playing.
    {
        const Played fast = play(file, 2.0f, mediaSeconds / 2 + 5, false);
        const Played normal = play(file, 1.0f, mediaSeconds / 2, false);
        std::printf("    2x: %ld pictures over %.0f s of media; 1x: %ld over %.0f s\n", fast.sync.pictures,
                    fast.mediaSeconds, normal.sync.pictures, normal.mediaSeconds);
        line("(a) A/V distance at 2x, mean", fast.sync.meanAbs * 1000, normal.sync.meanAbs * 1000, "ms",
             fast.sync.meanAbs / std::max(1e-6, normal.sync.meanAbs), "reference: 1x");
        line("(a) A/V distance at 2x, largest", fast.sync.maxAbs * 1000, normal.sync.maxAbs * 1000, "ms",
             fast.sync.maxAbs / std::max(1e-6, normal.sync.maxAbs),
             std::string("goal <= 40 ms: ") + (fast.sync.maxAbs <= 0.040 ? "met" : "missed"));
    }

    // (b) The recorder's cost, three runs each in turn.
    {
        std::vector<double> with, without, inRecorder;
        for (int round = 0; round < 3; ++round) {
            const Played recorded = play(file, 1.0f, 20, true);
            const Played plain = play(file, 1.0f, 20, false);
            with.push_back(recorded.cpu);
            without.push_back(plain.cpu);
            inRecorder.push_back(recorded.recorderSeconds / std::max(1.0, recorded.mediaSeconds));
        }
        const double ours = median(with), ref = median(without);
        line("(b) CPU for 20 s at 1x, recording watched", ours, ref, "s", ours / ref,
             std::string("goal <= 1.02: ") + (ours / ref <= 1.02 ? "met" : "missed"));
        const double perSecond = median(inRecorder);
        line("(b) time in the recorder per s of playback", perSecond * 1e6, ref / 20 * 1e6, "us",
             perSecond / (ref / 20), "reference: CPU per s of playback");
    }

    listening(dir);

    // (c) The transcript's search.
    return benchTranscriptSearch(QV_APP_DIR) ? 0 : 1;
}
