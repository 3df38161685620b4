// The lesson server as a program: it serves a folder with content types, ranges and
// validators, answers HEAD, keeps requests inside its folder, and picks a free port.

#include "platform/net/HTTPClient.h"
#include "support/Files.h"
#include "support/Spawn.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

namespace {

// A connection to 127.0.0.1:port (-1 when refused).
int connectTo(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs spawned later, which would otherwise hold
    // the connection open after the test closes it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Each recv waits ten seconds at most, so a server that neither answers nor closes fails the
    // test instead of hanging it.
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// Everything the server answers to `request` until it closes the connection, raw.
std::string ask(int port, const std::string& request) {
    int fd = connectTo(port);
    // The empty reply reads as status 0 in statusOf, so a refused connection shows up as a wrong
    // status.
    if (fd < 0)
        return {};
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[4096];
    ssize_t n;
    // Ends on 0 when the server closes, or on -1 after a timeout or reset; what had arrived by
    // then is returned either way.
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

// The number after "HTTP/1.1 ", so "HTTP/1.1 206 ..." gives 206. It is 0 when the reply does not
// begin that way, as with an empty one.
int statusOf(const std::string& reply) {
    int status = 0;
    std::sscanf(reply.c_str(), "HTTP/1.1 %d", &status);
    return status;
}

// What follows the first blank line, whose four bytes are skipped. A reply without a blank line
// gives an empty string, the same as an empty body.
std::string bodyOf(const std::string& reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// The server program as a child for one test, killed and reaped when the object ends. Declare it
// after its TempDir, so that it stops before the folder is removed. The constructor does not throw
// when the server fails to start: it gives up after 500 waits of 10 ms, about five seconds, and
// leaves port at 0, so check the port before using it.
struct ServerProcess {
    pid_t pid = -1;
    int port = 0;
    std::string output;
    ServerProcess(const testing_support::TempDir& dir, std::vector<std::string> args) {
        output = dir.file("server.out");
        // The program's path goes first because spawnProgram looks up and starts args[0].
        args.insert(args.begin(), LESSON_SERVER_PATH);
        pid = testing_support::spawnProgram(args, output);
        for (int i = 0; i < 500 && pid > 0 && port == 0; ++i) {
            std::sscanf(testing_support::readWholeFile(output).c_str(), "port %d", &port);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~ServerProcess() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // CPU time (user + system) the server has used, in clock ticks.
    long cpuTicks() const {
        std::string stat = testing_support::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
        // The second field is the program's name in parentheses and may itself hold spaces or a
        // ')', so the fields are counted from the last one. Skipping ") " lands on field 3.
        auto close = stat.rfind(')');
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        // i is the field's number as proc(5) counts them, from 1: utime is 14 and stime 15.
        for (int i = 3; fields >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15) {
                stime = std::stol(field);
                break;
            }
        }
        return utime + stime;
    }
};

// Goes through the HTTP client, where the later tests write raw requests to a socket. Only the
// course folder is served; secret.txt lies beside it, so a path that escapes would find a real
// file.
TEST(LessonServerTest, ServesAFolderWithRangesValidatorsAndTypes) {
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir.file("course/hls"));
    std::ofstream(dir.file("course/catalogue.json")) << R"({"courses": []})";
    std::string lesson(100000, 'x');
    // A running alphabet instead of one repeated letter, so a part that starts a byte off does not
    // match: offset 1000 holds 'm', since 1000 % 26 is 12.
    for (std::size_t i = 0; i < lesson.size(); ++i)
        lesson[i] = static_cast<char>('a' + i % 26);
    std::ofstream(dir.file("course/lesson 1.mp4"), std::ios::binary) << lesson;
    std::ofstream(dir.file("course/hls/index.m3u8")) << "#EXTM3U\n";
    std::ofstream(dir.file("secret.txt")) << "outside";

    const std::string out = dir.file("server.out");
    // The folder given as it is (a course qv-course made is served so).
    pid_t pid = testing_support::spawnProgram({LESSON_SERVER_PATH, "--port", "0", dir.file("course")}, out);
    ASSERT_GT(pid, 0);
    int port = 0;
    // Port 0 leaves the choice to the server, so the number is known only from the line it prints.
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

    // Asks for the part only if the file still has this etag. From byte 1000 of 100000 that is
    // 99000 bytes, the last at index 99999.
    net::HTTPRequest range{
        base + "/lesson%201.mp4", "GET", {{"Range", "bytes=1000-"}, {"If-Range", etag}}, "", 10};
    auto part = net::HTTPClient::sendSync(range);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, lesson.substr(1000));
    EXPECT_EQ(part.headers["content-range"], "bytes 1000-99999/100000");
    range.headers["If-Range"] = "\"stale\""; // a changed file: the whole of it
    // The answer must be 200 and not 206, or a client resuming a download would join the end of a
    // new file to the start of an old one.
    EXPECT_EQ(net::HTTPClient::sendSync(range).status, 200);

    auto head = net::HTTPClient::sendSync({base + "/hls/index.m3u8", "HEAD", {}, "", 10});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-type"], "application/vnd.apple.mpegurl");
    EXPECT_TRUE(head.body.empty());

    // The second path hides its dots as %2e, and the third first enters a folder that exists. All
    // three lead to secret.txt, so 404 here does not come from a file that is merely missing.
    for (const char* outside : {"/../secret.txt", "/%2e%2e/secret.txt", "/hls/../../secret.txt"})
        EXPECT_EQ(net::HTTPClient::sendSync({base + outside}).status, 404) << outside;

    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Exit status 0 shows that the server handled SIGTERM and ended by itself; the signal's
    // default action would make WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LessonServerTest, RangesAreAnsweredAsHttpSays) {
    testing_support::TempDir dir;
    std::ofstream(dir.file("lesson.mp4"), std::ios::binary) << "0123456789abcdefghij"; // 20 bytes
    ServerProcess server(dir, {"--root", dir.path()});
    ASSERT_GT(server.port, 0);
    // A suffix longer than the file, -30 of 20 bytes, gives all of it but still as 206, and 5-100
    // is cut at byte 19. Ranges that name no byte of the file, -0 and 20-, give 416. A backward or
    // malformed range is ignored, which means 200 and the whole file.
    struct Case {
        const char* range;
        int status;
        const char* body; // nullptr: the whole file
    } cases[] = {
        {"bytes=5-9", 206, "56789"},
        {"bytes=15-", 206, "fghij"},
        {"bytes=-3", 206, "hij"},
        {"bytes=-30", 206, nullptr},
        {"bytes=5-100", 206, "56789abcdefghij"},
        {"bytes=-0", 416, ""},
        {"bytes=20-", 416, ""},
        {"bytes=10-5", 200, nullptr},
        {"bytes=5-10x", 200, nullptr},
        {"bytes=x-5", 200, nullptr},
        {"bytes=", 200, nullptr},
        {"lines=1-2", 200, nullptr},
        {"bytes=0-1,5-6", 200, nullptr}, // several ranges: the whole file, never the first alone
        {"bytes= 2-3 ,", 206, "23"},
    };
    for (const auto& c : cases) {
        const std::string reply =
            ask(server.port,
                std::string("GET /lesson.mp4 HTTP/1.1\r\nHost: x\r\nRange: ") + c.range + "\r\n\r\n");
        EXPECT_EQ(statusOf(reply), c.status) << c.range;
        // A 416 is judged by its status alone; the empty text in those rows is not compared.
        if (c.status != 416) {
            EXPECT_EQ(bodyOf(reply), c.body ? c.body : "0123456789abcdefghij") << c.range;
        }
    }
}

TEST(LessonServerTest, RefusesBodiesNulPathsAndAnswersHeadWithoutABody) {
    testing_support::TempDir dir;
    // This is the file /name%00.txt would reach if the path were cut at the NUL, so a server that
    // did so would answer 200 instead of 400.
    std::ofstream(dir.file("name")) << "the file called name";
    ServerProcess server(dir, {"--root", dir.path()});
    ASSERT_GT(server.port, 0);
    // A NUL would cut the path to another file's name.
    EXPECT_EQ(statusOf(ask(server.port, "GET /name%00.txt HTTP/1.1\r\n\r\n")), 400);
    // A missing file is asked for too, because an error reply to HEAD must not carry a body
    // either. Its 404 is checked in the output below.
    for (const char* target : {"/name", "/missing"}) {
        const std::string head = ask(server.port, std::string("HEAD ") + target + " HTTP/1.1\r\n\r\n");
        EXPECT_NE(statusOf(head), 0) << target;
        EXPECT_EQ(bodyOf(head), "") << target;
    }
    // Bodies are refused before they are read: 60 MiB announced, a little sent.
    const std::string post = ask(server.port, "POST /name HTTP/1.1\r\nContent-Length: 62914560\r\n\r\nxxxx");
    // Only four of the 62914560 bytes were sent, so a server that waited for the rest would have
    // no answer to give yet.
    EXPECT_EQ(statusOf(post), 405);
    // GET is a method the server takes, so here the body itself is refused with 413; POST and PUT
    // fail on the method with 405.
    EXPECT_EQ(statusOf(ask(server.port, "GET /name HTTP/1.1\r\nContent-Length: 4\r\n\r\nxxxx")), 413);
    EXPECT_EQ(statusOf(ask(server.port, "PUT /other HTTP/1.1\r\nContent-Length: 4\r\n\r\nxxxx")), 405);
    // Every request has its line on standard output.
    const std::string out = testing_support::readWholeFile(server.output);
    // The target is expected as it was sent, with %00 still encoded.
    EXPECT_NE(out.find("GET /name%00.txt 400"), std::string::npos) << out;
    EXPECT_NE(out.find("HEAD /missing 404"), std::string::npos) << out;
    EXPECT_NE(out.find("POST /name 405"), std::string::npos) << out;
}

// The server runs inside the test's process here, so log() can be read directly. A request's body
// is kept in the log only for the resource that accepts one, and old entries give way once
// kLogLimit is reached.
TEST(LessonServerTest, KeepsNoBodiesAndABoundedLog) {
    testing_support::TestHttpServer server;
    server.addResource("/lesson", testing_support::TestHttpServer::contentResource("lesson"));
    auto upload = testing_support::TestHttpServer::contentResource("ok");
    upload.acceptsBody = true;
    server.addResource("/upload", upload);
    const std::string body(1 << 20, 'b');
    EXPECT_EQ(statusOf(ask(server.port(), "POST /lesson HTTP/1.1\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body)),
              405);
    EXPECT_EQ(statusOf(ask(server.port(), "POST /upload HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")), 200);
    auto log = server.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].body, "");
    EXPECT_EQ(log[1].body, "hello");
    // Two entries are there already, so this makes kLogLimit + 7 requests in all, and the size
    // must then be exactly the limit.
    for (std::size_t i = 0; i < testing_support::TestHttpServer::kLogLimit + 5; ++i) {
        int fd = connectTo(server.port());
        const std::string get = "GET /lesson HTTP/1.1\r\n\r\n";
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        char buf[256];
        // Reading until the server closes means each request is answered before the next one
        // starts.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
        ::close(fd);
    }
    log = server.log();
    EXPECT_EQ(log.size(), testing_support::TestHttpServer::kLogLimit);
    EXPECT_EQ(log.back().path, "/lesson");
}

TEST(LessonServerTest, IdleConnectionsEndAndConnectionsAreBounded) {
    testing_support::TempDir dir;
    std::ofstream(dir.file("a.txt")) << "a";
    // One second of silence ends a connection, and four may be open at once.
    ServerProcess server(dir, {"--root", dir.path(), "--idle-timeout", "1", "--max-connections", "4"});
    ASSERT_GT(server.port, 0);
    // A connection that sends nothing is closed by the server.
    int idle = connectTo(server.port);
    char c;
    // recv gives 0 only when the other side closes in good order; the socket's own ten-second
    // timeout would give -1.
    EXPECT_EQ(::recv(idle, &c, 1, 0), 0);
    ::close(idle);
    // The fifth connection at once is told to come back.
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(connectTo(server.port));
        ASSERT_GE(held.back(), 0);
    }
    // connect returns once the kernel has queued a connection, so the server needs a moment to
    // accept all four. The wait must stay well under the idle timeout of one second, or the held
    // connections would be closed and the fifth served.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string busy = ask(server.port, "GET /a.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusOf(busy), 503) << testing_support::readWholeFile(server.output);
    for (int fd : held)
        ::close(fd);
    held.clear();
}

TEST(LessonServerTest, RunningOutOfDescriptorsDoesNotSpin) {
    testing_support::TempDir dir;
    std::ofstream(dir.file("a.txt")) << "a";
    ServerProcess server(dir, {"--root", dir.path(), "--idle-timeout", "1"});
    ASSERT_GT(server.port, 0);
    // With a few descriptors only, a crowd of connections waits in the backlog instead
    // of making accept fail in a loop.
    std::vector<int> held;
    // Counted from outside through /proc, so the listing's own descriptor, which belongs to the
    // test, is not included.
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid) + "/fd"))
        ++open;
    rlimit usual{};
    ASSERT_EQ(::prlimit(server.pid, RLIMIT_NOFILE, nullptr, &usual), 0);
    // The limit is one above the highest descriptor number allowed. With 8 open, numbered 0 to 7,
    // it becomes 10 and leaves room for two more.
    rlimit few{open + 2, usual.rlim_max}; // the soft limit only, so it can be raised again
    ASSERT_EQ(::prlimit(server.pid, RLIMIT_NOFILE, &few, nullptr), 0);
    for (int i = 0; i < 20; ++i)
        held.push_back(connectTo(server.port));
    // Measured only once the crowd has connected, so the figure is mostly what the server spends
    // while it waits.
    const long before = server.cpuTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const long used = server.cpuTicks() - before;
    // A quarter of a second of CPU time: at 100 ticks per second, fewer than 25. A loop spinning
    // through the 800 ms would use about 80.
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "ticks used while out of descriptors";
    for (int fd : held)
        ::close(fd);
    held.clear();
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers a thread cannot be made without descriptors, and the checker
    // stops the server on libstdc++'s failure path (a report about std::thread's state,
    // not about our code); the recovery is checked in the plain build.
    return;
