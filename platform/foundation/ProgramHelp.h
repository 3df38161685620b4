#pragma once
// The command-line habits every program of ours keeps: --help (or -h) prints the usage on
// standard output and ends with 0; --version prints "NAME VERSION" and ends with 0; a
// mistake prints "NAME: WHY" and the usage on standard error and ends with 2.
//
// Thread: the program's main thread, before anything starts.

#include <optional>
#include <string>

namespace foundation {

// The version of this build ("1.0.0").
const char* programVersion();
// The exit status when argv asks for help or the version (answered), else none.
std::optional<int> answerHelpOrVersion(int argc, char** argv, const std::string& name,
                                       const std::string& usage);
// Tells the mistake and the usage; answers 2.
int usageError(const std::string& name, const std::string& why, const std::string& usage);

} // namespace foundation
