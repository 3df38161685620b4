// The lesson server as a program: it serves a folder with content types, ranges and
// validators, answers HEAD, keeps requests inside its folder, and picks a free port.

#include "platform/net/HTTPClient.h"
#include "support/Files.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace {

TEST(LessonServerTest, ServesAFolderWithRangesValidatorsAndTypes) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.file("course/hls"));
    std::ofstream(dir.file("course/catalogue.json")) << R"({"courses": []})";
    std::string lesson(100000, 'x');
    for (std::size_t i = 0; i < lesson.size(); ++i)
        lesson[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir.file("course/lesson 1.mp4"), std::ios::binary) << lesson;
    std::ofstream(dir.file("course/hls/index.m3u8")) << "#EXTM3U\n";
    std::ofstream(dir.file("secret.txt")) << "outside";

    const std::string out = dir.file("server.out");
    pid_t pid = testing_support::spawnProgram({LESSON_SERVER_PATH, "--port", "0", "--root", dir.file("course")}, out);
    ASSERT_GT(pid, 0);
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::sscanf(testing_support::readWholeFile(out).c_str(), "port %d", &port);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);

    auto catalogue = net::HTTPClient::sendSync({base + "/catalogue.json"});
    EXPECT_EQ(catalogue.status, 200);
    EXPECT_EQ(catalogue.body, R"({"courses": []})");
    EXPECT_EQ(catalogue.headers["content-type"], "application/json");

    auto whole = net::HTTPClient::sendSync({base + "/lesson%201.mp4"});
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, lesson);
    EXPECT_EQ(whole.headers["content-type"], "video/mp4");
    const std::string etag = whole.headers["etag"];
    EXPECT_FALSE(etag.empty());
    EXPECT_FALSE(whole.headers["last-modified"].empty());

    net::HTTPRequest range{base + "/lesson%201.mp4", "GET", {{"Range", "bytes=1000-"}, {"If-Range", etag}}, "", 10};
    auto part = net::HTTPClient::sendSync(range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, lesson.substr(1000));
    EXPECT_EQ(part.headers["content-range"], "bytes 1000-99999/100000");
    range.headers["If-Range"] = "\"stale\""; // a changed file: the whole of it
    EXPECT_EQ(net::HTTPClient::sendSync(range).status, 200);

    auto head = net::HTTPClient::sendSync({base + "/hls/index.m3u8", "HEAD", {}, "", 10});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "application/vnd.apple.mpegurl");
    EXPECT_TRUE(head.body.empty());

    for (const char* outside : {"/../secret.txt", "/%2e%2e/secret.txt", "/hls/../../secret.txt"})
        EXPECT_EQ(net::HTTPClient::sendSync({base + outside}).status, 404) << outside;

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