#endif
    // With descriptors to spare again, it goes back to serving.
    ASSERT_EQ(::prlimit(server.pid, RLIMIT_NOFILE, &usual, nullptr), 0);
    std::string reply;
    // The server may still be clearing away the crowd, so a refused or failed request is tried
    // again, up to 50 times with 200 ms between.
    for (int i = 0; i < 50 && statusOf(reply) != 200; ++i) {
        reply = ask(server.port, "GET /a.txt HTTP/1.1\r\n\r\n");
        if (statusOf(reply) != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(bodyOf(reply), "a") << testing_support::readWholeFile(server.output);
}

} // namespace

namespace {

// The physical memory a process holds, from the VmRSS line of its status: "VmRSS: 5120 kB" gives
// 5120, as strtol skips the padding and stops at the unit. It is -1 when there is no such line.
long residentKiB(pid_t pid) {
    std::istringstream status(testing_support::readWholeFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace

TEST(LessonServerTest, ProgressBodiesGoToTheirFileAsTheyComeAndAreNotKept) {
    testing_support::TempDir dir;
    const std::string progress = dir.file("progress.jsonl");
    ServerProcess server(dir,
                         {"--root", dir.path(), "--progress", progress, "--log", dir.file("requests.log")});
    ASSERT_GT(server.port, 0);
    // 9 MiB of 'x' and 14 bytes of JSON around it, with no newline inside, so each body makes
    // exactly one line of the progress file.
    const std::string body = "{\"learner\":\"" + std::string(9 << 20, 'x') + "\"}";
    const long before = residentKiB(server.pid);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(statusOf(ask(server.port, "POST /progress HTTP/1.1\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body)),
                  200);
    // Each body is in the file, a line each; none is kept by the server (12 of them are 108 MB).
    std::istringstream lines(testing_support::readWholeFile(progress));
    int kept = 0;
    // getline drops the newline, so equal sizes mean that nothing was cut from a body or added to
    // it.
    for (std::string line; std::getline(lines, line); ++kept)
        EXPECT_EQ(line.size(), body.size());
    EXPECT_EQ(kept, 12);
    // 40 MiB over the level before the uploads leaves room for buffers, about four bodies' worth,
    // but not for all twelve.
    EXPECT_LT(residentKiB(server.pid) - before, 40 * 1024) << "the server holds on to what it was sent";
}
