// qvcrash: the application's crash reports.
//
//   qvcrash [--home DIR] list        one line per report: its number, time, kind and file
//   qvcrash [--home DIR] show N      prints report N (or a report file given by path)
//   qvcrash [--home DIR] clear       removes every report
//
// Exit status 0, 1 when there is no such report, 2 on bad arguments.

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Language.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/system/CrashReporter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

// In the catalogue: --help reads in the person's language.
const char* const kUsage = foundation::N_("usage: qvcrash [--home DIR] list | show N|FILE | clear\n");

int usage(const std::string& why = {}) {
    return foundation::usageError("qvcrash", why, kUsage);
}

// Gives what stands between "name: " and the end of that line, or an empty string when the name
// isn't found, which callers take as absent. With "signal: 11" and name "signal", the start moves
// 6 + 2 characters on and the result is "11".
std::string field(const std::string& text, const std::string& name) {
    auto at = text.find(name + ": ");
    if (at == std::string::npos)
        return {};
    at += name.size() + 2;
    // When no newline follows, npos - at is still larger than what remains, so substr stops at the
    // end of the text.
    return text.substr(at, text.find('\n', at) - at);
}

} // namespace

int main(int argc, char** argv) {
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qvcrash", kUsage))
        return *done;
    int i = 1;
    // Recognised only as the first argument, and applied before the reports are looked up below,
    // so that the lookup comes after the change of home.
    if (i + 1 < argc && std::string(argv[i]) == "--home") {
        foundation::Paths::setHome(argv[i + 1]);
        i += 2;
    }
    if (i >= argc)
        return usage();
    const std::string command = argv[i];
    // Taken once for every command. A report's number is its position in this vector counted from
    // 1; it isn't stored with the report.
    const auto reports = sys::CrashReporter::reports();
    if (command == "list" && i + 1 == argc) {
        if (reports.empty())
            std::printf("no crash reports in %s\n", sys::CrashReporter::reportsDirectory().c_str());
        for (std::size_t n = 0; n < reports.size(); ++n) {
            std::string text;
            foundation::FileManager::defaultManager().readFile(reports[n], text);
            // A missing time field reads as 0, which leaves the stamp at "?".
            std::time_t when = std::atol(field(text, "time").c_str());
            char stamp[32] = "?";
            if (when > 0)
                std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&when));
            std::string kind = field(text, "kind");
            if (auto sig = field(text, "signal"); !sig.empty())
                kind += " " + sig;
            std::printf("%zu  %s  %s  %s\n", n + 1, stamp, kind.c_str(), reports[n].c_str());
        }
        return 0;
    }
    if (command == "show" && i + 2 == argc) {
        std::string which = argv[i + 1];
        std::string path = which;
        // Text without a slash is taken as a number, so a report file in the current folder has to
        // be given as ./NAME. Text that doesn't start with a number converts to 0 and is refused
        // by the range check, which must come before n - 1 is used as an index.
        if (which.find('/') == std::string::npos) {
            std::size_t n = std::strtoul(which.c_str(), nullptr, 10);
            if (n < 1 || n > reports.size()) {
                std::fprintf(stderr, "qvcrash: no report %s (there are %zu)\n", which.c_str(),
                             reports.size());
                return 1;
            }
            path = reports[n - 1];
        }
        std::string text;
        if (!foundation::FileManager::defaultManager().readFile(path, text)) {
            std::fprintf(stderr, "qvcrash: cannot read %s\n", path.c_str());
            return 1;
        }
        // Written by length and not through a format, so a percent sign or a zero byte in the
        // report comes out unchanged.
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (command == "clear" && i + 1 == argc) {
        // Works from the list taken at the start: a report written since then stays.
        for (const auto& path : reports)
            ::unlink(path.c_str());
        std::printf("removed %zu report(s)\n", reports.size());
        return 0;
    }
    return usage("unknown command \"" + std::string(argv[i]) + "\"");
}
