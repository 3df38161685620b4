#include "tools/qv-course/FfmpegJob.h"

#include "platform/foundation/FileDescriptor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace course {

bool FfmpegJob::run(const std::vector<std::string>& arguments, double mediaSeconds,
                    const std::function<void(double)>& progress, std::string& error) {
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-progress", "pipe:1",
                                     "-nostats"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        error = "cannot make a pipe";
        return false;
    }
    foundation::FileDescriptor outRead(out[0]), outWrite(out[1]), errRead(err[0]), errWrite(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    outWrite.close();
    errWrite.close();
    if (rc != 0) {
        error = "cannot start ffmpeg (is it installed?)";
        return false;
    }
    // Its error output is read on the side, so a full pipe never stops it.
    std::string errors;
    FILE* errStream = ::fdopen(errRead.release(), "r");
    FILE* outStream = ::fdopen(outRead.release(), "r");
    std::thread reader([&] {
        char line[512];
        while (errStream && std::fgets(line, sizeof line, errStream)) {
            errors += line;
            if (errors.size() > 4000)
                errors.erase(0, errors.size() - 4000);
        }
    });
    char line[256];
    while (outStream && std::fgets(line, sizeof line, outStream)) {
        long long micros = 0;
        if (std::sscanf(line, "out_time_us=%lld", &micros) == 1 && mediaSeconds > 0 && progress)
            progress(std::min(1.0, std::max(0.0, static_cast<double>(micros) / 1e6 / mediaSeconds)));
    }
    if (outStream)
        std::fclose(outStream);
    reader.join();
    if (errStream)
        std::fclose(errStream);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r'))
        errors.pop_back();
    const std::size_t last = errors.rfind('\n');
    error = "ffmpeg failed: " + (last == std::string::npos ? errors : errors.substr(last + 1));
    return false;
}

} // namespace course
