/*
 * Downloads an HLS lesson on a thread of its own: it reads the playlist, fetches the keys, init
 * sections and segments into a folder beside the save path, and writes a local playlist that
 * points at them. run() drives download(), which alternates readPlaylists() and fetchPieces()
 * while addresses expire. The files in the folder are the record of progress, so a later run
 * fetches just the pieces it does not find there. Counters and the list of active fetchers are
 * shared between the workers, report() and stop() under m_lock. Progress and the end are posted to
 * the caller's queue.
 */
#include "download/HlsDownload.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/HlsPlaylist.h"
#include "platform/foundation/Log.h"
#include "platform/net/FileFetcher.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using foundation::HlsPlaylist;
using foundation::log;
using foundation::LogLevel;

// One file to fetch into the folder. A worker takes a piece by its index and is then the sole
// writer of its fields; fetchPieces() reads done again after joining the threads, so these fields
// need no lock.
struct HlsDownload::Piece {
    enum class Kind { Key, Map, Segment } kind = Kind::Segment;
    std::string name; // the file's name in the folder
    std::string url;
    HlsPlaylist::Range range;
    double duration = 0;
    std::int64_t sequence = 0;
    bool done = false;
    std::int64_t size = 0;     // once done
    std::int64_t estimate = 0; // until done
};

namespace {

constexpr std::int64_t kMaxPlaylistBytes = 8 << 20;
constexpr std::int64_t kMaxKeyBytes = 4096;
// Seconds over which the download's rate is taken before another connection is tried.
constexpr double kRateWindow = 0.05;
constexpr int kMaxRefreshes = 3;
// Holds the height and bandwidth of the rendition picked, so that a later run continues with the
// same one.
const char* const kRenditionFile = "rendition";

// Answers -1 for a missing path or something other than a regular file, which keeps an empty file
// (0) apart from no file.
std::int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

// A piece's extension as FFmpeg's HLS reader takes it for a local file; "ts" for others.
std::string extensionOf(const std::string& url, const char* fallback) {
    static const std::set<std::string> allowed = {"3gp",  "aac", "ac3", "eac3",  "flac", "m4a",
                                                  "m4s",  "m4v", "mov", "mp2",   "mp3",  "mp4",
                                                  "mpeg", "mpg", "ts",  "mpegts"};
    // The query goes first, because it may hold slashes and dots of its own. "v/One.M4S?t=a/b.x"
    // is cut to "v/One.M4S", then "One.M4S", and gives "m4s". Without a slash, rfind answers npos
    // and adding 1 wraps to 0, so the whole string stays.
    std::string path = url.substr(0, url.find_first_of("?#"));
    path = path.substr(path.rfind('/') + 1);
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return fallback;
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return allowed.count(ext) ? ext : fallback;
}

// Sleeps in steps of 20 ms so that a stop cuts a long retry pause short; answers false when
// stopped.
bool sleepUnlessStopped(double seconds, const std::atomic<bool>& stop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (stop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !stop;
}

// Statuses taken to mean that the address itself has lapsed. They lead to a fresh read of the
// playlist instead of a retry of the same address.
bool expiredStatus(int status) {
    return status == 401 || status == 403 || status == 410;
}

} // namespace

std::optional<HlsDownload::Quality> HlsDownload::qualityNamed(const std::string& name) {
    // i18n-begin: words a catalogue may name a quality by
    static const std::pair<const char*, Quality> names[] = {
        {"auto", Quality::Auto},      {"", Quality::Auto},         {"360", Quality::Smooth},
        {"360p", Quality::Smooth},    {"流畅", Quality::Smooth},   {"540", Quality::Standard},
        {"540p", Quality::Standard},  {"标清", Quality::Standard}, {"720", Quality::High},
        {"720p", Quality::High},      {"高清", Quality::High},     {"1080", Quality::FullHigh},
        {"1080p", Quality::FullHigh}, {"超清", Quality::FullHigh}};
    // i18n-end
    for (const auto& [text, quality] : names)
        if (name == text)
            return quality;
    // The match is exact, so "720P" is not recognised; an empty name means automatic.
    return std::nullopt;
}

bool HlsDownload::isHlsAddress(const std::string& url) {
    return HlsPlaylist::isPlaylistAddress(url);
}

// "a/b.m3u8" gives "a/b.hls", and a path without that ending just gains ".hls". The folder lies
// beside the playlist, which lets the playlist name its pieces by relative paths.
std::string HlsDownload::folderFor(const std::string& playlistPath) {
    std::string base = playlistPath;
    if (base.size() > 5 && base.compare(base.size() - 5, 5, ".m3u8") == 0)
        base.resize(base.size() - 5);
    return base + ".hls";
}

void HlsDownload::remove(const std::string& playlistPath) {
    ::unlink(playlistPath.c_str());
    // The status is taken without following links, so a symbolic link standing where the folder
    // should be is left alone. Deletion goes one level deep and unlinks files and links only,
    // never the target of a link.
    const std::filesystem::path folder = folderFor(playlistPath);
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec)))
        return;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) || entry.is_symlink(ec))
            ::unlink(entry.path().c_str());
    ::rmdir(folder.c_str()); // stays when something else is in it
}

