// bench-engine: the playback engine against FFmpeg itself, on one file, in one run.
//  (a) decode throughput of the engine's pipeline with the clock released, versus a plain
//      in-process FFmpeg decode of the same video stream (frames per second);
//  (b) CPU seconds and peak memory of 10 s of 1x headless playback (qvplay), versus
//      `ffmpeg -re` decoding the same 10 s in real time to null outputs (three runs each,
//      medians);
//  (c) time to the first picture after prepareToPlay, versus FFmpeg's open, probe and
//      first decoded frame;
//  (d) latency of an exact seek to a time between key frames, versus FFmpeg seeking to
//      the key frame and decoding up to the time;
//  (e) CPU of 10 s at 1x through the full-screen player with its controls shown and a
//      wandering watermark (qvplay), versus the engine alone of (b);
//  (f) the same 10 s as (b) in an 854x480 window, versus (b) headless (three runs each, medians): CPU, peak
//  memory,
//      and the pictures the window showed against those due; then 1080p in a 1280x720
//      window. Without a display it starts a screenless X server (Xvfb) for the window.
//  (g) pictures shown against those due over 60 s in a window beside two busy processes of
//      normal priority, versus the same alone: 720p30 in an 854x480 window, and 1080p30 in a
//      1920x1080 window (the whole screen).
// Each line prints our figure, the reference figure and the ratio.
//
//   bench-engine [--load-seconds N] [FILE]
//                           (default: a 720p30 H.264 + AAC file it makes with ffmpeg; (g)
//                           plays N seconds, 60 unless told)

#include "bench/BenchTable.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/PlaybackEngine.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/VirtualDisplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

using Clock = std::chrono::steady_clock;
using foundation::RunLoop;

namespace {

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Decoder {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    int index = -1;
    explicit Decoder(const std::string& path) {
        if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(fmt, nullptr) < 0)
            return;
        index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0)
            return;
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar);
        dec->pkt_timebase = fmt->streams[index]->time_base;
        av_opt_set(dec, "threads", "auto", 0);
        avcodec_open2(dec, codec, nullptr);
    }
    ~Decoder() {
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }
    // Decodes until `stop` says so (or the end); answers the frames decoded.
    template <class F> long run(F stop) {
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        long frames = 0;
        bool done = false;
        while (!done && av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) {
                while (avcodec_receive_frame(dec, frame) >= 0) {
                    ++frames;
                    double pts = frame->best_effort_timestamp * av_q2d(fmt->streams[index]->time_base);
                    av_frame_unref(frame);
                    if (stop(pts)) {
                        done = true;
                        break;
                    }
                }
            }
            av_packet_unref(pkt);
        }
        if (!done) {
            avcodec_send_packet(dec, nullptr);
            while (avcodec_receive_frame(dec, frame) >= 0) {
                ++frames;
                av_frame_unref(frame);
            }
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        return frames;
    }
};

struct Usage {
    double cpu = 0;
    long peakKiB = 0;
};

// Runs a program to its end; its CPU time from wait4, its peak memory from its own VmHWM
// (the rusage peak of a spawned child includes the spawning process before exec).
Usage runChild(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    Usage u;
    pid_t pid = testing_support::spawnProgram(args, output);
    if (pid < 0)
        return u;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    int st = 0;
    rusage ru{};
    for (;;) {
        if (FILE* f = std::fopen(status.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f)) {
                long kib = 0;
                if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                    u.peakKiB = std::max(u.peakKiB, kib);
            }
            std::fclose(f);
        }
        if (wait4(pid, &st, WNOHANG, &ru) == pid)
            break;
        usleep(20000);
    }
    u.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    return u;
}

// The median CPU time and the median peak memory of a few runs.
Usage medianUsage(std::vector<Usage> runs) {
    Usage u;
    if (runs.empty())
        return u;
    std::sort(runs.begin(), runs.end(), [](const Usage& a, const Usage& b) { return a.cpu < b.cpu; });
    u.cpu = runs[runs.size() / 2].cpu;
    std::sort(runs.begin(), runs.end(), [](const Usage& a, const Usage& b) { return a.peakKiB < b.peakKiB; });
    u.peakKiB = runs[runs.size() / 2].peakKiB;
    return u;
}

void line(const char* what, double ours, double reference, const char* unit, double ratio, const char* goal) {
    std::printf("%-44s ours %9.3f %-5s reference %9.3f %-5s ratio %.2f (%s)\n", what, ours, unit, reference,
                unit, ratio, goal);
    std::fflush(stdout);
    bench::tableRow(what, bench::figure(ours, unit, 3), bench::figure(reference, unit, 3), ratio, goal);
}

