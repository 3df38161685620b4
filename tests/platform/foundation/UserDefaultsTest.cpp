/*
 * Exercises a settings store kept in one property list file: typed reads and writes, conversions
 * between kinds, and what reaches the disk. Each case has its own temporary folder, and a second
 * UserDefaults on the same path, sometimes in a forked process, shows what the file really holds.
 * The later cases put the file under strain with writers in several processes and threads,
 * unreadable contents and leftover temporary files.
 */
#include "platform/foundation/UserDefaults.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace foundation;
using testing_support::TempDir;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    // Must stay above path, whose initializer asks it for a file name; members are initialized in
    // the order they are declared.
    TempDir dir;
    std::string path = dir.file("defaults.plist");
};

TEST_F(UserDefaultsTest, TypedValuesAndAbsentKeys) {
    UserDefaults defaults(path);
    // Absent keys read as zero or false through the number getters, which therefore cannot tell a
    // missing value from a stored zero. The text and dictionary getters come back empty instead.
    EXPECT_EQ(defaults.integerForKey("HWDownloadMaxConcurrentCountKey"), 0);
    EXPECT_FALSE(defaults.boolForKey("HWDownloadAllowsCellularAccessKey"));
    EXPECT_EQ(defaults.doubleForKey("missing"), 0.0);
    EXPECT_FALSE(defaults.stringForKey("missing"));
    EXPECT_FALSE(defaults.dictionaryForKey("missing"));

    defaults.setInteger(2, "HWDownloadMaxConcurrentCountKey");
    defaults.setBool(true, "HWDownloadAllowsCellularAccessKey");
    defaults.setDouble(83.25, "lesson.mp4");
    defaults.setObject(Value("第一课"), "title");
    defaults.setObject(Value(Bytes{0, 1, 2}), "blob");
    defaults.setObject(Value(Dictionary{{"a", Value(1)}}), "dict");

    EXPECT_EQ(defaults.integerForKey("HWDownloadMaxConcurrentCountKey"), 2);
    EXPECT_TRUE(defaults.boolForKey("HWDownloadAllowsCellularAccessKey"));
    EXPECT_EQ(defaults.doubleForKey("lesson.mp4"), 83.25);
    EXPECT_EQ(defaults.stringForKey("title"), "第一课");
    EXPECT_EQ(defaults.dataForKey("blob"), (Bytes{0, 1, 2}));
    EXPECT_EQ(defaults.dictionaryForKey("dict")->at("a"), Value(1));

    defaults.removeObjectForKey("title");
    EXPECT_FALSE(defaults.stringForKey("title"));
}

TEST_F(UserDefaultsTest, ValuesSurviveAProcessRestart) {
    // The child plays the earlier run of the program. It shares no memory with the parent after
    // the fork, so only the file can carry the values to reader.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults writer(path);
        writer.setInteger(3, "HWDownloadMaxConcurrentCountKey");
        writer.setBool(true, "HWProjectOnceKey");
        // Leaves without destructors or exit handlers, so writer gets no chance to save late: each
        // setter must have put its value in the file before returning.
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    UserDefaults reader(path);
    EXPECT_EQ(reader.integerForKey("HWDownloadMaxConcurrentCountKey"), 3);
    EXPECT_TRUE(reader.boolForKey("HWProjectOnceKey"));
}

