#pragma once
// The debug log: one line per call on standard error, with the wall-clock time and
// the name of the calling thread. Lines carry no contract; they are for people.
//
// Thread: any. Lines from several threads never interleave.
// Level: QV_LOG=error|warn|info|debug (default info) chooses what is written. A program
// may keep its log in a file (setLogFile): every line goes there, and standard error then
// shows only what is at least as grave as the terminal's level (unless QV_LOG is set,
// which the terminal follows).

#include <sstream>
#include <string>
#include <string_view>

namespace foundation {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

bool logEnabled(LogLevel level);
void writeLogLine(LogLevel level, std::string_view text);

// log(LogLevel::Info, "uid:", uuid) writes "uid:<uuid>"; the parts are joined as they stream.
template <class... Parts> void log(LogLevel level, const Parts&... parts) {
    if (!logEnabled(level))
        return;
    std::ostringstream line;
    (line << ... << parts);
    writeLogLine(level, line.str());
}

// From now on all lines go to `path` (written anew), and the terminal shows those of
// `terminalLevel` and graver. False (and nothing changed) when the file cannot be made.
bool setLogFile(const std::string& path, LogLevel terminalLevel);

// Names the calling thread in log lines (and for debuggers, truncated to 15 bytes).
void setCurrentThreadName(std::string_view name);
std::string currentThreadName();

// Logs the message and ends the process: for broken invariants that must never be survived
// quietly, such as a synchronous call onto the queue the caller is running on.
[[noreturn]] void fatalError(std::string_view message);

} // namespace foundation
