#pragma once
// HWDownloadManager: the download queue. It starts waiting records, the one queued
// longest ago first, while fewer transfers than the limit run and the network policy
// allows; pauses keep resume data; a loss of network or cellular data without permission
// puts running transfers back in the queue. It is also the transfer session's delegate:
// progress, file arrival and completion update the records and refill free slots.
//
// Thread: every operation runs on the manager's one serial queue (the session's delegate
// queue), synchronously for callers on other threads, so the task table and the running
// count need no other lock. Notifications it causes reach observers on the thread that ran
// the operation; observers must not call the manager or the store synchronously.
// The process-wide manager is shareManager(); tests make their own with create().
//
// Disk guard: a download starts, and goes on, only while the free space of its folder
// stays above what it still has to write plus kDiskMargin (looked at twice a second and
// after every kDiskLookBytes written); else it waits (state 2) with a message, and every
// download waits until a look every two seconds finds the space.
//
// An HLS address (its path ending in ".m3u8") is downloaded whole by an HlsDownload
// instead of a transfer of the session: one record, one slot, the same events; its
// progress counts the bytes of every piece, and its save path receives the local playlist.

#include "download/DownloadHost.h"
#include "download/HWDataBaseManager.h"
#include "download/HlsDownload.h"
#include "platform/foundation/Language.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLSession.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace foundation {
class DispatchQueue;
class UserDefaults;
} // namespace foundation

class HWDownloadManager : public net::URLSessionDelegate,
                          public std::enable_shared_from_this<HWDownloadManager> {
public:
    struct Environment {
        HWDataBaseManager* store = nullptr;           // null: the shared store
        foundation::UserDefaults* defaults = nullptr; // null: the standard settings
        net::URLSessionConfiguration session =
            net::URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(
                HWDownloadBackgroundSessionIdentifier);
    };

    static constexpr std::int64_t kDiskMargin = 200ll << 20;
    // While a download runs the guard looks twice a second and after every kDiskLookBytes
    // written, so that a fast link cannot eat far into the margin between two looks.
    static constexpr std::int64_t kDiskLookBytes = 4ll << 20;
    static constexpr const char* kDiskFullMessage = // in the catalogue
        foundation::N_("Not enough free space: downloads wait until space is freed");
    // Free bytes of the file system that holds `path` (or its nearest existing folder); -1 unknown.
    static std::int64_t freeSpaceFor(const std::string& path);

    // How every manager speaks to the learner and its program (see DownloadHost).
    static void setHost(DownloadHost host);

    static std::shared_ptr<HWDownloadManager> shareManager();
    static std::shared_ptr<HWDownloadManager> create(Environment environment);
    ~HWDownloadManager() override;

    void startDownloadTask(const std::shared_ptr<HWDownloadModel>& model);
    void pauseDownloadTaskByKey(const std::string& key);
    void pauseDownloadTask(const HWDownloadModel& model);
    void deleteTaskAndCache(HWDownloadModel model);
    void cancelTaskWithModel(HWDownloadModel model, bool deleteTask);
    void downloadwithModel(HWDownloadModel model);
    void startDownloadWaitingTask();
    void openDownloadTask();
    void updateDownloadingTaskState();
    void pauseDownloadingTaskWithAll(bool all);
    bool networkingAllowsDownloadTask();
    void allowsCellularAccessOrNetworkingReachabilityDidChangeAction();
    void downloadMaxConcurrentCountChange(const foundation::Notification& note);
    void downloadAllowsCellularAccessChange(const foundation::Notification& note);
    void networkingReachabilityDidChange(const foundation::Notification& note);

    // Transfer events (on the delegate queue).
    void didWriteData(net::URLSession&, net::URLSessionDownloadTask& task, std::int64_t bytesWritten,
                      std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
    void didFinishDownloadingToURL(net::URLSession&, net::URLSessionDownloadTask& task,
                                   const std::string& location) override;
    void didCompleteWithError(net::URLSession&, net::URLSessionDownloadTask& task,
                              const std::optional<net::URLError>& error) override;
    void didFinishEventsForBackgroundURLSession(net::URLSession&) override;

    // State, read on the manager's queue.
    std::int64_t currentCount();
    std::int64_t maxConcurrentCount();
    bool allowsCellularAccess();
    std::size_t taskCount();
    const std::shared_ptr<foundation::DispatchQueue>& delegateQueue() const { return m_queue; }
    HWDataBaseManager& store() const { return m_store; }
    // Returns once everything queued on the manager before the call has run.
    void waitUntilIdle();

private:
    explicit HWDownloadManager(Environment environment);
    void start();
    void perform(const std::function<void()>& work);
    void presentAlert(const std::string& message);
    void showMessage(const std::string& message, double seconds);
    static DownloadHost host();
    std::shared_ptr<net::URLSessionDownloadTask> taskFromResumeData(const foundation::Bytes& data);
    // Frees the running slot of a transfer; answers whether it still held one.
    bool releaseSlot(std::uint64_t taskIdentifier);
    // An HLS lesson's download in place of a session's transfer, and its reports.
    void downloadStream(const HWDownloadModel& model);
    void streamEnded(const std::string& key, std::uint64_t slot, const net::TransferEnd& end);
    // A transfer's bytes reach its record and the listeners.
    void recordProgress(const std::string& key, std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                        std::int64_t totalBytesExpectedToWrite);
    // Whether the record's folder has room for what it still has to write; when not, every
    // download waits and the look for space begins.
    bool roomFor(HWDownloadModel& model);
    void lookForSpace();
    // The transfers running now (the manager's queue).
    std::int64_t runningCount() const { return static_cast<std::int64_t>(m_slots.size()); }

    HWDataBaseManager& m_store;
    foundation::UserDefaults& m_defaults;
    net::URLSessionConfiguration m_configuration;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
    std::shared_ptr<foundation::DispatchQueue> m_backgroundQueue;
    std::vector<foundation::NotificationCenter::Token> m_observations;

    // All the following fields are touched only on m_queue.
    bool m_allowsCellularAccess = true;
    std::shared_ptr<net::URLSession> m_session;
    std::map<std::string, std::shared_ptr<net::URLSessionDownloadTask>> m_dataTaskDic;
    std::set<std::string> m_misplaced; // keys whose arrived file did not reach its place
    std::set<std::string> m_deleted;   // keys being deleted while their transfer stops
    std::set<std::string> m_stopping;  // keys whose transfer stops and has not called back yet
    // The transfers that hold a running slot, by task identifier: a transfer leaves once,
    // by its completion or by the end of a stop, whichever comes first.
    std::set<std::uint64_t> m_slots;
    std::int64_t m_maxConcurrentCount = 0;
    struct Stream {
        std::uint64_t slot = 0;
        std::shared_ptr<HlsDownload> download;
        std::string playlist; // where it goes, for a delete that outran the record
    };
    std::map<std::string, Stream> m_streams; // HLS downloads running, by key
    bool m_waitingForSpace = false;
    struct SpaceCheck {
        std::chrono::steady_clock::time_point at;
        std::int64_t written = 0;
    };
    std::map<std::string, SpaceCheck> m_lastSpaceCheck; // by key, while running
    std::uint64_t m_nextStreamSlot = 1ull << 62;        // apart from the session's task identifiers
};
