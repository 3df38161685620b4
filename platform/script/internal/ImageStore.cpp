/*
 * Loads PNG pictures from files or the web for callers on the main thread, sharing one load among
 * all who wait for the same source. A request is answered from memory at once, or else joins a
 * waiting list while the store's own queue reads, asks the server and decodes; results return to
 * the main thread, where the maps are touched without locks. Callers hold tickets, and when the
 * last ticket for a source ends, a shared atomic flag tells the background work to stop early. Web
 * pictures are also kept on disk with their validators, so a stale one can be confirmed without
 * being sent again.
 */
#include "platform/script/internal/ImageStore.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sha256.h"
#include "platform/foundation/WallClock.h"
#include "platform/net/HTTPClient.h"
#include "platform/ui/Image.h"

#include <cstdlib>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

using foundation::LogLevel;
using foundation::RunLoop;

namespace script::internal {

namespace {

// What the disk keeps beside a picture: when it was fetched, for how long it may be used
// without asking, and its validators.
struct Entry {
    // Both are in seconds. Left at zero, they make a picture stale, so the server is asked.
    std::int64_t fetched = 0, maxAge = 0;
    std::string etag, lastModified;
};

// The path without an extension: callers add ".png" for the picture and ".meta" for its entry.
// Hashing turns an address with slashes and of whatever length into a plain file name of fixed
// length.
std::string basePath(const std::string& source) {
    return ImageStore::diskFolder() + "/" + foundation::sha256Hex(source);
}

bool readEntry(const std::string& base, Entry& entry) {
    std::string text;
    if (!foundation::FileManager::defaultManager().readFile(base + ".meta", text))
        return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first colon only, since a value may hold colons itself: the line etag:"a:b"
        // gives the key etag and the value "a:b". Lines without a colon and unknown keys are
        // skipped.
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (key == "fetched")
            entry.fetched = std::atoll(value.c_str());
        else if (key == "max-age")
            entry.maxAge = std::atoll(value.c_str());
        else if (key == "etag")
            entry.etag = value;
        else if (key == "last-modified")
            entry.lastModified = value;
    }
    return true;
}

void writeEntry(const std::string& base, const Entry& entry) {
    const std::string text = "fetched:" + std::to_string(entry.fetched) +
                             "\nmax-age:" + std::to_string(entry.maxAge) + "\netag:" + entry.etag +
                             "\nlast-modified:" + entry.lastModified + "\n";
    foundation::FileManager::defaultManager().writeCacheFile(base + ".meta", text.data(), text.size());
}

// Wall-clock time, because the value is stored on disk and compared again in later runs of the
// process.
std::int64_t now() {
    return static_cast<std::int64_t>(foundation::WallClock::now().secondsSince1970);
}

// How long an answer may be used without asking: its max-age (none for no-cache), else
// the store's default; -1 for no-store (never kept on disk).
std::int64_t maxAgeOf(const net::HTTPResponse& response) {
    // The order of the tests matters: no-store and no-cache win over a max-age in the same header.
    // "public, max-age=3600" gives 3600, as reading starts 8 characters in, after "max-age=", and
    // a negative age becomes 0.
    auto it = response.headers.find("cache-control");
    if (it == response.headers.end())
        return ImageStore::kDefaultMaxAge;
    const std::string& value = it->second;
    if (value.find("no-store") != std::string::npos)
        return -1;
    if (value.find("no-cache") != std::string::npos)
        return 0;
    const auto at = value.find("max-age=");
    return at == std::string::npos ? ImageStore::kDefaultMaxAge
                                   : std::max(0ll, std::atoll(value.c_str() + at + 8));
}

std::string header(const net::HTTPResponse& response, const char* name) {
    auto it = response.headers.find(name);
    return it == response.headers.end() ? std::string() : it->second;
}

// An estimate of the decoded size at 4 bytes per pixel, with animation frames added to the image
// itself: a still picture of 200 by 100 counts as 80000 bytes.
std::size_t bytesOf(const ui::Image& image) {
    std::size_t bytes = static_cast<std::size_t>(image.size().width * image.size().height * 4);
    for (const auto& frame : image.frames())
        bytes += static_cast<std::size_t>(frame->size().width * frame->size().height * 4);
    return bytes;
}

// An answer's body and validators in the disk cache, unless the server said no-store.
void keepOnDisk(const std::string& base, const net::HTTPResponse& response) {
    const std::int64_t maxAge = maxAgeOf(response);
    if (maxAge < 0)
        return;
    auto& files = foundation::FileManager::defaultManager();
    files.createDirectoryAtPath(ImageStore::diskFolder(), true);
    // The entry is written only after the picture was, so a failed picture write does not get a
    // fresh entry.
    if (files.writeCacheFile(base + ".png", response.body.data(), response.body.size()))
        writeEntry(base, {now(), maxAge, header(response, "etag"), header(response, "last-modified")});
}

} // namespace

