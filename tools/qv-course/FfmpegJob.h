#pragma once
// FfmpegJob: one run of the ffmpeg program (from the same Debian package as the libraries
// we link), given its arguments as a list (never through a shell, so no name can change
// what runs), its progress read from its -progress output as a share of the media's
// length, its error output kept for the reason when it fails.
// Every run ends with qv-course: stop() (safe in a signal handler) passes the signal on to
// the runs under way and refuses new ones, and a run's ffmpeg is killed by the kernel
// should qv-course itself be killed (SIGKILL gives no chance to pass anything on).
//
// Thread: run() blocks the calling thread, which must outlive the run (the kernel ties the
// child's end to that thread); several jobs may run at once. stop() from anywhere.

#include <functional>
#include <string>
#include <vector>

namespace course {

class FfmpegJob {
public:
    // True when ffmpeg ended well; else false with the last lines it wrote.
    static bool run(const std::vector<std::string>& arguments, double mediaSeconds,
                    const std::function<void(double share)>& progress, std::string& error);
    // Passes `signal` to every ffmpeg under way and makes later runs fail at once.
    // Async-signal-safe.
    static void stop(int signal);
    // The signal stop() was given, 0 before.
    static int stopSignal();
};

} // namespace course