// Takes the tallest variant within the limit, or the lowest one when none fits. With 360, 720 and
// 1080 on offer, a limit of 540 picks 360; with just 720 and 1080 it picks 720. Answers -1 for an
// empty list.
int HlsDownload::chooseVariant(const HlsPlaylist& master, Quality quality) {
    const int limit = quality == Quality::Auto ? 1080 : static_cast<int>(quality);
    int best = -1, lowest = -1;
    const auto& v = master.variants();
    // Audio-only and unsized variants count as height 0: a fit, below every picture.
    auto better = [&](int a, int b) {
        // Equal heights are decided by the higher bandwidth.
        return v[a].height != v[b].height ? v[a].height > v[b].height : v[a].bandwidth > v[b].bandwidth;
    };
    for (int i = 0; i < static_cast<int>(v.size()); ++i) {
        // The arguments are swapped on purpose: i replaces lowest when lowest is the better of the
        // two.
        if (lowest < 0 || better(lowest, i))
            lowest = i;
        if (v[i].height <= limit && (best < 0 || better(i, best)))
            best = i;
    }
    return best >= 0 ? best : lowest;
}

// Blocks on the network, so it does not belong on a thread that must stay responsive. It tries the
// sum of the byte ranges first, then bandwidth times duration, then sampled segment sizes; on
// failure it answers -1 and fills error.
std::int64_t HlsDownload::estimateSize(const std::string& url, Quality quality, std::string& error) {
    net::FileFetcher fetcher(20);
    std::string text;
    auto r = fetcher.toMemory(url, 0, -1, kMaxPlaylistBytes, text);
    if (!r.ok()) {
        error = r.end.text;
        return -1;
    }
    auto playlist = HlsPlaylist::parse(text, url, error);
    if (!playlist)
        return -1;
    double bytesPerSecond = 0;
    std::string media = url;
    if (playlist->isMaster()) {
        const int chosen = chooseVariant(*playlist, quality);
        if (chosen < 0) {
            error = "a master playlist without renditions";
            return -1;
        }
        const auto& v = playlist->variants()[static_cast<std::size_t>(chosen)];
        // The mean rate when the playlist gives it: the peak overstates a whole lesson.
        bytesPerSecond = static_cast<double>(v.averageBandwidth > 0 ? v.averageBandwidth : v.bandwidth) / 8;
        media = v.url;
        r = fetcher.toMemory(media, 0, -1, kMaxPlaylistBytes, text);
        if (!r.ok()) {
            error = r.end.text;
            return -1;
        }
        playlist = HlsPlaylist::parse(text, media, error);
        if (!playlist)
            return -1;
    }
    std::int64_t ranges = 0;
    // Starts false for a playlist without segments, which would otherwise pass as an exact size of
    // 0.
    bool allRanges = !playlist->segments().empty();
    for (const auto& s : playlist->segments()) {
        allRanges = allRanges && s.range.length >= 0;
        ranges += std::max<std::int64_t>(0, s.range.length);
    }
    if (allRanges)
        return ranges;
    if (bytesPerSecond <= 0) {
        // No bandwidth to go by: a few segments' sizes (their first byte asked for), spread
        // over the lesson.
        const auto& segments = playlist->segments();
        std::int64_t sampled = 0, count = 0;
        // With one segment the three indexes are all 0, and the count test keeps it from being
        // sampled again. With none, size() - 1 wraps to a huge number, the bounds test skips each
        // index and count stays 0, which is reported as an error below.
        for (std::size_t i : {std::size_t(0), segments.size() / 2, segments.size() - 1}) {
            if (i >= segments.size() || (count > 0 && i == 0))
                continue;
            std::string first;
            auto probe = fetcher.toMemory(segments[i].url, 0, 1, 1, first);
            if (probe.resourceSize > 0)
                sampled += probe.resourceSize, ++count;
        }
        if (count == 0) {
            error = "the playlist gives no bandwidth and its segments no size";
            return -1;
        }
        // Three samples totalling 3,000,000 bytes average 1,000,000; over 100 segments that makes
        // 100,000,000.
        return sampled / count * static_cast<std::int64_t>(segments.size());
    }
    // A rendition of 2,000,000 bits a second is 250,000 bytes a second, so a lesson of 600 s is
    // put at 150,000,000 bytes.
    return static_cast<std::int64_t>(std::llround(playlist->duration() * bytesPerSecond));
}

