#pragma once
// TestHttpServer: a small HTTP/1.1 server on 127.0.0.1 (ephemeral port) for transfer
// tests. It serves bodies generated from a seed (so a 1 GiB file needs no memory) with
// ETag and Last-Modified, honours one byte range with If-Range, can throttle, and
// misbehaves on demand: a status, a reset after N bytes, a stall, a truncated body, a
// redirect, a changed validator. Every request is logged with the range it was served.
//
// Thread: any; one thread accepts, one thread serves each connection.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TestHttpServer {
public:
    struct Resource {
        std::int64_t size = 0;
        std::uint32_t seed = 1;
        bool ranges = true;
    };
    struct Fault {
        int status = 0;                  // answer with this status instead
        std::int64_t resetAfter = -1;    // send this many body bytes, then reset the connection
        std::int64_t truncateAfter = -1; // send this many body bytes, then close cleanly
        double stallSeconds = 0;         // after the headers (and any body bytes sent), stall
        std::string redirectTo;          // answer 302 to this path
        int times = -1;                  // how many requests it applies to (-1: all)
    };
    struct LogEntry {
        std::uint64_t sequence = 0; // order of arrival
        std::string path;
        int status = 0;
        std::int64_t first = 0; // first body byte served
        std::int64_t sent = 0;  // body bytes actually sent
        bool ifRange = false;
    };

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const;

    void addResource(const std::string& path, Resource resource);
    void setFault(const std::string& path, Fault fault);
    void clearFault(const std::string& path);
    // New content and new validators for the path, as a republished file has.
    void changeValidator(const std::string& path);
    // Bytes per second for every body (0: as fast as possible).
    void setThrottle(double bytesPerSecond) { m_throttle = bytesPerSecond; }
    std::vector<LogEntry> log() const;
    // Where the log also goes, one line per request (for servers in their own process).
    void setLogFile(const std::string& path);

    // The body of a resource, generated as the server sends it.
    static void fill(std::uint32_t seed, std::int64_t offset, char* out, std::size_t n);
    static std::string body(const Resource& r);
    static std::string sha256Of(const Resource& r);

    void stop();

private:
    struct State;
    void acceptLoop();
    void serve(int fd);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<double> m_throttle{0};
    std::thread m_acceptor;
    // All the following fields are protected by m_lock.
    mutable std::mutex m_lock;
    std::map<std::string, Resource> m_resources;
    std::map<std::string, int> m_generation;
    std::map<std::string, Fault> m_faults;
    std::vector<LogEntry> m_log;
    std::uint64_t m_nextSequence = 0;
    std::vector<std::thread> m_workers;
    std::vector<int> m_openSockets;
    std::string m_logFile;
};

} // namespace testing_support
