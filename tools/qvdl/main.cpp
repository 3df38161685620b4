// qvdl: queue lesson downloads from a terminal through the application's own download
// manager, and watch them. On a terminal, a line per download shows its progress; with
// --porcelain (or when the output is not a terminal) it prints one line per progress report
// and state change, in the order they happen, with the fields the script application
// receives.
//
//   qvdl [--home DIR] [--max N] [--cellular on|off] [--quality Q] [--segments N] [--porcelain]
//        start KEY URL PATH [...]
//   qvdl [--home DIR] resume      restarts every waiting, paused or failed download
//   qvdl [--home DIR] list        prints the stored downloads
//
// An HLS address (a path ending in ".m3u8") is kept whole: the rendition --quality picks
// (auto, 360, 540, 720, 1080), --segments N of its segments at a time (1 to 8; 4), its
// playlist at PATH and its segments in the folder beside it (PATH without ".m3u8", ".hls").
//
// Exit status: 0 when every download finished, 1 when any failed, 2 on bad arguments.
// Ctrl-C (or SIGTERM) acts like the application's termination: running downloads are
// marked waiting, and `qvdl resume` continues them where they stopped.

#include "download/HWDataBaseManager.h"
#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Language.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProgramHelp.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/MeteredConnection.h"
#include "tools/qvdl/ProgressBoard.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using foundation::Notification;
using foundation::NotificationCenter;

namespace {

// In the catalogue: --help reads in the person's language.
const char* const kUsage = foundation::N_(
    "usage: qvdl [--home DIR] [--max N] [--cellular on|off] [--quality Q] [--segments N] [--porcelain]\n"
    "            start KEY URL PATH [KEY URL PATH ...]\n"
    "       qvdl [--home DIR] [--porcelain] resume\n"
    "       qvdl [--home DIR] list\n"
    "  On a terminal each download is a line with its progress, rate, time left and state;\n"
    "  --porcelain (or output that is not a terminal) prints one machine line per report:\n"
    "  st=STATE key=KEY total=BYTES current=BYTES path=PATH\n"
    "  An HLS address (.m3u8) is kept whole: PATH gets its playlist, PATH.hls/ its segments;\n"
    "  --quality auto|360|540|720|1080 picks the rendition, --segments 1-8 (4) fetch at once.\n");

int usage(const std::string& why = {}) {
    return foundation::usageError("qvdl", why, kUsage);
}

std::mutex g_printLock;
std::mutex g_stateLock;
std::map<std::string, std::int64_t> g_watched; // key → last state; protected by g_stateLock
std::atomic<bool> g_done{false};
ProgressBoard* g_board = nullptr; // on a terminal, without --porcelain

void printEvent(const HWDownloadModel& m) {
    if (g_board) {
        g_board->update(m.vid(), static_cast<int>(m.state()), m.totalFileSize(), m.tmpFileSize());
        return;
    }
    // The body of the script's "DownloadState" event.
    std::lock_guard guard(g_printLock);
    HWDownloadModel copy = m;
    std::printf("st=%d key=%s total=%ld current=%ld path=%s\n", static_cast<int>(m.state()), m.vid().c_str(),
                static_cast<long>(m.totalFileSize()), static_cast<long>(m.tmpFileSize()),
                copy.localPath().c_str());
    std::fflush(stdout);
}

void noteState(const HWDownloadModel& m) {
    std::lock_guard guard(g_stateLock);
    auto it = g_watched.find(m.vid());
    if (it == g_watched.end())
        return;
    it->second = m.state();
    bool all = true;
    for (auto& [key, state] : g_watched)
        all = all && (state == HWDownloadStateFinished || state == HWDownloadStateFailed);
    if (all) {
        g_done = true;
        foundation::RunLoop::main().stop();
    }
}

int exitStatus() {
    std::lock_guard guard(g_stateLock);
    for (auto& [key, state] : g_watched)
        if (state != HWDownloadStateFinished)
            return 1;
    return 0;
}

void firstRunSettings(foundation::UserDefaults& defaults) {
    if (!defaults.boolForKey("HWProjectOnceKey")) {
        defaults.setInteger(2, HWDownloadMaxConcurrentCountKey);
        defaults.setBool(true, HWDownloadAllowsCellularAccessKey);
        defaults.setBool(true, "HWProjectOnceKey");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (auto done = foundation::answerHelpOrVersion(argc, argv, "qvdl", kUsage))
        return *done;
    // Ending signals are taken by one thread of ours, never by the transfer threads.
    sigset_t endings;
    sigemptyset(&endings);
    sigaddset(&endings, SIGINT);
    sigaddset(&endings, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endings, nullptr);

    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<long> max;
    std::optional<bool> cellular;
    std::optional<std::string> quality;
    std::optional<long> segments;
    bool porcelain = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (args[i] == "--home" && i + 1 < args.size())
            foundation::Paths::setHome(args[++i]);
        else if (args[i] == "--porcelain")
            porcelain = true;
        else if (args[i] == "--max" && i + 1 < args.size()) {
            char* end = nullptr;
            long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || n < 1)
                return usage();
            max = n;
        } else if (args[i] == "--quality" && i + 1 < args.size()) {
            quality = args[++i];
            if (!HlsDownload::qualityNamed(*quality))
                return usage("--quality is one of auto, 360, 540, 720, 1080");
        } else if (args[i] == "--segments" && i + 1 < args.size()) {
            char* end = nullptr;
            long n = std::strtol(args[++i].c_str(), &end, 10);
            if (*end || n < 1 || n > 8)
                return usage("--segments is 1 to 8");
            segments = n;
        } else if (args[i] == "--cellular" && i + 1 < args.size()) {
            std::string v = args[++i];
            if (v != "on" && v != "off")
                return usage();
            cellular = v == "on";
        } else
            break;
    }
    if (i >= args.size())
        return usage();
    const std::string command = args[i++];
    std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
    if (command == "start" && (rest.empty() || rest.size() % 3 != 0))
        return usage();
    if ((command == "resume" || command == "list") && !rest.empty())
        return usage();
    if (command != "start" && command != "resume" && command != "list")
        return usage("unknown command \"" + command + "\"");