std::shared_ptr<HlsDownload>
HlsDownload::start(Options options, std::shared_ptr<foundation::DispatchQueue> queue, Events events) {
    std::shared_ptr<HlsDownload> d(new HlsDownload(std::move(options), std::move(queue), std::move(events)));
    // The thread is detached and holds its own reference, so the download outlives a caller that
    // drops the returned pointer; stop() is the way to end it early.
    std::thread([d] { d->run(); }).detach();
    return d;
}

HlsDownload::HlsDownload(Options options, std::shared_ptr<foundation::DispatchQueue> queue, Events events)
    : m_options(std::move(options))
    , m_folder(folderFor(m_options.playlistPath))
    , m_queue(std::move(queue))
    , m_events(std::move(events)) {
    // parallel is clamped first because it is the lower bound for parallelMax. In the other order
    // a large parallel could make that lower bound exceed the upper one, which std::clamp does not
    // allow.
    m_options.parallel = std::clamp(m_options.parallel, 1, kMaxParallel);
    m_options.parallelMax = std::clamp(m_options.parallelMax, m_options.parallel, kMaxParallel);
}

HlsDownload::~HlsDownload() = default;

// Returns without waiting: the end arrives later through the done event. The flag is set before
// the lock is taken, so a worker that registers its fetcher after this loop has passed finds the
// flag already set.
void HlsDownload::stop() {
    m_stop = true;
    std::lock_guard guard(m_lock);
    for (auto* fetcher : m_fetchers)
        fetcher->abort();
}

void HlsDownload::run() {
    foundation::setCurrentThreadName("hls.download");
    // An empty Outcome stands for success throughout this class. A stop seen here overrides
    // whatever download() answered, success included.
    net::TransferEnd end = download().value_or(net::TransferEnd::finished());
    if (m_stop)
        end = net::TransferEnd::cancelled();
    deliver(end);
}

void HlsDownload::deliver(const net::TransferEnd& end) {
    // The forced report is queued ahead of the end, so on a serial queue the listener sees the
    // final byte count before done.
    if (end.isFinished())
        report(true);
    m_queue->async([self = shared_from_this(), end] {
        if (self->m_events.done)
            self->m_events.done(end);
    });
}