std::string makeFile(const std::string& path, const char* size, int seconds = 12) {
    const std::string duration = std::to_string(seconds);
    std::string make =
        std::string("ffmpeg -v error -y -f lavfi -i testsrc2=size=") + size +
        ":rate=30:duration=" + duration + " -f lavfi -i sine=frequency=440:duration=" + duration +
        " -c:v libx264 -preset veryfast -g 60 -pix_fmt yuv420p -c:a aac -movflags +faststart '" + path + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "bench-engine: cannot make the test file (is ffmpeg installed?)\n");
        std::exit(1);
    }
    return path;
}

double frameRate(const std::string& path) {
    Decoder d(path);
    if (d.index < 0)
        return 0;
    AVRational r = d.fmt->streams[d.index]->avg_frame_rate;
    return r.den ? av_q2d(r) : 0;
}

// What a window run of qvplay showed, from its last line: whether the window opened, what
// drew it, the pictures it put on screen and the playback time it reached.
struct WindowReport {
    bool opened = false;
    std::string renderer;
    long pictures = 0;
    double at = 0;
};

WindowReport readWindowReport(const std::string& path) {
    WindowReport r;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) {
            char name[64] = {};
            long frames = 0, shown = 0, pictures = 0;
            double at = 0;
            if (std::sscanf(buf, "window renderer=%63s frames=%ld pictures=%ld shown=%ld at=%lf", name,
                            &frames, &pictures, &shown, &at) == 5)
                r = {true, name, pictures, at};
        }
        std::fclose(f);
    }
    return r;
}

// (f) for one file and window size: 10 s headless and in a window, the same as (b), three
// times each in turn (a 2-core machine's figures wander by a sixth from run to run): the
// medians of CPU and memory, and the fewest pictures shown.
void windowAgainstHeadless(const std::string& file, const std::string& size, const char* label) {
    constexpr int kRounds = 3;
    std::vector<Usage> headlessRuns, windowRuns;
    std::string renderer;
    double worstShown = 2;
    long worstPictures = 0;
    double worstDue = 0;
    for (int round = 0; round < kRounds; ++round) {
        testing_support::TempDir dir;
        const std::string report = dir.file("window.txt");
        Usage headless =
            runChild({QVPLAY_PATH, "--headless", "--bare", "--seconds", "10", "--size", size, file});
        Usage window = runChild({QVPLAY_PATH, "--bare", "--seconds", "10", "--size", size, file}, report);
        // qvplay's last line says what the window showed.
        const WindowReport shown = readWindowReport(report);
        if (!shown.opened) {
            std::printf("(f) %s: the window did not open (see qvplay's output)\n", label);
            return;
        }
        renderer = shown.renderer;
        const long pictures = shown.pictures;
        const double at = shown.at;
        headlessRuns.push_back(headless);
        windowRuns.push_back(window);
        // Pictures due: one per frame interval of the time played, the first at zero.
        const double due = std::floor(at * frameRate(file)) + 1;
        if (pictures / due < worstShown) {
            worstShown = pictures / due;
            worstPictures = pictures;
            worstDue = due;
        }
    }
    std::printf("(f) %s window (drawn by: %s), medians of %d runs each\n", label, renderer.c_str(), kRounds);
    char what[96];
    std::snprintf(what, sizeof what, "(f) CPU, %s window vs headless", label);
    const Usage headless = medianUsage(headlessRuns), window = medianUsage(windowRuns);
    const double cpuWindow = window.cpu, cpuHeadless = headless.cpu;
    line(what, cpuWindow, cpuHeadless, "s", cpuWindow / cpuHeadless, "goal <= 1.2");
    const double kibWindow = window.peakKiB, kibHeadless = headless.peakKiB;
    const double extraMiB = (kibWindow - kibHeadless) / 1024.0;
    std::snprintf(what, sizeof what, "(f) peak memory, %s window vs headless", label);
    std::printf("%-44s ours %9.3f %-5s reference %9.3f %-5s extra %.1f MiB (goal <= 30 MiB: %s)\n", what,
                kibWindow / 1024.0, "MiB", kibHeadless / 1024.0, "MiB", extraMiB,
                extraMiB <= 30 ? "met" : "missed");
    bench::tableRow(what, bench::figure(kibWindow / 1024.0, "MiB", 1),
                    bench::figure(kibHeadless / 1024.0, "MiB", 1), NAN, "extra <= 30 MiB",
                    bench::verdict(extraMiB <= 30));
    std::snprintf(what, sizeof what, "(f) pictures shown / due, %s window", label);
    line(what, double(worstPictures), worstDue, "", worstShown, "goal >= 0.995");
}

