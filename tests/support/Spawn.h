#pragma once
// spawnProgram: starts a program with its standard output and error appended to a file
// (/dev/null to drop them), for tests and benchmarks that drive our tools from outside.
// The programs talk only to servers on this machine: unless the caller chose a network
// status, they are told they are on Wi-Fi, so a machine without a default route (where
// downloads would wait for a network) runs them the same.

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <unistd.h> // environ
#include <vector>

namespace testing_support {

// The child's pid, or -1 when it could not be started. Looks the program up in PATH.
inline pid_t spawnProgram(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    if (!std::getenv("QV_NETWORK_STATUS"))
        env.emplace_back("QV_NETWORK_STATUS=2");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace testing_support