HlsDownload::Outcome HlsDownload::download() {
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec)
        return net::TransferEnd::failed("cannot create " + m_folder + ": " + ec.message());
    std::vector<Piece> pieces;
    std::string local;
    // Each turn reads the playlist and fetches what is still lacking. Only an expired address
    // leads to another turn, at most kMaxRefreshes (3) times, so the playlist is read four times
    // at most; another failure ends the download at once.
    for (int refreshes = 0;; ++refreshes) {
        if (auto why = readPlaylists(pieces, local))
            return why;
        bool expired = false;
        auto why = fetchPieces(pieces, expired);
        if (m_stop)
            return net::TransferEnd::cancelled();
        if (!why)
            break;
        if (!expired || refreshes == kMaxRefreshes)
            return why;
        log(LogLevel::Info, "hls download: ", why->text, "; reading the playlist again");
    }
    std::string error;
    // Written last, once each piece is in place, so a run that stops or fails on the way leaves no
    // new playlist pointing at absent files.
    if (!foundation::FileManager::defaultManager().writeFileAtomically(m_options.playlistPath, local.data(),
                                                                       local.size(), &error))
        return net::TransferEnd::failed("cannot write " + m_options.playlistPath + ": " + error);
    return std::nullopt;
}

// Fetches a playlist into text, trying up to kRetries + 1 times with a pause that doubles:
// retryPause, then twice, then four times that. The fetcher is listed in m_fetchers meanwhile so
// that stop() can abort it.
HlsDownload::Outcome HlsDownload::fetchPlaylist(const std::string& url, std::string& text) {
    net::FileFetcher fetcher(m_options.timeout);
    {
        std::lock_guard guard(m_lock);
        m_fetchers.push_back(&fetcher);
    }
    Outcome failure;
    for (int attempt = 0;; ++attempt) {
        auto r = fetcher.toMemory(url, 0, -1, kMaxPlaylistBytes, text);
        if (r.ok() || r.end.isCancelled() || m_stop) {
            if (!r.ok())
                failure = net::TransferEnd::cancelled();
            break;
        }
        // A playlist refused outright will not come with waiting.
        if ((r.status >= 400 && r.status < 500 && r.status != 408 && r.status != 429) ||
            attempt == kRetries || !sleepUnlessStopped(m_options.retryPause * (1 << attempt), m_stop)) {
            failure = net::TransferEnd::failed("the playlist " + url + " could not be read: " + r.end.text,
                                               r.end.code);
            break;
        }
    }
    // The fetcher is a local object, so its pointer must leave the list before this function
    // returns; otherwise stop() would call abort() on a dead object.
    std::lock_guard guard(m_lock);
    m_fetchers.erase(std::find(m_fetchers.begin(), m_fetchers.end(), &fetcher));
    return failure;
}

