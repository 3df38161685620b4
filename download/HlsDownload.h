#pragma once
// HlsDownload: keeps an HLS lesson for offline play. It reads the master playlist, picks
// a rendition by quality, and fetches the rendition's segments (several at a time), init
// sections and AES-128 keys into the lesson's folder beside the save path, each under its
// final name only once it arrived whole. The local playlist, written last at the save
// path, points at those files: its presence is what "finished" means. A later run (after
// a pause, a crash or kill -9) reads the playlists again and fetches only what the folder
// lacks, by media sequence number, so a segment that arrived is never fetched twice and
// an address that expired (401, 403, 410) is replaced by the one a fresh playlist gives.
// Each piece is tried kRetries times more with a growing pause before the download fails;
// a download with a piece missing never finishes.
//
// Thread: the download's own thread runs it, with worker threads for the pieces; the
// events reach the given queue, in order, and stop() may be called from any thread.
// Owned by shared_ptr (its threads hold it until they end).

#include "platform/net/TransferEnd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace foundation {
class DispatchQueue;
class HlsPlaylist;
} // namespace foundation
namespace net {
class FileFetcher;
}

class HlsDownload : public std::enable_shared_from_this<HlsDownload> {
public:
    // The qualities a learner chooses by name, by the height of the picture.
    enum class Quality { Auto = 0, Smooth = 360, Standard = 540, High = 720, FullHigh = 1080 };
    // "auto", "360", "540", "720", "1080" (also the names 流畅 标清 高清 超清); none for others.
    static std::optional<Quality> qualityNamed(const std::string& name);

    static constexpr int kMaxParallel = 8;
    struct Options {
        std::string url;          // the master (or media) playlist
        std::string playlistPath; // where the local playlist goes
        Quality quality = Quality::Auto;
        int parallel = 4; // pieces at once to begin with, 1 to 8
        // Up to this many while each added connection brings more bytes a second (one
        // fewer again when the last did not); `parallel` or less: a fixed number.
        int parallelMax = kMaxParallel;
        double timeout = 60;     // seconds a piece may receive nothing
        double retryPause = 0.5; // the first pause before a retry; doubled each time
    };
    struct Events {
        // Bytes kept so far and the whole lesson's size (estimated until every size is known).
        std::function<void(std::int64_t written, std::int64_t expected)> progress;
        // The end: finished when the lesson is complete, cancelled after stop(), else failed
        // (with why).
        std::function<void(const net::TransferEnd& end)> done;
    };
    static constexpr int kRetries = 3;
    static constexpr std::int64_t kMaxPieceBytes = 200ll << 20;

    static std::shared_ptr<HlsDownload>
    start(Options options, std::shared_ptr<foundation::DispatchQueue> queue, Events events);
    ~HlsDownload();
    // Ends the download soon: pieces under way stop and are dropped, a cancelled end follows.
    void stop();

    // Whether the address names an HLS playlist (http(s), its path ending in ".m3u8").
    static bool isHlsAddress(const std::string& url);
    // The folder that holds a lesson's pieces: the save path without ".m3u8", and ".hls".
    static std::string folderFor(const std::string& playlistPath);
    // Removes a kept lesson, whole or partial: its playlist and the files of its folder
    // (nothing else: not sub-folders, not the folder when something else is in it).
    static void remove(const std::string& playlistPath);
    // The rendition a quality picks among a master playlist's variants: the highest whose
    // height is at most the quality's (1080 for auto), else the lowest; -1 for none.
    static int chooseVariant(const foundation::HlsPlaylist& master, Quality quality);

    // The size a download of the address would keep at `quality`, without downloading it:
    // the byte ranges' sum when the rendition gives them, else its BANDWIDTH × duration.
    // -1 when it cannot tell (a media playlist alone gives no bandwidth). Blocks.
    static std::int64_t estimateSize(const std::string& url, Quality quality, std::string& error);

    struct Piece;

private:
    HlsDownload(Options options, std::shared_ptr<foundation::DispatchQueue> queue, Events events);
    void run();
    // A step's outcome: none while the download goes on, else how it ended.
    using Outcome = std::optional<net::TransferEnd>;
    Outcome download();
    // Fetches a playlist (with retries); nothing and the reason when it cannot be had.
    Outcome fetchPlaylist(const std::string& url, std::string& text);
    Outcome readPlaylists(std::vector<Piece>& pieces, std::string& local);
    // Fetches the pieces not yet in the folder; answers the reason it stopped, or nothing
    // when all arrived; `expired` when an address was refused as expired.
    Outcome fetchPieces(std::vector<Piece>& pieces, bool& expired);
    void report(bool force);
    void deliver(const net::TransferEnd& end);

    Options m_options;
    std::string m_folder;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
    Events m_events;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::string m_variantUrl;    // the rendition picked (its playlist is read at each round)
    double m_bytesPerSecond = 0; // the rendition's BANDWIDTH / 8, for the estimate

    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    std::vector<net::FileFetcher*> m_fetchers; // the fetches under way, for stop()
    std::int64_t m_complete = 0;               // bytes of the pieces complete
    std::int64_t m_inFlight = 0;               // bytes of the pieces under way
    std::int64_t m_estimateRest = 0;           // the estimate for the pieces not yet complete
    // Segments without an estimate of their own count as the average of those complete.
    std::int64_t m_unknownRest = 0, m_segmentsDone = 0, m_segmentBytesDone = 0;
    std::int64_t m_lastReported = -1;
    std::chrono::steady_clock::time_point m_lastReport{};
};
