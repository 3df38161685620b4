// Every program keeps the same command-line habits: --help on standard output with 0,
// --version as "NAME VERSION" with 0, a mistake told with the usage on standard error
// with 2.

#include "support/Spawn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs each program of a table as a child process and checks its exit status and what it prints on
// each stream. run() starts the child with its locale set and its two streams sent to separate
// files, waits for it to end, then reads the files back into an Outcome. One test goes through the
// whole table in English with help, version and an unknown option; the other takes the leading
// entries through other locales.
struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program in English unless told another locale.
Outcome run(const std::vector<std::string>& args, const testing_support::TempDir& dir,
            const std::string& locale = "en_US.UTF-8") {
    // Runs that share a folder share these two files, so they must follow one another; truncating
    // them keeps one run's text out of the next.
    const std::string out = dir.file("out"), err = dir.file("err");
    Outcome result;
    // LANGUAGE is emptied because GNU gettext ranks it above LC_ALL, and a developer's own setting
    // would reach the child. A child that is killed or cannot be started gives status -1, which
    // matches no expectation here.
    result.status = testing_support::exitStatusOf(testing_support::spawnProgram(
        args, {.out = out, .err = err, .truncate = true, .environment = {"LC_ALL=" + locale, "LANGUAGE="}}));
    result.out = contents(out);
    result.err = contents(err);
    return result;
}

// The programs the package installs, then the developers' own.
const std::pair<const char*, const char*> kPrograms[] = {
    {"qvplayer", QVPLAYER_PATH}, {"qvplay", QVPLAY_PATH},         {"qvdl", QVDL_PATH},
    {"qvcrash", QVCRASH_PATH},   {"qv-course", QV_COURSE_PATH},   {"qv-lesson-server", LESSON_SERVER_PATH},
    {"qvplist", QVPLIST_PATH},   {"ui-gallery", UI_GALLERY_PATH},
};
// Counts the leading entries of kPrograms, qvplayer to qv-lesson-server. The locale test uses it
// as its bound, so a program added to that group goes before qvplist and raises this number.
constexpr std::size_t kInstalled = 6;

} // namespace

TEST(CommandLineTest, EveryProgramAnswersHelpVersionAndMistakesAlike) {
    testing_support::TempDir dir;
    for (const auto& [name, path] : kPrograms) {
        SCOPED_TRACE(name);
        const Outcome help = run({path, "--help"}, dir);
        EXPECT_EQ(help.status, 0);
        // rfind from position 0 can match only at the very start, so nothing may be printed before
        // the usage.
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + name, 0), 0u) << help.out;
        EXPECT_EQ(help.err, "");

        const Outcome version = run({path, "--version"}, dir);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, std::string(name) + " " + QV_VERSION + "\n");

        const Outcome mistake = run({path, "--no-such-option"}, dir);
        EXPECT_EQ(mistake.status, 2);
        EXPECT_EQ(mistake.out, "");
        EXPECT_NE(mistake.err.find(std::string(name) + ": "), std::string::npos) << mistake.err;
        EXPECT_NE(mistake.err.find("--no-such-option"), std::string::npos) << mistake.err;
        EXPECT_NE(mistake.err.find(std::string("usage: ") + name), std::string::npos) << mistake.err;
    }
}

TEST(CommandLineTest, TheProgramsOfThePackageSayTheirUsageInTheLocalesLanguage) {
    testing_support::TempDir dir;
    for (std::size_t i = 0; i < kInstalled; ++i) {
        const auto& [name, path] = kPrograms[i];
        SCOPED_TRACE(name);
        // Chinese is expected under "C" as well as under zh_CN; German, further down, gets
        // English.
        for (const char* locale : {"zh_CN.UTF-8", "C"}) {
            const Outcome help = run({path, "--help"}, dir, locale);
            EXPECT_EQ(help.status, 0);
            EXPECT_EQ(help.out.rfind(std::string("用法：") + name, 0), 0u) << locale << ": " << help.out;
            // Said once: a translation that repeats the text is a fault of the catalogue.
            EXPECT_EQ(help.out.find("用法：", 1), std::string::npos) << locale << ": " << help.out;
            const Outcome mistake = run({path, "--no-such-option"}, dir, locale);
            EXPECT_NE(mistake.err.find(std::string("用法：") + name), std::string::npos) << mistake.err;
        }
        const Outcome english = run({path, "--help"}, dir, "de_DE.UTF-8");
        EXPECT_EQ(english.out.rfind(std::string("usage: ") + name, 0), 0u) << english.out;
    }
}