// Turns the playlist into the list of pieces and the text of the local playlist, checks which
// pieces the folder already holds and sets the counters that report() uses. It must run before
// fetchPieces() and while no worker is active, since it replaces the piece list and the counts.
HlsDownload::Outcome HlsDownload::readPlaylists(std::vector<Piece>& pieces, std::string& local) {
    std::string text, error;
    if (auto why = fetchPlaylist(m_options.url, text))
        return why;
    auto playlist = HlsPlaylist::parse(text, m_options.url, error);
    if (!playlist)
        return net::TransferEnd::failed(m_options.url + ": " + error);
    if (playlist->isMaster()) {
        // The rendition an earlier read or run picked stays picked (its pieces are in the
        // folder); a fresh master, after an expiry, gives its fresh address.
        auto nameOf = [](const HlsPlaylist::Variant& v) {
            // A variant is known by height and bandwidth, as in "720 2500000", and not by its
            // address, which may differ in a fresh master.
            return std::to_string(v.height) + " " + std::to_string(v.bandwidth);
        };
        std::string kept;
        foundation::FileManager::defaultManager().readFile(m_folder + "/" + kRenditionFile, kept);
        const auto& variants = playlist->variants();
        int chosen = -1;
        for (int i = 0; i < static_cast<int>(variants.size()); ++i)
            if (!kept.empty() && kept == nameOf(variants[static_cast<std::size_t>(i)]))
                chosen = i;
        if (chosen < 0)
            chosen = chooseVariant(*playlist, m_options.quality);
        if (chosen < 0)
            return net::TransferEnd::failed(m_options.url + ": a master playlist without renditions");
        const auto& v = variants[static_cast<std::size_t>(chosen)];
        if (kept != nameOf(v)) {
            const std::string choice = nameOf(v);
            foundation::FileManager::defaultManager().writeFileAtomically(
                m_folder + "/" + kRenditionFile, choice.data(), choice.size(), &error);
        }
        m_variantUrl = v.url;
        // Bandwidth is in bits a second; the estimates below count bytes.
        m_bytesPerSecond = static_cast<double>(v.averageBandwidth > 0 ? v.averageBandwidth : v.bandwidth) / 8;
        if (auto why = fetchPlaylist(m_variantUrl, text))
            return why;
        playlist = HlsPlaylist::parse(text, m_variantUrl, error);
        if (!playlist)
            return net::TransferEnd::failed(m_variantUrl + ": " + error);
        // Only one level of master is followed.
        if (playlist->isMaster())
            return net::TransferEnd::failed(m_variantUrl +
                                            ": a master playlist where a rendition's was expected");
    }
    if (!playlist->ended())
        return net::TransferEnd::failed(
            "a live stream (a playlist without an end) cannot be kept for offline play");
    if (playlist->segments().empty())
        return net::TransferEnd::failed("a playlist without segments");
    // The pieces, named by what they are (a segment by its media sequence number), so a
    // fresh playlist with other addresses maps onto the files already here.
    std::vector<Piece> fresh;
    HlsPlaylist::Places places;
    const std::string folderName = std::filesystem::path(m_folder).filename().string();
    for (std::size_t i = 0; i < playlist->keys().size(); ++i) {
        Piece p;
        p.kind = Piece::Kind::Key;
        // FFmpeg's HLS reader opens a local file only under a media extension, a key too.
        p.name = "key-" + std::to_string(i) + ".key.ts";
        p.url = playlist->keys()[i].url;
        fresh.push_back(p);
        places.keys.push_back(folderName + "/" + p.name);
    }
    for (std::size_t i = 0; i < playlist->maps().size(); ++i) {
        Piece p;
        p.kind = Piece::Kind::Map;
        p.url = playlist->maps()[i].url;
        p.range = playlist->maps()[i].range;
        p.name = "init-" + std::to_string(i) + "." + extensionOf(p.url, "mp4");
        fresh.push_back(p);
        places.maps.push_back(folderName + "/" + p.name);
    }
    for (const auto& s : playlist->segments()) {
        // The kind stays at its default, Segment.
        Piece p;
        p.url = s.url;
        p.range = s.range;
        p.duration = s.duration;
        p.sequence = s.sequence;
        p.name = "seg-" + std::to_string(s.sequence) + "." + extensionOf(s.url, "ts");
        // Refuses early when the playlist declares the length. A segment without a range has a
        // negative length and passes here; the limit given to toFile() applies to it during the
        // fetch.
        if (p.range.length > kMaxPieceBytes)
            return net::TransferEnd::failed("segment " + std::to_string(s.sequence) +
                                            " is over 200 MB: refused");
        fresh.push_back(p);
        places.segments.push_back(folderName + "/" + p.name);
    }
    // What is in the folder already; what an earlier read of this run fetched stays done.
    std::int64_t complete = 0, completeSegments = 0, completeSegmentBytes = 0;
    for (auto& p : fresh) {
        const std::int64_t size = fileSize(m_folder + "/" + p.name);
        // A file under its final name was renamed there after a whole fetch, so its presence is
        // enough when the length is unknown. When the playlist gives a length, the size must match
        // it too.
        p.done = size >= 0 && (p.range.length < 0 || size == p.range.length);
        if (p.done) {
            p.size = size;
            complete += size;
            if (p.kind == Piece::Kind::Segment)
                ++completeSegments, completeSegmentBytes += size;
        }
        ::unlink((m_folder + "/" + p.name + ".part").c_str()); // a piece cut short starts again
    }
    std::int64_t rest = 0, unknown = 0;
    for (auto& p : fresh) {
        if (p.done)
            continue;
        // The best knowledge comes first: the exact range, then duration times rate, so 6 s at
        // 250,000 bytes a second count as 1,500,000. A segment with neither is counted as unknown,
        // and report() gives it the average size of the finished ones. Keys and init sections have
        // no duration and add 0 unless a range is given.
        if (p.range.length >= 0)
            p.estimate = p.range.length;
        else if (m_bytesPerSecond > 0)
            p.estimate = static_cast<std::int64_t>(p.duration * m_bytesPerSecond);
        else if (p.kind == Piece::Kind::Segment)
            ++unknown;
        rest += p.estimate;
    }
    // What plays offline is the local playlist: it must read back as these very segments.
    local = playlist->write(places);
    std::string back;
    // The address is a placeholder base for resolving the relative names and nothing is fetched
    // from it.
    const auto again = HlsPlaylist::parse(local, "http://local/" + folderName + ".m3u8", back);
    if (!again || again->segments().size() != playlist->segments().size())
        return net::TransferEnd::failed("the local playlist does not read back" +
                                        (back.empty() ? std::string() : ": " + back));
    for (std::size_t i = 0; i < again->segments().size(); ++i)
        if (std::abs(again->segments()[i].duration - playlist->segments()[i].duration) > 1e-5 ||
            again->segments()[i].sequence != playlist->segments()[i].sequence)
            return net::TransferEnd::failed("the local playlist does not read back: segment " +
                                            std::to_string(i) + " differs");
    pieces = std::move(fresh);
    {
        // The counts are rebuilt from what the folder holds, so pieces finished before an expiry
        // are not added a second time.
        std::lock_guard guard(m_lock);
        m_complete = complete;
        m_inFlight = 0;
        m_estimateRest = rest;
        m_unknownRest = unknown;
        m_segmentsDone = completeSegments;
        m_segmentBytesDone = completeSegmentBytes;
    }
    report(true);
    return std::nullopt;
}