ImageStore& ImageStore::shared() {
    static ImageStore* store = new ImageStore(); // used until the process ends
    return *store;
}

ImageStore::ImageStore()
    : m_queue(foundation::DispatchQueue::create("images")) {
    // Pictures arriving while a list scrolls must not take the processor from the main
    // thread's frames: the store's thread yields to it (a nice value is per thread here).
    m_queue->async([] { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kThreadNice); });
}

std::string ImageStore::diskFolder() {
    return foundation::Paths::cachesDirectory() + "/images";
}

// A picture in memory is handed to `done` before load returns, and the ticket is null. Otherwise
// `done` is called later on the main thread, provided the caller still holds the ticket; dropping
// the ticket cancels the call.
ImageStore::Ticket ImageStore::load(const std::string& source, Done done) {
    RunLoop::assertOnMainThread("ImageStore::load");
    if (auto it = m_kept.find(source); it != m_kept.end()) {
        // Moves the source to the front of the use order. Splicing keeps the list iterator stored
        // in m_kept valid.
        m_uses.splice(m_uses.begin(), m_uses, it->second.use);
        done(it->second.image);
        return nullptr;
    }
    // The ticket's end tells the store, on the main thread where tickets live.
    Ticket ticket(new char(0), [source](char* p) {
        delete p;
        shared().letGo(source);
    });
    auto& loading = m_waiting[source];
    loading.waiters.push_back({ticket, std::move(done)});
    // The flag may have been cleared when earlier waiters left. Setting it again lets a load that
    // has not yet noticed carry on for the new waiter.
    loading.wanted->store(true);
    // Only the first waiter starts a load. Waiters whose tickets ended stay in the list until the
    // load reports back, so a count above one means that a load is already under way.
    if (loading.waiters.size() == 1)
        start(source);
    return ticket;
}

void ImageStore::start(const std::string& source) {
    auto wanted = m_waiting[source].wanted;
    if (net::HTTPClient::isWebAddress(source))
        loadWeb(source, wanted);
    else
        loadFile(source, wanted);
}

void ImageStore::letGo(const std::string& source) {
    RunLoop::assertOnMainThread("ImageStore::letGo");
    auto it = m_waiting.find(source);
    if (it == m_waiting.end())
        return;
    // The flag is cleared only when no ticket is left. The ticket that is just ending already
    // counts as expired while its deleter runs.
    if (std::all_of(it->second.waiters.begin(), it->second.waiters.end(),
                    [](const Waiter& w) { return w.ticket.expired(); }))
        it->second.wanted->store(false);
}

// Called when the background work stopped because the flag was down. Someone may have asked again
// in between without starting a load, so live waiters get a new load here; with none left the
// source is forgotten.
void ImageStore::abandoned(const std::string& source) {
    RunLoop::assertOnMainThread("ImageStore::abandoned");
    auto it = m_waiting.find(source);
    if (it == m_waiting.end())
        return;
    auto& waiters = it->second.waiters;
    std::erase_if(waiters, [](const Waiter& w) { return w.ticket.expired(); });
    if (waiters.empty()) {
        m_waiting.erase(it);
        return;
    }
    it->second.wanted = std::make_shared<std::atomic<bool>>(true);
    start(source);
}

void ImageStore::loadFile(const std::string& source, std::shared_ptr<std::atomic<bool>> wanted) {
    m_queue->async([source, wanted] {
        // Checked when the task's turn comes, so that pictures scrolled past while queued cost no
        // file read or decoding.
        if (!*wanted) {
            foundation::DispatchQueue::main()->async([source] { shared().abandoned(source); });
            return;
        }
        std::string bytes;
        std::shared_ptr<ui::Image> image;
        if (foundation::FileManager::defaultManager().readFile(source, bytes))
            image = ui::Image::fromPNGData(bytes);
        if (!image)
            foundation::log(LogLevel::Warn, "image ", source, ": not found or not a PNG");
        foundation::DispatchQueue::main()->async([source, image] { shared().loaded(source, image); });
    });
}