    auto& store = HWDataBaseManager::shareManager();
    if (command == "list") {
        for (auto& m : store.getAllCacheData())
            std::printf("%s st=%d total=%ld current=%ld path=%s url=%s\n", m.vid().c_str(),
                        static_cast<int>(m.state()), static_cast<long>(m.totalFileSize()),
                        static_cast<long>(m.tmpFileSize()), m.localPath().c_str(), m.url().c_str());
        return 0;
    }

    // One transfer session per home: a second qvdl would fight the first over its transfers.
    std::string lockPath = foundation::Paths::dataDirectory() + "/qvdl.lock";
    foundation::Paths::ensureDirectory(foundation::Paths::dataDirectory());
    // Held (and so locked) until the program ends.
    foundation::FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "qvdl: another qvdl is running on this home\n");
        return 1;
    }

    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    firstRunSettings(defaults);
    if (max)
        defaults.setInteger(*max, HWDownloadMaxConcurrentCountKey);
    if (cellular)
        defaults.setBool(*cellular, HWDownloadAllowsCellularAccessKey);
    if (quality)
        defaults.setObject(foundation::Value(*quality), HWDownloadHlsQualityKey);
    if (segments)
        defaults.setInteger(*segments, HWDownloadHlsSegmentsKey);

    ProgressBoard board(stdout);
    if (!porcelain && ::isatty(STDOUT_FILENO) && command != "list") {
        g_board = &board;
        // Information lines would tear the board: they go to the log file.
        foundation::Paths::ensureDirectory(foundation::Paths::stateDirectory());
        foundation::setLogFile(foundation::Paths::stateDirectory() + "/qvdl.log", foundation::LogLevel::Warn);
    }

    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(HWDownloadProgressNotification, {}, [](const Notification& n) {
        if (auto m = n.object.objectAs<HWDownloadModel>())
            printEvent(*m);
    });
    center.addObserver(HWDownloadStateChangeNotification, {}, [](const Notification& n) {
        if (auto m = n.object.objectAs<HWDownloadModel>()) {
            printEvent(*m);
            noteState(*m);
        }
    });

    // Know the network before asking for anything, as the application does at launch.
    auto& reachability = HWNetworkReachabilityManager::shareManager();
    bool reported = false;
    auto firstReport = center.addObserver(HWNetworkingReachabilityDidChangeNotification, {},
                                          [&](const Notification&) { reported = true; });
    reachability.monitorNetworkStatus();
    // A metered connection (NetworkManager's word) counts as cellular data, as in the application.
    auto metered = sys::MeteredConnection::watch(
        [](bool m) { HWNetworkReachabilityManager::shareManager().setMetered(m); });
    foundation::RunLoop::main().runUntil([&] { return reported; }, std::chrono::milliseconds(500));
    center.removeObserver(firstReport);

    // Creating the manager reattaches to transfers an earlier run left (their reports are
    // handled before anything else) and puts records a dead run left running back to waiting.
    auto manager = HWDownloadManager::shareManager();
    manager->waitUntilIdle();
    std::vector<std::shared_ptr<HWDownloadModel>> requests;
    if (command == "start") {
        for (std::size_t k = 0; k < rest.size(); k += 3)
            requests.push_back(std::make_shared<HWDownloadModel>(rest[k + 1], rest[k + 2], rest[k]));
    } else {
        for (auto& m : store.getAllUnDownloadedData()) {
            if (m.state() == HWDownloadStateWaiting || m.state() == HWDownloadStatePaused ||
                m.state() == HWDownloadStateFailed)
                requests.push_back(std::make_shared<HWDownloadModel>(m.url(), m.localPath(), m.vid()));
        }
        if (requests.empty()) {
            std::printf("nothing to resume\n");
            return 0;
        }
    }
    {
        std::lock_guard guard(g_stateLock);
        for (auto& r : requests)
            g_watched[r->vid()] = HWDownloadStateNone;
    }

    std::thread([manager, endings]() mutable {
        int sig = 0;
        sigwait(&endings, &sig);
        foundation::RunLoop::main().post([manager] {
            manager->updateDownloadingTaskState();
            std::fflush(stdout);
            std::_Exit(130);
        });
    }).detach();

    for (auto& r : requests)
        manager->startDownloadTask(r);
    // A request made while the network was unknown waits; start it now that it is known.
    manager->startDownloadWaitingTask();

    while (!g_done)
        foundation::RunLoop::main().runOnce(std::chrono::milliseconds(200));
    manager->waitUntilIdle();
    if (g_board)
        g_board->finish();
    std::fflush(stdout);
    // Everything is stored; the transfer threads need no orderly shutdown.
    std::_Exit(exitStatus());
}