TEST_F(UserDefaultsTest, ConcurrentWritersInOtherProcessesAndThreadsLoseNothing) {
    UserDefaults mine(path);
    mine.setInteger(1, "seen-before");
    EXPECT_EQ(mine.integerForKey("seen-before"), 1); // loads the file into this instance

    std::vector<pid_t> children;
    for (int p = 0; p < 3; ++p) {
        // The children are forked before the threads start, because fork copies only the calling
        // thread and a lock held by another one would stay locked in the child.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Three processes write 20 keys each and two threads add 40 more, so 100 new keys must
            // end up beside seen-before. A writer that saved its own older picture of the file
            // whole would wipe out the others' keys.
            UserDefaults other(path);
            for (int i = 0; i < 20; ++i)
                other.setInteger(i, "proc" + std::to_string(p) + "." + std::to_string(i));
            _exit(0);
        }
        children.push_back(child);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // Both threads share mine, so its setters run at the same time as each other and as the
        // children's. t is captured by value because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i)
                mine.setInteger(i, "thread" + std::to_string(t) + "." + std::to_string(i));
        });
    }
    for (auto& t : threads)
        t.join();
    for (pid_t child : children) {
        int status = 0;
        // Waits for the last write before anything is read, and turns a child that crashed into a
        // failure here.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    UserDefaults fresh(path);
    // mine read the file before the children wrote, so it has to notice their changes; fresh shows
    // the file's own contents.
    for (auto* reader : {&mine, &fresh}) {
        EXPECT_EQ(reader->integerForKey("seen-before"), 1);
        for (int i = 0; i < 20; ++i) {
            // Reads through objectForKey because integerForKey gives 0 for a missing key, which
            // would let a lost entry with i = 0 pass.
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(reader->objectForKey("proc" + std::to_string(p) + "." + std::to_string(i)),
                          Value(i));
            for (int t = 0; t < 2; ++t)
                EXPECT_EQ(reader->objectForKey("thread" + std::to_string(t) + "." + std::to_string(i)),
                          Value(i));
        }
    }
}

TEST_F(UserDefaultsTest, UnreadableFileStartsEmptyAndIsReplacedOnWrite) {
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and the
    // file closed before UserDefaults opens it.
    std::ofstream(path) << "not a property list";
    UserDefaults defaults(path);
    EXPECT_EQ(defaults.integerForKey("HWDownloadMaxConcurrentCountKey"), 0);
    defaults.setInteger(2, "HWDownloadMaxConcurrentCountKey");
    // A new instance, so the value has to come from the rewritten file.
    EXPECT_EQ(UserDefaults(path).integerForKey("HWDownloadMaxConcurrentCountKey"), 2);
}

TEST_F(UserDefaultsTest, TemporaryFilesOfKilledWritesAreRemovedAtStart) {
    // stale and fresh both have the form of a temporary file of this path: .tmp and sixteen hex
    // digits. The first of the others has letters that are not hex, and the second belongs to
    // another property list.
    const std::string stale = path + ".tmp00000000deadbeef", fresh = path + ".tmp0123456789abcdef";
    const std::string others[] = {path + ".tmpnothex000000000", dir.file("other.plist.tmp00000000deadbeef")};
    for (const auto& f : {stale, fresh, others[0], others[1]})
        std::ofstream(f) << "partial";
    // Backdates all but fresh by an hour. Age is the only thing that separates stale from fresh,
    // while the others are old enough but wrongly named.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& f : {stale, others[0], others[1]})
        std::filesystem::last_write_time(f, old);
    // Constructing the store does the clearing; no read or write is needed first.
    UserDefaults defaults(path);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh)) << "another process's write may be under way";
    for (const auto& f : others)
        EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

TEST_F(UserDefaultsTest, ReadingConvertsBetweenStoredKinds) {
    UserDefaults defaults(path);
    defaults.setObject(Value("YES"), "flag-text");
    // Text gives the number it starts with, 12 here, and the rest is ignored. In the other
    // direction a stored 0 reads back as the text 0.
    defaults.setObject(Value("12 lessons"), "count-text");
    defaults.setInteger(0, "zero");
    EXPECT_TRUE(defaults.boolForKey("flag-text"));
    EXPECT_EQ(defaults.integerForKey("count-text"), 12);
    EXPECT_FALSE(defaults.boolForKey("zero"));
    EXPECT_EQ(defaults.stringForKey("zero"), "0");
}

} // namespace