// Tries the disk while its copy is fresh, then asks the server, with the validators of an older
// copy if there is one. Each path ends in exactly one of `answer` or `giveUp`, which the waiting
// list relies on: without either, the source would stay in m_waiting and later requests would not
// start a load.
void ImageStore::loadWeb(const std::string& source, std::shared_ptr<std::atomic<bool>> wanted) {
    m_queue->async([source, wanted] {
        auto giveUp = [source] {
            foundation::DispatchQueue::main()->async([source] { shared().abandoned(source); });
        };
        if (!*wanted) {
            giveUp();
            return;
        }
        const std::string base = basePath(source);
        Entry entry;
        // Both files must be there: an entry without its picture could draw a 304 that leaves
        // nothing to show.
        const bool kept = readEntry(base, entry) &&
                          foundation::FileManager::defaultManager().fileExistsAtPath(base + ".png");
        auto answer = [source](std::shared_ptr<ui::Image> image) {
            foundation::DispatchQueue::main()->async([source, image] { shared().loaded(source, image); });
        };
        auto fromDisk = [base]() -> std::shared_ptr<ui::Image> {
            std::string bytes;
            return foundation::FileManager::defaultManager().readFile(base + ".png", bytes)
                       ? ui::Image::fromPNGData(bytes)
                       : nullptr;
        };
        // With a max-age of 60, a picture fetched 59 seconds ago is used as it is, and one fetched
        // 60 seconds ago is asked about again. A file that does not decode also goes on to the
        // request.
        if (kept && now() - entry.fetched < entry.maxAge) {
            if (auto image = fromDisk()) {
                answer(image);
                return;
            }
        }
        net::HTTPRequest request(source);
        if (kept && !entry.etag.empty())
            request.headers["If-None-Match"] = entry.etag;
        if (kept && !entry.lastModified.empty())
            request.headers["If-Modified-Since"] = entry.lastModified;
        request.maxBodyBytes = 32u << 20;
        // The answer is decoded and kept on the store's thread, not the HTTP client's.
        net::HTTPClient::send(request, [source, base, kept, entry, answer, fromDisk, wanted,
                                        giveUp](net::HTTPResponse response) {
            shared().m_queue->async([source, base, kept, entry, answer, fromDisk, wanted, giveUp,
                                     response = std::move(response)] {
                // The server confirmed the kept picture, so only its entry is renewed. The old
                // validators stay, and a no-store answer (-1) becomes 0, which means asking again
                // next time.
                if (response.status == 304 && kept) {
                    Entry fresh = entry;
                    fresh.fetched = now();
                    fresh.maxAge = std::max<std::int64_t>(0, maxAgeOf(response));
                    writeEntry(base, fresh);
                    answer(fromDisk());
                    return;
                }
                // A truncated body is treated like a failed request, since a cut PNG must neither
                // be shown nor replace a whole one on disk.
                if (!response.ok() || response.truncated) {
                    foundation::log(LogLevel::Info, "image ", source, ": ",
                                    response.error.empty() ? "status " + std::to_string(response.status)
                                                           : response.error);
                    answer(kept ? fromDisk() : nullptr); // an old picture is better than none
                    return;
                }
                if (!*wanted) {
                    // Kept on disk for when the row comes back, not decoded now.
                    keepOnDisk(base, response);
                    giveUp();
                    return;
                }
                auto image = ui::Image::fromPNGData(response.body);
                if (!image) {
                    foundation::log(LogLevel::Info, "image ", source, ": not a PNG");
                    answer(nullptr);
                    return;
                }
                keepOnDisk(base, response);
                answer(image);
            });
        });
    });
}

// Ends the wait for a source. A null image, meaning failure, is passed on to the waiters but not
// remembered, so the next load tries again.
void ImageStore::loaded(const std::string& source, std::shared_ptr<ui::Image> image) {
    RunLoop::assertOnMainThread("ImageStore::loaded");
    auto it = m_waiting.find(source);
    if (it == m_waiting.end())
        return;
    // The list is moved out and the entry erased before the callbacks run, because a callback may
    // call load for the same source and change m_waiting. Each ticket is checked just before its
    // own call, as an earlier callback may have ended it.
    auto waiters = std::move(it->second.waiters);
    m_waiting.erase(it);
    if (image)
        remember(source, image);
    for (auto& waiter : waiters)
        if (!waiter.ticket.expired())
            waiter.done(image);
}

// Keeps m_kept, m_uses and m_bytes in step: each kept picture has one place in the use order, and
// m_bytes is the sum of their sizes. An earlier picture for the source is taken out first so that
// it is not counted twice.
void ImageStore::remember(const std::string& source, const std::shared_ptr<ui::Image>& image) {
    if (auto old = m_kept.find(source); old != m_kept.end()) {
        m_bytes -= old->second.bytes;
        m_uses.erase(old->second.use);
        m_kept.erase(old);
    }
    const std::size_t bytes = bytesOf(*image);
    if (bytes > kMemoryBytes / 4)
        return; // a picture that would push out a screenful of others is not kept
    m_uses.push_front(source);
    m_kept[source] = {image, bytes, m_uses.begin()};
    m_bytes += bytes;
    // Drops the least recently used from the back. The new picture is at the front and at most a
    // quarter of the limit, so it is not dropped itself.
    while (m_bytes > kMemoryBytes && !m_uses.empty()) {
        auto oldest = m_kept.find(m_uses.back());
        m_bytes -= oldest->second.bytes;
        m_kept.erase(oldest);
        m_uses.pop_back();
    }
}

// Pictures that views still hold live on through their shared pointers. Loads under way are not
// touched, and their results are remembered again when they arrive.
void ImageStore::clearMemory() {
    RunLoop::assertOnMainThread("ImageStore::clearMemory");
    m_kept.clear();
    m_uses.clear();
    m_bytes = 0;
}

} // namespace script::internal
