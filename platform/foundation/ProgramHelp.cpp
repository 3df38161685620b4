/*
 * Answers the common command-line options and reports usage mistakes. Neither function ends the
 * process: each hands back an exit status for the caller to return. The usage text doubles as the
 * message id looked up in the catalogue, so it must match the catalogue's entry exactly to be
 * translated.
 */
#include "platform/foundation/ProgramHelp.h"

#include "platform/foundation/Language.h"

#include <cstdio>
#include <string_view>

#ifndef QV_VERSION
#define QV_VERSION "0.0.0"
#endif

namespace foundation {

const char* programVersion() {
    return QV_VERSION;
}

std::optional<int> answerHelpOrVersion(int argc, char** argv, const std::string& name,
                                       const std::string& usage) {
    // The language is settled here, on the main thread before any other starts: choosing it
    // sets the environment gettext reads.
    Language::current();
    // Starts after the program's name. The first match wins, so "--version --help" prints the
    // version, and nothing after "--" is taken as an option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            const std::string text = tr(usage.c_str());
            std::fputs(text.c_str(), stdout);
            if (!text.empty() && text.back() != '\n')
                std::fputc('\n', stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("%s %s\n", name.c_str(), programVersion());
            return 0;
        }
        if (a == "--")
            break;
    }
    return std::nullopt;
}

int usageError(const std::string& name, const std::string& why, const std::string& usage) {
    // An empty reason prints the usage alone.
    if (!why.empty())
        std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    const std::string text = tr(usage.c_str());
    std::fputs(text.c_str(), stderr);
    if (!text.empty() && text.back() != '\n')
        std::fputc('\n', stderr);
    return 2;
}

} // namespace foundation