// A process that spins at normal priority until killed: the competing load of (g).
struct BusyProcess {
    pid_t pid = fork();
    BusyProcess() {
        if (pid == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
    }
    ~BusyProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyProcess(const BusyProcess&) = delete;
    BusyProcess& operator=(const BusyProcess&) = delete;
};

// One window run of `seconds`: the share of due pictures it showed (0 when it did not open).
double shownShare(const std::string& file, const std::string& size, int seconds, long* shownOut,
                  double* dueOut) {
    testing_support::TempDir dir;
    const std::string report = dir.file("window.txt");
    runChild({QVPLAY_PATH, "--bare", "--seconds", std::to_string(seconds), "--size", size, file}, report);
    const WindowReport shown = readWindowReport(report);
    if (!shown.opened)
        return 0;
    const long pictures = shown.pictures;
    const double at = shown.at;
    const double due = std::floor(at * frameRate(file)) + 1;
    *shownOut = pictures;
    *dueOut = due;
    return pictures / due;
}

// (g) for one file and window size: alone, then beside two busy processes.
void windowUnderLoad(const std::string& file, const std::string& size, int seconds, const char* label) {
    long aloneShown = 0, loadedShown = 0;
    double aloneDue = 0, loadedDue = 0;
    const double alone = shownShare(file, size, seconds, &aloneShown, &aloneDue);
    double loaded = 0;
    {
        BusyProcess first, second;
        loaded = shownShare(file, size, seconds, &loadedShown, &loadedDue);
    }
    if (alone == 0 || loaded == 0) {
        std::printf("(g) %s: the window did not open (see qvplay's output)\n", label);
        return;
    }
    std::printf("(g) %s, %d s: alone %ld of %.0f due shown, beside two busy processes %ld of %.0f\n", label,
                seconds, aloneShown, aloneDue, loadedShown, loadedDue);
    char what[96];
    std::snprintf(what, sizeof what, "(g) shown / due under load vs alone, %s", label);
    std::printf("%-44s ours %9.3f %-5s reference %9.3f %-5s ratio %.2f (goal >= 0.99 shown: %s)\n", what,
                loaded, "", alone, "", loaded / alone, loaded >= 0.99 ? "met" : "missed");
    std::fflush(stdout);
    bench::tableRow(what, bench::figure(loaded, "", 3), bench::figure(alone, "", 3), loaded / alone,
                    "shown >= 0.99", bench::verdict(loaded >= 0.99));
}

std::shared_ptr<media::PlaybackEngine> openEngine(const std::string& path, bool accurate, bool autoplay) {
    media::PlaybackOptions options = media::PlaybackOptions::defaultOptions();
    if (accurate)
        options.setPlayerOptionIntValue(1, "enable-accurate-seek");
    auto engine = media::PlaybackEngine::create(path, options);
    engine->setShouldAutoplay(autoplay);
    return engine;
}

} // namespace