// Fetches the pieces not yet done with a varying number of worker threads, while the calling
// thread adjusts that number. The workers refer to locals of this function and to elements of
// pieces, so the vector must not be resized and each thread must be joined before returning. Sets
// expired when an address was refused, which tells download() to read the playlist again.
HlsDownload::Outcome HlsDownload::fetchPieces(std::vector<Piece>& pieces, bool& expired) {
    std::vector<std::size_t> jobs;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!pieces[i].done)
            jobs.push_back(i);
    std::size_t next = 0; // under m_lock, as are the four below
    bool halt = false;
    Outcome failure;
    std::size_t wanted = 0, running = 0; // connections the download wants, and has
    auto work = [&] {
        net::FileFetcher fetcher(m_options.timeout);
        {
            std::lock_guard guard(m_lock);
            m_fetchers.push_back(&fetcher);
            // Checked under the same lock as the registration: either stop() finds this fetcher in
            // the list or the flag is already visible here.
            if (m_stop)
                fetcher.abort();
        }
        for (;;) {
            std::size_t job;
            {
                std::lock_guard guard(m_lock);
                // A worker looks here between pieces only, so lowering wanted or setting halt lets
                // a piece under way finish first. When more workers run than are wanted, one
                // leaves here.
                if (halt || m_stop || next == jobs.size() || running > wanted)
                    break;
                job = jobs[next++];
            }
            Piece& p = pieces[job];
            const std::string part = m_folder + "/" + p.name + ".part";
            Outcome why;
            for (int attempt = 0;; ++attempt) {
                // Counts the bytes of this attempt alone, so that a failed attempt can be taken
                // back out of m_inFlight in full.
                std::int64_t got = 0;
                auto r = fetcher.toFile(p.url, std::max<std::int64_t>(0, p.range.offset), p.range.length,
                                        part, p.kind == Piece::Kind::Key ? kMaxKeyBytes : kMaxPieceBytes,
                                        [&](std::int64_t n) {
                                            got += n;
                                            {
                                                std::lock_guard guard(m_lock);
                                                m_inFlight += n;
                                            }
                                            report(false);
                                        });
                // The rename makes the piece appear under its final name in one step, so a file
                // cut short is never mistaken for a finished one. A failed rename turns the result
                // into an error and takes the retry path below.
                if (r.ok() && ::rename(part.c_str(), (m_folder + "/" + p.name).c_str()) != 0)
                    r.end = net::TransferEnd::failed("cannot keep " + p.name, net::URLErrorCannotWriteToFile);
                {
                    std::lock_guard guard(m_lock);
                    // Leaving m_inFlight and joining m_complete happen under one lock, so report()
                    // cannot see the bytes counted twice or not at all.
                    m_inFlight -= got;
                    if (r.ok()) {
                        m_complete += r.bytes;
                        m_estimateRest -= p.estimate;
                        if (p.kind == Piece::Kind::Segment) {
                            ++m_segmentsDone, m_segmentBytesDone += r.bytes;
                            // A segment with an estimate of 0 is one that was counted as unknown
                            // when the playlist was read.
                            if (p.estimate == 0)
                                --m_unknownRest;
                        }
                    }
                }
                if (r.ok()) {
                    p.done = true;
                    p.size = r.bytes;
                    report(false);
                    break;
                }
                ::unlink(part.c_str());
                // No failure is noted here: after a stop the worker leaves at the top of its loop,
                // and fetchPieces() answers cancelled.
                if (r.end.isCancelled() || m_stop)
                    break;
                const std::string what = p.kind == Piece::Kind::Segment
                                             ? "segment " + std::to_string(p.sequence)
                                         : p.kind == Piece::Kind::Key ? std::string("a key")
                                                                      : std::string("an init section");
                if (expiredStatus(r.status)) {
                    std::lock_guard guard(m_lock);
                    expired = true;
                    halt = true;
                    // Replaces a failure noted by another worker, because expired decides what
                    // download() does next and the text should belong to it. The other workers
                    // finish their current piece and then see halt.
                    failure =
                        net::TransferEnd::failed(what + " was refused (" + r.end.text + ")", r.end.code);
                    break;
                }
                const bool tooLarge = r.end.code == net::URLErrorDataLengthExceedsMaximum; // no retry helps
                // The first retry waits retryPause and each later one twice as long as the one
                // before. A stop during the pause also lands here, but the cancelled answer after
                // the join takes precedence over this text.
                if (tooLarge || attempt == kRetries ||
                    !sleepUnlessStopped(m_options.retryPause * (1 << attempt), m_stop)) {
                    why = net::TransferEnd::failed(what + " could not be fetched after " +
                                                       std::to_string(attempt + 1) + " tries: " + r.end.text,
                                                   r.end.code);
                    break;
                }
                log(LogLevel::Info, "hls download: ", what, ": ", r.end.text, "; trying again");
            }
            if (why) {
                std::lock_guard guard(m_lock);
                halt = true;
                // The first failure is kept; later ones are often just its consequences.
                if (!failure)
                    failure = why;
                break;
            }
        }
        std::lock_guard guard(m_lock);
        m_fetchers.erase(std::find(m_fetchers.begin(), m_fetchers.end(), &fetcher));
        --running;
    };
    std::vector<std::thread> threads;
    auto addWorker = [&] {
        std::lock_guard guard(m_lock);
        // Both counts rise before the thread starts, and under the lock, so the new worker cannot
        // find running above wanted and leave at once.
        ++wanted, ++running;
        threads.emplace_back(work);
    };
    // No more threads than pieces: with 3 pieces left and parallel at 4, three start, and with
    // nothing left none do.
    const auto first = std::min<std::size_t>(static_cast<std::size_t>(m_options.parallel), jobs.size());
    for (std::size_t i = 0; i < first; ++i)
        addWorker();
    // More connections while they bring more bytes a second: a server that holds every
    // answer back a while (latency) is paid once per round of pieces, so rounds of more
    // pieces go faster until the link or the server is full. When the last ones added
    // brought less than a tenth more, half of them go again and the number stays.
    const auto most = static_cast<std::size_t>(m_options.parallelMax);
    double best = 0;
    std::size_t added = 0; // by the last step
    std::int64_t lastBytes = 0;
    auto lastTime = std::chrono::steady_clock::now();
    for (bool growing = most > first;;) {
        if (!sleepUnlessStopped(kRateWindow, m_stop))
            break;
        std::int64_t bytes;
        bool more;
        {
            std::lock_guard guard(m_lock);
            bytes = m_complete + m_inFlight;
            // Once the last piece is handed out a further connection would find no work, so the
            // loop ends and the join below waits for the rest.
            more = !halt && next < jobs.size();
        }
        if (!more)
            break;
        // When the number is settled this thread merely keeps waiting until the pieces are handed
        // out or the download halts.
        if (!growing)
            continue;
        const auto now = std::chrono::steady_clock::now();
        const double rate =
            static_cast<double>(bytes - lastBytes) / std::chrono::duration<double>(now - lastTime).count();
        lastBytes = bytes, lastTime = now;
        std::size_t have;
        {
            std::lock_guard guard(m_lock);
            have = wanted;
        }
        if (rate > best * 1.1 && have < most) {
            // As TCP starts: twice as many while that pays, so that a short lesson reaches
            // its number before it ends.
            best = rate;
            // From 4 connections with a maximum of 16 this adds 4, then 8; with a maximum of 6 it
            // adds 2.
            added = std::min(most, 2 * have) - have;
            for (std::size_t i = 0; i < added; ++i)
                addWorker();
        } else {
            growing = false;
            // If the step from 4 to 8 did not pay, added is 4 and half of it goes, leaving 6. The
            // count never falls below the number it began with, and a step of one is taken back
            // whole.
            if (rate <= best * 1.1 && have > first)
                have -=
                    std::min(have - first, std::max<std::size_t>(1, added / 2)); // they end after their piece
            {
                std::lock_guard guard(m_lock);
                wanted = have;
            }
            log(LogLevel::Debug, "hls download: ", have, " connections");
        }
    }
    // Joined on failure and stop as well, since the workers still use this function's locals.
    for (std::size_t i = 0; i < threads.size(); ++i)
        threads[i].join();
    if (m_stop)
        return net::TransferEnd::cancelled();
    if (failure)
        return failure;
    // Catches a piece that ended without a recorded failure, so that the local playlist is not
    // written with a gap.
    for (const auto& p : pieces)
        if (!p.done)
            return net::TransferEnd::failed(p.name + " is missing");
    return std::nullopt;
}

