#include "SilenceSkipping.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "support/SilenceDetect.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;
using foundation::RunLoop;

namespace {

struct Lecture {
    std::string path;
    std::vector<std::pair<double, double>> gaps;
    double seconds = 0;
};

// Bursts and gaps drawn from a fixed seed, so every run measures the same lecture.
Lecture makeLecture(const std::string& dir, double seconds) {
    Lecture lecture;
    lecture.path = dir + "/silences.mp4";
    std::mt19937 random(7);
    std::uniform_real_distribution<double> gap(1, 3);
    std::string gate = "1";
    // Each gap follows a burst three times its length, and the lecture ends with a gap: a
    // quarter of it is quiet.
    double end = 0;
    for (double g = gap(random); end + 4 * g <= seconds; g = gap(random)) {
        const double t = end + 3 * g;
        lecture.gaps.push_back({t, t + g});
        gate += "*not(between(t\\," + std::to_string(t) + "\\," + std::to_string(t + g) + "))";
        end = t + g;
    }
    seconds = end;
    lecture.seconds = seconds;
    const std::string d = std::to_string(seconds);
    // The "voice": 220 Hz, its loudness moving at syllable pace.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=" + d +
                                " -f lavfi -i \"aevalsrc=0.4*(0.6+0.4*sin(2*PI*4*t))*sin(2*PI*220*t)*" +
                                gate + ":s=48000:d=" + d +
                                "\" -c:v libx264 -preset ultrafast -g 125 -pix_fmt yuv420p "
                                "-c:a aac -b:a 96k -shortest '" +
                                lecture.path + "'";
    if (std::system(command.c_str()) != 0)
        lecture.path.clear();
    return lecture;
}

// Plays to the end at 1x; answers the wall time. `switchAt`: off until the media reaches it
// (inside a gap), then on, timing the skip that follows.
double playToEnd(const std::string& path, bool skip, double* heeded = nullptr, double switchAt = -1) {
    auto engine = media::PlaybackEngine::create(path, media::PlaybackOptions::defaultOptions());
    bool ended = false;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        media::kPlaybackDidFinishNotification, foundation::Value(engine),
        [&](const foundation::Notification&) { ended = true; });
    engine->setShouldAutoplay(true);
    engine->prepareToPlay();
    RunLoop::main().runUntil([&] { return engine->isPreparedToPlay(); }, std::chrono::seconds(30));
    if (skip)
        engine->setSkipsSilence(true);
    const auto start = Clock::now();
    if (switchAt >= 0) {
        engine->setSkipsSilence(true);
        engine->setSkipsSilence(false); // judged from now on, skipping not yet
        RunLoop::main().runUntil([&] { return engine->currentPlaybackTime() >= switchAt; },
                                 std::chrono::seconds(600));
        const double before = engine->currentPlaybackTime();
        const auto on = Clock::now();
        engine->setSkipsSilence(true);
        RunLoop::main().runUntil([&] { return engine->currentPlaybackTime() > before + 0.3; },
                                 std::chrono::seconds(5));
        if (heeded)
            *heeded = std::chrono::duration<double>(Clock::now() - on).count();
    }
    RunLoop::main().runUntil([&] { return ended; }, std::chrono::seconds(600));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    engine->shutdown();
    return wall;
}

// Loud seconds of a file (or of the raw output: 48 kHz stereo 16-bit), by silencedetect.
double loudSeconds(const std::string& input, double total) {
    double quiet = 0;
    for (const auto& [from, to] : testing_support::silencedetect(input, -45, 0.5))
        quiet += (to < 0 ? total : to) - std::max(0.0, from);
    return total - quiet;
}

} // namespace

bool benchSilenceSkipping(const std::string& workDir, double seconds) {
    const std::string raw = workDir + "/engine-output.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
    const Lecture lecture = makeLecture(workDir, seconds);
    if (lecture.path.empty()) {
        std::fprintf(stderr, "bench-learner: cannot make the lecture (is ffmpeg installed?)\n");
        return false;
    }
    double silent = 0;
    for (const auto& [from, to] : lecture.gaps)
        silent += to - from;
    seconds = lecture.seconds;
    std::printf("lecture: %.1f s, %zu gaps of 1-3 s, %.1f %% silent\n", seconds, lecture.gaps.size(),
                100 * silent / seconds);

    const double plain = playToEnd(lecture.path, false);
    std::remove(raw.c_str());
    const double skipping = playToEnd(lecture.path, true);
    std::printf("%-46s ours %9.3f %-4s reference %9.3f %-4s ratio %.3f (goal <= 0.80: %s)\n",
                "(d) wall time at 1x, skipping silence", skipping, "s", plain, "s", skipping / plain,
                skipping / plain <= 0.80 ? "met" : "missed");
    // What was heard: the engine's output, its loud time against the source's.
    const double sourceLoud = loudSeconds("-i '" + lecture.path + "'", seconds);
    const double outputLoud = loudSeconds("-f s16le -ar 48000 -ac 2 -i '" + raw + "'", skipping);
    std::printf("%-46s ours %9.3f %-4s reference %9.3f %-4s ratio %.3f (goal >= 0.99: %s)\n",
                "(d) speech heard (silencedetect), skipping", outputLoud, "s", sourceLoud, "s",
                outputLoud / sourceLoud, outputLoud / sourceLoud >= 0.99 ? "met" : "missed");
    // How soon switching on inside a gap skips it: the longest gap, a little after its start.
    const auto longest =
        *std::max_element(lecture.gaps.begin(), lecture.gaps.end(), [](const auto& a, const auto& b) {
            return a.second - a.first < b.second - b.first;
        });
    double heeded = -1;
    playToEnd(lecture.path, false, &heeded, longest.first + 0.3);
    std::printf("%-46s ours %9.3f %-4s (goal <= 100 ms: %s; the jump lands as an exact seek does: "
                "bench-engine)\n",
                "(d) switched on inside a gap: skip asked after", heeded * 1000, "ms",
                heeded >= 0 && heeded <= 0.1 ? "met" : "missed");
    std::fflush(stdout);
    return true;
}