int main(int argc, char** argv) {
    media::PlaybackEngine::setLogLevel(8);
    av_log_set_level(AV_LOG_QUIET);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    testing_support::TempDir dir;
    int loadSeconds = 60;
    std::string given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--load-seconds" && i + 1 < argc)
            loadSeconds = std::max(1, std::atoi(argv[++i]));
        else
            given = a;
    }
    const std::string file = !given.empty() ? given : makeFile(dir.file("bench720p.mp4"), "1280x720");
    std::printf("file: %s\n", file.c_str());

    // (a) Decode throughput, clock released.
    {
        auto start = Clock::now();
        long refFrames = Decoder(file).run([](double) { return false; });
        double refRate = refFrames / since(start);

        auto engine = openEngine(file, false, true);
        engine->setDecodeOnlyForBenchmark(true);
        bool ended = false;
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            media::kPlaybackDidFinishNotification, foundation::Value(engine),
            [&](const foundation::Notification&) { ended = true; });
        start = Clock::now();
        engine->prepareToPlay();
        RunLoop::main().runUntil([&] { return ended; }, std::chrono::seconds(120));
        double ourRate = engine->framesDecoded() / since(start);
        foundation::NotificationCenter::defaultCenter().removeObserver(token);
        engine->shutdown();
        line("(a) decode throughput, clock released", ourRate, refRate, "fps", ourRate / refRate,
             "goal >= 0.95");
    }

    // (b) 10 s of 1x playback, and (e) the same through the full-screen player.
    {
        testing_support::TempDir home; // the player keeps its resume positions there
        // Three runs each in turn, medians: single runs here wander by a sixth.
        std::vector<Usage> oursRuns, refRuns;
        for (int round = 0; round < 3; ++round) {
            oursRuns.push_back(runChild({QVPLAY_PATH, "--headless", "--bare", "--seconds", "10", file}));
            refRuns.push_back(
                runChild({"ffmpeg", "-v", "quiet", "-re", "-t", "10", "-i", file, "-f", "null", "-"}));
        }
        const Usage ours = medianUsage(oursRuns), ref = medianUsage(refRuns);
        line("(b) CPU for 10 s at 1x", ours.cpu, ref.cpu, "s", ours.cpu / ref.cpu, "goal <= 0.8");
        line("(b) peak memory for 10 s at 1x", ours.peakKiB / 1024.0, ref.peakKiB / 1024.0, "MiB",
             static_cast<double>(ours.peakKiB) / ref.peakKiB, "goal <= 1.0");
        Usage player = runChild({QVPLAY_PATH, "--headless", "--seconds", "10", "--show-controls", "--home",
                                 home.path(), "--water-type", "2", "--water-mark", "学员 13800000000", file});
        line("(e) CPU, full-screen player vs engine (b)", player.cpu, ours.cpu, "s", player.cpu / ours.cpu,
             "goal <= 1.15");
    }

    // (c) Time to the first picture.
    {
        double best = 1e9, bestRef = 1e9;
        for (int round = 0; round < 3; ++round) {
            auto start = Clock::now();
            {
                Decoder d(file);
                d.run([](double) { return true; });
            }
            bestRef = std::min(bestRef, since(start));
            auto engine = openEngine(file, false, true);
            start = Clock::now();
            engine->prepareToPlay();
            RunLoop::main().runUntil([&] { return engine->view()->slot()->hasPicture(); },
                                     std::chrono::seconds(10));
            best = std::min(best, since(start));
            engine->shutdown();
        }
        line("(c) first picture after prepareToPlay", best * 1000, bestRef * 1000, "ms", best / bestRef,
             best <= 0.1 ? "goal <= 100 ms: met" : "goal <= 100 ms: missed");
    }

    // (d) Exact seek between key frames (key frames every 2 s; 5.5 s is 1.5 s past one).
    // (The default file has a key frame every 60 frames: 2 s at 30 fps.)
    {
        const double target = 5.5;
        auto start = Clock::now();
        {
            Decoder d(file);
            auto t0 = Clock::now();
            avformat_seek_file(d.fmt, -1, INT64_MIN, static_cast<int64_t>(target * AV_TIME_BASE),
                               static_cast<int64_t>(target * AV_TIME_BASE), 0);
            avcodec_flush_buffers(d.dec);
            d.run([&](double pts) { return pts >= target - 0.001; });
            start = t0;
        }
        double ref = since(start);
        auto engine = openEngine(file, true, false);
        engine->prepareToPlay();
        RunLoop::main().runUntil(
            [&] { return engine->isPreparedToPlay() && engine->view()->slot()->hasPicture(); },
            std::chrono::seconds(10));
        bool done = false;
        auto token = foundation::NotificationCenter::defaultCenter().addObserver(
            media::kPlaybackStateDidChangeNotification, foundation::Value(engine),
            [&](const foundation::Notification&) {
                if (engine->playbackState() == media::PlaybackStatePaused)
                    done = true;
            });
        start = Clock::now();
        engine->setCurrentPlaybackTime(target);
        RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(10));
        double ours = since(start);
        foundation::NotificationCenter::defaultCenter().removeObserver(token);
        engine->shutdown();
        line("(d) exact seek to 5.5 s (key frame at 4 s)", ours * 1000, ref * 1000, "ms", ours / ref,
             "goal <= 1.0");
    }

    // (f) In a window.
    {
        std::unique_ptr<testing_support::VirtualDisplay> display;
        if (!std::getenv("DISPLAY")) {
            display = std::make_unique<testing_support::VirtualDisplay>(1920, 1080);
            if (display->ok())
                setenv("DISPLAY", display->name().c_str(), 1);
        }
        if (!std::getenv("DISPLAY")) {
            std::printf("(f) skipped: no display, and no Xvfb to make one\n");
        } else {
            unsetenv("SDL_VIDEODRIVER");
            windowAgainstHeadless(file, "854x480", "854x480");
            const std::string file1080 = makeFile(dir.file("bench1080p.mp4"), "1920x1080");
            windowAgainstHeadless(file1080, "1280x720", "1080p 1280x720");
            // (g) needs files as long as the run.
            const std::string long720 = makeFile(dir.file("load720p.mp4"), "1280x720", loadSeconds + 2);
            const std::string long1080 = makeFile(dir.file("load1080p.mp4"), "1920x1080", loadSeconds + 2);
            windowUnderLoad(long720, "854x480", loadSeconds, "720p 854x480");
            windowUnderLoad(long1080, "1920x1080", loadSeconds, "1080p 1920x1080");
        }
    }
    std::_Exit(0);
}