// Works out the bytes written and the total expected, and posts them to the queue. Unless forced,
// it stays silent when the count has not changed or the last report is under 100 ms old, since
// workers call it for each chunk that arrives.
void HlsDownload::report(bool force) {
    std::int64_t written, expected;
    {
        std::lock_guard guard(m_lock);
        const auto now = std::chrono::steady_clock::now();
        written = m_complete + m_inFlight;
        std::int64_t rest = std::max<std::int64_t>(0, m_estimateRest);
        // With 3 segments done at 6,000,000 bytes together and 5 of unknown size, this adds 5
        // times 2,000,000.
        if (m_unknownRest > 0 && m_segmentsDone > 0)
            rest += m_unknownRest * (m_segmentBytesDone / m_segmentsDone);
        // A piece in flight still has its whole estimate in rest, so m_inFlight is not added to
        // the total. The maximum keeps the total from falling below what is written when the
        // estimates were too low.
        expected = std::max(written, m_complete + rest);
        if (written == m_lastReported && !force)
            return;
        if (!force && now - m_lastReport < std::chrono::milliseconds(100))
            return;
        m_lastReported = written;
        m_lastReport = now;
    }
    // Posted after the lock is released, with copies of the two numbers and a reference that keeps
    // the download alive until the listener has run.
    m_queue->async([self = shared_from_this(), written, expected] {
        if (self->m_events.progress)
            self->m_events.progress(written, expected);
    });
}
