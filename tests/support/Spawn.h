#pragma once
// spawnProgram: starts a program with its standard output and error appended to a file
// (/dev/null to drop them), or each to a file of its own, for tests and benchmarks that
// drive our tools from outside; exitStatusOf waits for it to end.
// The programs talk only to servers on this machine: unless the caller chose a network
// status, they are told they are on Wi-Fi, so a machine without a default route (where
// downloads would wait for a network) runs them the same.

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h> // environ
#include <vector>

namespace testing_support {

// Where a child's output goes: appended, or written over (truncate); and what its
// environment has besides the test's ("NAME=VALUE", over the same name).
struct SpawnOutput {
    std::string out, err;
    bool truncate = false;
    std::vector<std::string> environment = {};
};

// The child's pid, or -1 when it could not be started. Looks the program up in PATH.
inline pid_t spawnProgram(const std::vector<std::string>& args, const SpawnOutput& output) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int mode = O_WRONLY | O_CREAT | (output.truncate ? O_TRUNC : O_APPEND);
    posix_spawn_file_actions_addopen(&actions, 1, output.out.c_str(), mode, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output.err.c_str(), mode, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    if (!std::getenv("QV_NETWORK_STATUS"))
        env.emplace_back("QV_NETWORK_STATUS=2");
    for (const auto& extra : output.environment) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline pid_t spawnProgram(const std::vector<std::string>& args, const std::string& output,
                          std::vector<std::string> environment = {}) {
    return spawnProgram(args, SpawnOutput{output, output, false, std::move(environment)});
}

// Waits for the child: its exit status, or -1 when it was killed (or is no child).
inline int exitStatusOf(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testing_support
