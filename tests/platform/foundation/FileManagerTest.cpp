/*
 * Checks the file operations against real files, mainly what they leave behind when they refuse or
 * fail. Each test works in its own temporary folder, sets up files with plain streams, calls the
 * shared manager and then reads the disk again, so a result is not taken on the return value
 * alone. Failures come back as false, with a text in the error string where one is passed.
 */
#include "platform/foundation/FileManager.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace foundation;
using testing_support::TempDir;

namespace {

// The temporary stream closes at the end of the statement, so the text is on file when this
// returns; earlier contents are replaced.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}
// A file that can't be opened reads as empty text.
std::string readText(const std::string& path) {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
}

class FileManagerTest : public ::testing::Test {
protected:
    TempDir dir;
    FileManager& fm = FileManager::defaultManager();
};

TEST_F(FileManagerTest, MoveRefusesToOverwriteAndKeepsBothFiles) {
    writeText(dir.file("a"), "new");
    writeText(dir.file("b"), "old");
    std::string error;
    // A plain POSIX rename would replace b without a word, so the refusal has to be the manager's
    // own.
    EXPECT_FALSE(fm.moveItemAtPath(dir.file("a"), dir.file("b"), &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(readText(dir.file("a")), "new");
    EXPECT_EQ(readText(dir.file("b")), "old");
}

TEST_F(FileManagerTest, MoveFailsWhenTheDestinationFolderIsMissingOrTheSourceIs) {
    writeText(dir.file("a"), "x");
    std::string error;
    // Moving does not create the missing folders, and the source stays where it was.
    EXPECT_FALSE(fm.moveItemAtPath(dir.file("a"), dir.file("no/such/folder/a"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fm.fileExistsAtPath(dir.file("a")));
    // Emptied so that the first failure's text can't pass for the second's.
    error.clear();
    EXPECT_FALSE(fm.moveItemAtPath(dir.file("missing"), dir.file("c"), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(FileManagerTest, MoveWithinAndAcrossFileSystems) {
    writeText(dir.file("a"), "lesson bytes");
    ASSERT_TRUE(fm.createDirectoryAtPath(dir.file("sub/deeper"), true));
    ASSERT_TRUE(fm.moveItemAtPath(dir.file("a"), dir.file("sub/deeper/a")));
    EXPECT_FALSE(fm.fileExistsAtPath(dir.file("a")));
    EXPECT_EQ(readText(dir.file("sub/deeper/a")), "lesson bytes");

    // /dev/shm is a different file system from the temporary folder on most machines.
    struct stat shm {
    }, tmp{};
    // Differing device numbers show that the two folders are on separate file systems. If either
    // can't be examined or they match, the rest is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    // This file lies outside the test's folder and needs its own removal at the end; the process
    // id keeps test processes running side by side apart.
    std::string other = "/dev/shm/qvtest-move-" + std::to_string(::getpid());
    std::string error;
    // A rename can't cross file systems, so the bytes have to be copied and the source removed,
    // which the next two checks confirm.
    ASSERT_TRUE(fm.moveItemAtPath(dir.file("sub/deeper/a"), other, &error)) << error;
    EXPECT_FALSE(fm.fileExistsAtPath(dir.file("sub/deeper/a")));
    EXPECT_EQ(readText(other), "lesson bytes");
    // The rule against overwriting must hold on this path as well.
    writeText(dir.file("again"), "second");
    EXPECT_FALSE(fm.moveItemAtPath(dir.file("again"), other, &error));
    EXPECT_EQ(readText(other), "lesson bytes");
    EXPECT_TRUE(fm.fileExistsAtPath(dir.file("again")));
    fm.removeItemAtPath(other);
}

TEST_F(FileManagerTest, CreateRemoveAndExists) {
    bool isDir = false;
    // With false the parent must exist already, and x does not; true creates x and y together.
    EXPECT_FALSE(fm.createDirectoryAtPath(dir.file("x/y"), false));
    EXPECT_TRUE(fm.createDirectoryAtPath(dir.file("x/y"), true));
    EXPECT_TRUE(fm.createDirectoryAtPath(dir.file("x/y"), true)); // already there is fine
    EXPECT_TRUE(fm.fileExistsAtPath(dir.file("x/y"), &isDir));
    EXPECT_TRUE(isDir);
    writeText(dir.file("x/y/f"), "1");
    // Removal takes the folder with its contents, here y and the file f.
    EXPECT_TRUE(fm.removeItemAtPath(dir.file("x")));
    EXPECT_FALSE(fm.fileExistsAtPath(dir.file("x")));
    std::string error;
    // Removing what is already gone is a failure, unlike creating a folder that is already there.
    EXPECT_FALSE(fm.removeItemAtPath(dir.file("x"), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(FileManagerTest, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
    std::string path = dir.file("state.plist");
    // The length is passed apart from the text and counts bytes without the closing zero: 5 for
    // "first", 7 for "second!".
    ASSERT_TRUE(fm.writeFileAtomically(path, "first", 5));
    ASSERT_TRUE(fm.writeFileAtomically(path, "second!", 7));
    std::string contents;
    ASSERT_TRUE(fm.readFile(path, contents));
    EXPECT_EQ(contents, "second!");
    // A temporary file left by either write would make the count 2 or more.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    // The missing folder is not created on the way, so the write fails.
    EXPECT_FALSE(fm.writeFileAtomically(dir.file("missing/x"), "a", 1));
}

} // namespace
