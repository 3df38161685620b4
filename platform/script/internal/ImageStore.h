#pragma once
// ImageStore: the pictures of the script's Image elements (thumbnails, artwork) by their
// source: an http(s) address or a file's path. Decoding happens off the main thread;
// decoded pictures are kept in memory up to kMemoryBytes (the least recently used go
// first), and pictures from the web are kept on disk in the caches folder by address,
// used without asking while the server's max-age (else an hour) lasts and asked again
// with their validators after, so a list scrolled back and forth, or the next start,
// fetches nothing again. Several elements asking for one source while it loads share one
// load; a load that everyone let go of (a list's row scrolled past before its picture
// came) is neither read nor decoded.
//
// Thread: load() and its answers on the main thread; transfers run on the HTTP client's
// threads, reading, decoding and writing on the store's own queue, whose thread runs at a
// lower priority than the main thread's frames. One per process (shared()).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace foundation {
class DispatchQueue;
}
namespace ui {
class Image;
}

namespace script::internal {

class ImageStore {
public:
    using Done = std::function<void(std::shared_ptr<ui::Image>)>;
    static ImageStore& shared();

    // Answers on the main thread, at once when the picture is in memory; none when it
    // cannot be had (logged). Else the ticket stands for the wait: letting go of it (on the
    // main thread) means no answer is wanted any more.
    using Ticket = std::shared_ptr<void>;
    [[nodiscard]] Ticket load(const std::string& source, Done done);

    static constexpr std::size_t kMemoryBytes = 64u << 20;
    static constexpr std::int64_t kDefaultMaxAge = 3600;
    std::size_t memoryBytes() const { return m_bytes; }
    // Forgets what is in memory (the disk stays); for tests and benchmarks.
    void clearMemory();
    // The folder of the disk cache.
    static std::string diskFolder();

private:
    ImageStore();
    void loaded(const std::string& source, std::shared_ptr<ui::Image> image);
    void remember(const std::string& source, const std::shared_ptr<ui::Image>& image);
    void start(const std::string& source);
    void loadWeb(const std::string& source, std::shared_ptr<std::atomic<bool>> wanted);
    void loadFile(const std::string& source, std::shared_ptr<std::atomic<bool>> wanted);
    void letGo(const std::string& source);
    // A load that found nobody wanting it any more: done, or begun again for a new asker.
    void abandoned(const std::string& source);

    static constexpr int kThreadNice = 10;
    std::shared_ptr<foundation::DispatchQueue> m_queue; // file reads, decoding, the disk cache
    struct Waiter {
        std::weak_ptr<void> ticket;
        Done done;
    };
    struct Loading {
        std::vector<Waiter> waiters;
        // Whether anyone still waits, for the store's thread to see.
        std::shared_ptr<std::atomic<bool>> wanted = std::make_shared<std::atomic<bool>>(true);
    };
    std::map<std::string, Loading> m_waiting; // sources loading, and who waits
    struct Kept {
        std::shared_ptr<ui::Image> image;
        std::size_t bytes = 0;
        std::list<std::string>::iterator use;
    };
    std::map<std::string, Kept> m_kept;
    std::list<std::string> m_uses; // most recently used first
    std::size_t m_bytes = 0;
};

} // namespace script::internal
