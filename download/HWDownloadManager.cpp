/*
 * Queues downloads and runs a limited number at once, through a transfer session or, for HLS
 * addresses, through a stream download, and keeps each outcome in the record store. A request is
 * first written as waiting; it starts when a slot, the network policy and the disk space allow,
 * and the end of a transfer frees its slot and starts the next waiting record. Transfers report on
 * the serial m_queue, where the slots, tasks, streams and key sets are also worked on, so that
 * state needs no lock. A stop finishes later than the call that asked for it: the caller writes
 * the new state at once, and the stop's callback frees the slot and, for a session task, stores
 * the resume data.
 */
#include "download/HWDownloadManager.h"
#include "platform/foundation/Language.h"

#include "download/HWNetworkReachabilityManager.h"
#include "download/URLSessionResumeRepair.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TimeStamp.h"
#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

using foundation::log;
using foundation::LogLevel;

namespace {

constexpr unsigned kOptionState = HWDataBaseManager::UpdateState;
constexpr unsigned kOptionResume = HWDataBaseManager::UpdateResumeData;
constexpr unsigned kOptionStateAndResume = kOptionState | kOptionResume;
constexpr unsigned kOptionProgress = HWDataBaseManager::UpdateProgress;
// What a queued record writes. Resume data is not among it, because a row that is queued again
// goes on from the data it already holds.
constexpr unsigned kOptionQueue =
    HWDataBaseManager::UpdateState | HWDataBaseManager::UpdateLastStateTime | HWDataBaseManager::UpdatePaths;

std::int64_t nowStamp() {
    return foundation::time_stamp::now();
}

} // namespace

// The first call creates the manager and starts it; the static pointer then holds it until the
// process exits.
std::shared_ptr<HWDownloadManager> HWDownloadManager::shareManager() {
    static std::shared_ptr<HWDownloadManager> manager = create(Environment{});
    return manager;
}

// Construction takes two steps because start() uses weak_from_this() and shared_from_this(), which
// work only once a shared_ptr owns the object.
std::shared_ptr<HWDownloadManager> HWDownloadManager::create(Environment environment) {
    std::shared_ptr<HWDownloadManager> manager(new HWDownloadManager(std::move(environment)));
    manager->start();
    return manager;
}

// A store or defaults not given by the environment falls back to the process-wide one. The store
// is held by reference, so it has to outlive the manager. No session is made here, since it needs
// a weak pointer to the finished object.
HWDownloadManager::HWDownloadManager(Environment environment)
    : m_store(environment.store ? *environment.store : HWDataBaseManager::shareManager())
    , m_defaults(environment.defaults ? *environment.defaults
                                      : foundation::UserDefaults::standardUserDefaults())
    , m_configuration(std::move(environment.session))
    , m_queue(foundation::DispatchQueue::create("HWDownloadManager.delegate"))
    , m_backgroundQueue(foundation::DispatchQueue::create("HWDownloadManager.background")) {
    // Both settings are read once here; later values arrive inside the change notifications, not
    // by reading the defaults again.
    m_maxConcurrentCount = m_defaults.integerForKey(HWDownloadMaxConcurrentCountKey);
    m_allowsCellularAccess = m_defaults.boolForKey(HWDownloadAllowsCellularAccessKey);
}

void HWDownloadManager::start() {
    // The session may report interrupted transfers at once: they queue on our queue,
    // ahead of any request made after this.
    m_configuration.allowsCellularAccess = true;
    // The session itself may use cellular; the user's choice is applied by
    // networkingAllowsDownloadTask() and by stopping transfers, so a change of the setting needs
    // no new session. The session gets a weak pointer and reports on m_queue.
    m_session = net::URLSession::create(m_configuration, weak_from_this(), m_queue);
    // After the reports of transfers an earlier run left (queued by the session's
    // creation): a record still marked running was left by a process that died before
    // its termination step, and waits again, as that step would have left it.
    m_queue->async([weak = weak_from_this()] {
        if (auto m = weak.lock())
            m->updateDownloadingTaskState();
    });
    auto& center = foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<HWDownloadManager> weak = weak_from_this();
    auto self = shared_from_this();
    // The handlers hold a weak pointer, so a notification that arrives while the manager is going
    // away does nothing. The tokens are kept because the destructor unregisters with them.
    m_observations.push_back(center.addObserver(self, HWDownloadMaxConcurrentCountChangeNotification, {},
                                                [weak](const foundation::Notification& n) {
                                                    if (auto m = weak.lock())
                                                        m->downloadMaxConcurrentCountChange(n);
                                                }));
    m_observations.push_back(center.addObserver(self, HWDownloadAllowsCellularAccessChangeNotification, {},
                                                [weak](const foundation::Notification& n) {
                                                    if (auto m = weak.lock())
                                                        m->downloadAllowsCellularAccessChange(n);
                                                }));
    m_observations.push_back(center.addObserver(self, HWNetworkingReachabilityDidChangeNotification, {},
                                                [weak](const foundation::Notification& n) {
                                                    if (auto m = weak.lock())
                                                        m->networkingReachabilityDidChange(n);
                                                }));
}

HWDownloadManager::~HWDownloadManager() {
    // Ends that the stops still cause find their weak pointer expired, so they write no state and
    // start nothing more.
    for (auto& [key, stream] : m_streams)
        stream.download->stop();
    for (auto& token : m_observations)
        foundation::NotificationCenter::defaultCenter().removeObserver(token);
    if (m_session)
        m_session->invalidateAndCancel();
}

// Runs the work on m_queue and returns when it is done. Work already on the queue runs inline,
// because waiting there for the same serial queue would never end; this lets methods that use
// perform() call each other. As the caller waits in both cases, the work may capture its locals by
// reference.
void HWDownloadManager::perform(const std::function<void()>& work) {
    if (m_queue->isCurrent())
        work();
    else
        m_queue->sync(work);
}

// An empty block on a serial queue runs after what was queued before it. This waits neither for
// running transfers nor for file removals on m_backgroundQueue. It calls sync without the check in
// perform(), so it must come from outside m_queue.
void HWDownloadManager::waitUntilIdle() {
    m_queue->sync([] {});
}

std::int64_t HWDownloadManager::currentCount() {
    std::int64_t v = 0;
    perform([&] { v = runningCount(); });
    return v;
}

std::int64_t HWDownloadManager::maxConcurrentCount() {
    std::int64_t v = 0;
    perform([&] { v = m_maxConcurrentCount; });
    return v;
}

bool HWDownloadManager::allowsCellularAccess() {
    bool v = false;
    perform([&] { v = m_allowsCellularAccess; });
    return v;
}

// Counts session tasks by key. HLS streams are not in it, and a paused task's entry stays, so this
// is not the number of running transfers.
std::size_t HWDownloadManager::taskCount() {
    std::size_t v = 0;
    perform([&] { v = m_dataTaskDic.size(); });
    return v;
}

// An unknown status counts as allowed, so downloads can start before reachability has reported. On
// cellular the setting decides. The callers are on m_queue, which guards the setting.
bool HWDownloadManager::networkingAllowsDownloadTask() {
    std::int64_t status = HWNetworkReachabilityManager::shareManager().networkReachabilityStatus();
    if (status == HWNetworkStatusNotReachable)
        return false;
    if (status == HWNetworkStatusViaCellular)
        return m_allowsCellularAccess;
    return true;
}

// Returns the bytes free on the file system that will hold the path, or -1 when that cannot be
// found out.
std::int64_t HWDownloadManager::freeSpaceFor(const std::string& path) {
    std::filesystem::path at = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // The destination folder may not exist yet and statvfs needs a path that does, so this climbs
    // to the nearest existing folder: for /data/a/b/x.mp4 with only /data present it asks about
    // /data. The root test ends the climb, since the parent of the root is the root itself.
    while (!at.empty() && !std::filesystem::exists(at, ec) && at != at.root_path())
        at = at.parent_path();
    struct statvfs fs {};
    if (at.empty() || ::statvfs(at.c_str(), &fs) != 0)
        return -1;
    // f_bavail counts the blocks open to ordinary processes, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4,096,000. Widening before the multiplication keeps large disks from
    // overflowing a narrower type.
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// Tells whether the rest of the file fits with kDiskMargin to spare. A refusal has side effects:
// it raises m_waitingForSpace, which holds back further starts, and schedules the next look at the
// disk. Callers therefore test it last, when the record would otherwise run.
bool HWDownloadManager::roomFor(HWDownloadModel& model) {
    m_queue->assertCurrent();
    const std::int64_t free = freeSpaceFor(model.localPath());
    // With 500 MB in total and 200 MB already here, 300 MB are left. The sizes are unsigned, so
    // the comparison keeps a total below the arrived size from wrapping to a huge number; then
    // only the margin is asked for.
    const std::int64_t left = model.totalFileSize() > model.tmpFileSize()
                                  ? static_cast<std::int64_t>(model.totalFileSize() - model.tmpFileSize())
                                  : 0;
    // A negative answer means the free space is unknown, and an unknown does not hold a download
    // back.
    if (free < 0 || free >= left + kDiskMargin)
        return true;
    log(LogLevel::Warn, "download ", model.vid(), " waits: ", free >> 20, " MB free, ", left >> 20,
        " MB to write and ", kDiskMargin >> 20, " MB to spare");
    // The flag allows one pending look at a time, however many records are refused while it is up.
    if (!m_waitingForSpace) {
        m_waitingForSpace = true;
        showMessage(foundation::tr(kDiskFullMessage), 4.0);
        lookForSpace();
    }
    return false;
}

// Looks at the disk again after two seconds, judging by the record that would start next. With
// nothing waiting the looks end, and a later refusal begins them again.
void HWDownloadManager::lookForSpace() {
    std::weak_ptr<HWDownloadManager> weak = weak_from_this();
    m_queue->asyncAfter(foundation::seconds(2), [weak] {
        auto m = weak.lock();
        if (!m)
            return;
        auto waiting = m->m_store.getWaitingModel();
        if (!waiting) {
            m->m_waitingForSpace = false;
            return;
        }
        // The flag has to fall before roomFor() is asked: if space is still short, roomFor()
        // raises it again and schedules the next look only when it finds it down. Left up, it
        // would block starts with no look pending.
        m->m_waitingForSpace = false;
        if (m->roomFor(*waiting)) {
            log(LogLevel::Info, "downloads: space is free again");
            m->startDownloadWaitingTask();
        }
    });
}

// Queues the record and starts it at once if it may run. A key already downloading is left as it
// is; a paused or failed one keeps its stored row, with its sizes and resume data, and takes only
// the address and path from the caller.
void HWDownloadManager::startDownloadTask(const std::shared_ptr<HWDownloadModel>& model) {
    if (!model)
        return;
    perform([&] {
        // Finished rows go before the lookup, so a key that was downloaded earlier is inserted as
        // a new record.
        m_store.deleteAllFinished();
        auto stored = m_store.getModelWithKey(model->vid());
        HWDownloadModel record;
        if (!stored) {
            m_store.insertModel(*model);
            record = *model;
        } else {
            if (stored->state() == HWDownloadStateDownloading)
                return;
            record = *stored;
        }
        // Waiting is written even when the record starts a moment later. If it cannot start, this
        // row is what startDownloadWaitingTask() finds once a slot is free.
        record.setState(HWDownloadStateWaiting);
        record.setUrl(model->url());
        record.setLocalPath(model->localPath());
        m_store.updateWithModel(record, kOptionQueue);
        // A transfer still stopping (a pause a moment ago) has not handed over its resume
        // data yet: the record waits, and the stop's end fills the slot with it, resumed.
        if (m_stopping.count(record.vid()))
            return;
        // roomFor() stands last so that its message and timer come only when slot and network
        // already allow the start.
        if (runningCount() < m_maxConcurrentCount && networkingAllowsDownloadTask() && !m_waitingForSpace &&
            roomFor(record))
            downloadwithModel(record);
    });
}

std::shared_ptr<net::URLSessionDownloadTask>
HWDownloadManager::taskFromResumeData(const foundation::Bytes& data) {
    // Resume data from some system versions has to be corrected before the session accepts it; the
    // host supplies the version that decides.
    if (resumeDataNeedsRepair(host().systemVersion))
        return downloadTaskWithCorrectResumeData(*m_session, data);
    return m_session->downloadTaskWithResumeData(data);
}

// Starts the record without checking limits; the callers have checked slot, network and space. The
// copy lets the state change without touching the caller's record.
void HWDownloadManager::downloadwithModel(HWDownloadModel model) {
    perform([&] {
        model.setState(HWDownloadStateDownloading);
        // The row leaves the waiting state before the transfer begins, so the loop in
        // startDownloadWaitingTask() gets a different record on its next pass.
        m_store.updateWithModel(model, kOptionState);
        if (HlsDownload::isHlsAddress(model.url())) {
            downloadStream(model);
            return;
        }
        std::shared_ptr<net::URLSessionDownloadTask> task =
            model.resumeData()
                ? taskFromResumeData(*model.resumeData())
                : m_session->downloadTaskWithRequest(foundation::URLRequest::withURL(model.url()));
        // The row knows the file's whole length from the run that fetched its first part.
        if (model.resumeData())
            task->setExpectedLength(static_cast<std::int64_t>(model.totalFileSize()));
        // The slot and the task entry are in place before resume(), so that reports find them. The
        // task carries the record's key as its description, which is how the session's callbacks
        // get back to the row.
        m_slots.insert(task->taskIdentifier());
        task->setTaskDescription(model.vid());
        m_dataTaskDic[model.vid()] = task;
        task->resume();
    });
}

void HWDownloadManager::downloadStream(const HWDownloadModel& model) {
    m_queue->assertCurrent();
    HlsDownload::Options options;
    options.url = model.url();
    HWDownloadModel record = model;
    options.playlistPath = record.localPath();
    // A missing or unrecognised quality name falls back to Auto.
    options.quality = HlsDownload::qualityNamed(m_defaults.stringForKey(HWDownloadHlsQualityKey).value_or(""))
                          .value_or(HlsDownload::Quality::Auto);
    // A number the script set is kept as it is; else the download finds its own.
    if (const std::int64_t n = m_defaults.integerForKey(HWDownloadHlsSegmentsKey); n > 0)
        options.parallel = options.parallelMax = static_cast<int>(n);
    // Stream slots and session task identifiers share m_slots, so the two number ranges must not
    // meet. A fresh number for each start also tells a late end of an earlier stream from the
    // current one under the same key.
    const std::uint64_t slot = m_nextStreamSlot++;
    const std::string key = model.vid();
    std::weak_ptr<HWDownloadManager> weak = weak_from_this();
    HlsDownload::Events events;
    // The stream reports running totals while recordProgress() also wants the growth since the
    // last report: totals of 100 and then 250 give steps of 100 and 150. The lambda is mutable
    // because it remembers the last total.
    events.progress = [weak, key, last = std::int64_t(0)](std::int64_t written,
                                                          std::int64_t expected) mutable {
        if (auto m = weak.lock()) {
            m->recordProgress(key, written - last, written, expected);
            last = written;
        }
    };
    events.done = [weak, key, slot](const net::TransferEnd& end) {
        if (auto m = weak.lock())
            m->streamEnded(key, slot, end);
    };
    m_slots.insert(slot);
    // Copied first, because options is moved into start() below and its path cannot be relied on
    // afterwards.
    const std::string playlist = options.playlistPath;
    m_streams[key] =
        Stream{slot, HlsDownload::start(std::move(options), m_queue, std::move(events)), playlist};
}

// Ends one stream. Its slot number must match before the stream entry is removed, so an old end
// cannot drop a newer stream of the same key.
void HWDownloadManager::streamEnded(const std::string& key, std::uint64_t slot, const net::TransferEnd& end) {
    m_queue->assertCurrent();
    m_lastSpaceCheck.erase(key);
    std::string playlist;
    if (auto found = m_streams.find(key); found != m_streams.end() && found->second.slot == slot) {
        playlist = found->second.playlist;
        m_streams.erase(found);
    }
    auto model = m_store.getModelWithKey(key);
    // The state is not written here: whoever asked for the stop has already set paused or waiting.
    if (end.isCancelled()) {
        // A pause or a delete: what arrived stays in the folder for the next start, unless deleted.
        m_stopping.erase(key);
        const bool deleted = m_deleted.erase(key) > 0;
        // A slot that is already gone means this end was handled before, so nothing more is
        // started for it.
        if (!releaseSlot(slot))
            return;
        // Pieces that arrived after the delete's own removal go too.
        if (deleted && !playlist.empty())
            HlsDownload::remove(playlist);
        // The record just stopped may be the one that starts here, if it was queued again while it
        // was stopping.
        startDownloadWaitingTask();
        return;
    }
    if (!releaseSlot(slot))
        return;
    if (model) {
        model->setState(end.isFailed() ? HWDownloadStateFailed : HWDownloadStateFinished);
        if (end.isFailed())
            model->setFailureReason(end.text);
        m_store.updateWithModel(*model, kOptionState);
    }
    startDownloadWaitingTask();
    log(LogLevel::Info, "download ", key, " (HLS) → ",
        model ? model->localPath() : std::string("(no record)"),
        end.isFailed() ? " failed: " + end.text : std::string(" done"));
}

// True just once for each slot taken. A stop's callback and a transfer's own completion can both
// arrive for one task, and the one that frees the slot first settles the record.
bool HWDownloadManager::releaseSlot(std::uint64_t taskIdentifier) {
    m_queue->assertCurrent();
    return m_slots.erase(taskIdentifier) > 0;
}

// Fills the free slots from the waiting records. With a limit of 3, one running and five waiting,
// it starts two. Each pass takes a slot and moves one row out of waiting, so the loop ends; when
// space is short, lookForSpace() calls it again later.
void HWDownloadManager::startDownloadWaitingTask() {
    perform([&] {
        while (runningCount() < m_maxConcurrentCount && networkingAllowsDownloadTask() &&
               !m_waitingForSpace) {
            auto waiting = m_store.getWaitingModel();
            if (!waiting || !roomFor(*waiting))
                return;
            downloadwithModel(*waiting);
        }
    });
}

// start() only sets records back to waiting; this call gets them going two seconds later. It fires
// on the main queue, and perform() carries the work over to m_queue.
void HWDownloadManager::openDownloadTask() {
    std::weak_ptr<HWDownloadManager> weak = weak_from_this();
    foundation::DispatchQueue::main()->asyncAfter(foundation::seconds(2), [weak] {
        if (auto m = weak.lock())
            m->startDownloadWaitingTask();
    });
}

// Stops a running transfer. It judges by the state in the given copy, so callers must call it
// before they set that copy to paused or waiting; otherwise it returns without stopping anything.
// It writes no state itself.
void HWDownloadManager::cancelTaskWithModel(HWDownloadModel model, bool deleteTask) {
    perform([&] {
        if (model.state() != HWDownloadStateDownloading)
            return;
        if (auto stream = m_streams.find(model.vid()); stream != m_streams.end()) {
            // Its end comes back through streamEnded, cancelled, on this queue.
            m_stopping.insert(model.vid());
            stream->second.download->stop();
            return;
        }
        auto found = m_dataTaskDic.find(model.vid());
        if (found == m_dataTaskDic.end())
            return;
        // The pointer is copied out first, since erasing the entry destroys what the iterator
        // refers to.
        auto task = found->second;
        if (deleteTask)
            m_dataTaskDic.erase(found);
        std::weak_ptr<HWDownloadManager> weak = weak_from_this();
        // Marks the key until the resume data has arrived, so that a start in between waits for it
        // instead of fetching the file from the beginning.
        m_stopping.insert(model.vid());
        // The session calls back once, on our queue.
        task->cancelByProducingResumeData(
            [weak, model, id = task->taskIdentifier()](std::optional<foundation::Bytes> data) mutable {
                auto self = weak.lock();
                if (!self)
                    return;
                self->m_stopping.erase(model.vid());
                const bool deleted = self->m_deleted.erase(model.vid()) > 0;
                // The transfer may have ended on its own before the stop reached it: its completion
                // came first, freed the slot and stored what the record keeps, which stays.
                if (!self->releaseSlot(id))
                    return;
                if (deleted) {
                    // A deleted download keeps nothing: its partial file goes with it.
                    if (data)
                        self->m_session->discardResumeData(*data);
                    data.reset();
                }
                model.setResumeData(std::move(data));
                // Only the resume data is written. This copy of the record still says downloading,
                // while the row has since become paused or waiting, and that must stay.
                self->m_store.updateWithModel(model, kOptionResume);
                self->startDownloadWaitingTask();
            });
    });
}

// Stops first and writes after, because the stop needs the record still marked downloading. A
// waiting record has nothing to stop; its row just becomes paused, and so it is no longer picked
// to start.
void HWDownloadManager::pauseDownloadTaskByKey(const std::string& key) {
    perform([&] {
        auto model = m_store.getModelWithKey(key);
        if (!model)
            return;
        cancelTaskWithModel(*model, false);
        model->setState(HWDownloadStatePaused);
        m_store.updateWithModel(*model, kOptionState);
    });
}

// Goes by key so that the stored state decides, not the caller's possibly outdated copy.
void HWDownloadManager::pauseDownloadTask(const HWDownloadModel& model) {
    pauseDownloadTaskByKey(model.vid());
}

// Returns once the stop is asked for; the files and the row go later on m_backgroundQueue, so slow
// disk work does not hold up transfer events.
void HWDownloadManager::deleteTaskAndCache(HWDownloadModel model) {
    perform([&] {
        // A running transfer stops; its resume data (with a partial file) is dropped below.
        cancelTaskWithModel(model, true);
        // The stop's callback needs m_queue, which this block still occupies, so it finds the mark
        // and discards the partial file.
        m_deleted.insert(model.vid());
        if (auto stored = m_store.getModelWithKey(model.vid()); stored && stored->resumeData())
            m_session->discardResumeData(*stored->resumeData());
    });
    // The work holds the store and not the manager, so a removal already queued does not depend on
    // the manager's life. The store must outlive it.
    HWDataBaseManager* store = &m_store;
    m_backgroundQueue->async([model, store]() mutable {
        // The downloaded file, and never a folder: a destination that names one is a mistake.
        const std::string path = model.localPath();
        std::error_code ec;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder. A
        // folder of pieces at the expected place also counts as HLS, whatever the record's address
        // now says.
        if (HlsDownload::isHlsAddress(model.url()) ||
            std::filesystem::is_directory(std::filesystem::symlink_status(HlsDownload::folderFor(path), ec)))
            HlsDownload::remove(path); // the playlist and its folder of pieces
        else if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)))
            log(LogLevel::Warn, "delete: ", path, " is a folder; left alone");
        else
            ::unlink(path.c_str()); // a failure is ignored
        // The row goes after the files: if the process dies in between, the record still names the
        // path to delete.
        store->deleteModelWithKey(model.vid());
    });
}

// With all false, only the surplus over the limit is stopped: 5 running and a limit of 3 stop the
// first 2 in the store's order. A negative surplus skips the loop. The rows become waiting, not
// paused, so they start again by themselves.
void HWDownloadManager::pauseDownloadingTaskWithAll(bool all) {
    perform([&] {
        auto running = m_store.getAllDownloadingData();
        std::int64_t n = static_cast<std::int64_t>(running.size()) - (all ? 0 : m_maxConcurrentCount);
        for (std::int64_t i = 0; i < n; ++i) {
            HWDownloadModel& model = running[static_cast<std::size_t>(i)];
            cancelTaskWithModel(model, false);
            model.setState(HWDownloadStateWaiting);
            m_store.updateWithModel(model, kOptionState);
        }
    });
}

// Changes rows only and stops no transfer.
void HWDownloadManager::updateDownloadingTaskState() {
    perform([&] {
        for (auto& model : m_store.getAllDownloadingData()) {
            model.setState(HWDownloadStateWaiting);
            m_store.updateWithModel(model, kOptionState);
        }
    });
}

// Applies the network policy after a change of reachability or of the cellular setting: it either
// stops what runs or fills the free slots.
void HWDownloadManager::allowsCellularAccessOrNetworkingReachabilityDidChangeAction() {
    perform([&] {
        std::int64_t status = HWNetworkReachabilityManager::shareManager().networkReachabilityStatus();
        if (status == HWNetworkStatusNotReachable) {
            pauseDownloadingTaskWithAll(true);
        } else if (!networkingAllowsDownloadTask()) {
            // Asked before the stop below, which turns the running rows into waiting ones;
            // afterwards this query would find none and the user would not be told.
            if (m_store.getLastDownloadingModel())
                showMessage(
                    foundation::tr("On a cellular network: downloads stopped; allow them in the settings"),
                    4.0);
            pauseDownloadingTaskWithAll(true);
        } else {
            // A network the policy allows (again): what waits starts, oldest first.
            startDownloadWaitingTask();
        }
    });
}

// The notification's object carries the new limit. A higher limit starts waiting records, a lower
// one stops the surplus, and an equal count changes nothing.
void HWDownloadManager::downloadMaxConcurrentCountChange(const foundation::Notification& note) {
    perform([&] {
        m_maxConcurrentCount = note.object.integerValue();
        if (runningCount() < m_maxConcurrentCount)
            startDownloadWaitingTask();
        else if (runningCount() > m_maxConcurrentCount)
            pauseDownloadingTaskWithAll(false);
    });
}

void HWDownloadManager::downloadAllowsCellularAccessChange(const foundation::Notification& note) {
    // The setting has to be stored before the policy is applied, because the policy reads it.
    perform([&] { m_allowsCellularAccess = note.object.boolValue(); });
    allowsCellularAccessOrNetworkingReachabilityDidChangeAction();
}

void HWDownloadManager::networkingReachabilityDidChange(const foundation::Notification&) {
    allowsCellularAccessOrNetworkingReachabilityDidChangeAction();
}

// ---------------------------------------------------------------------------------------
// Transfer events

void HWDownloadManager::didWriteData(net::URLSession&, net::URLSessionDownloadTask& task,
                                     std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                     std::int64_t totalBytesExpectedToWrite) {
    recordProgress(task.taskDescription(), bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

// Shared by session tasks and HLS streams: it updates sizes, speed and progress in the row, tells
// the observers, then checks the disk.
void HWDownloadManager::recordProgress(const std::string& key, std::int64_t bytesWritten,
                                       std::int64_t totalBytesWritten,
                                       std::int64_t totalBytesExpectedToWrite) {
    m_queue->assertCurrent();
    auto model = m_store.getModelWithKey(key);
    if (!model) {
        // With no row for the key the notification goes out without an object, so observers must
        // accept an empty one.
        foundation::NotificationCenter::defaultCenter().post(HWDownloadProgressNotification);
        return;
    }
    model->setTmpFileSize(static_cast<std::uint64_t>(totalBytesWritten));
    model->setTotalFileSize(static_cast<std::uint64_t>(totalBytesExpectedToWrite));
    model->setIntervalFileSize(model->intervalFileSize() + static_cast<std::uint64_t>(bytesWritten));
    std::int64_t seconds =
        foundation::time_stamp::secondsSince(static_cast<std::int64_t>(model->lastSpeedTime()));
    // Speed is the average since the last reckoning: 3 MB gathered over 2 seconds give 1.5 MB a
    // second, and the gathering starts anew. Under a second the bytes only add up, which also
    // keeps the divisor from being 0.
    if (seconds >= 1) {
        model->setSpeed(model->intervalFileSize() / static_cast<std::uint64_t>(seconds));
        model->setIntervalFileSize(0);
        model->setLastSpeedTime(static_cast<std::uint64_t>(nowStamp()));
    }
    // A total of 0 leaves the progress at 0 rather than dividing by it.
    model->setProgress(model->totalFileSize() == 0 ? 0.0
                                                   : static_cast<double>(model->tmpFileSize()) /
                                                         static_cast<double>(model->totalFileSize()));
    m_store.updateWithModel(*model, kOptionProgress);
    // Observers get their own copy, so the disk check below can change the record without altering
    // what they hold.
    foundation::NotificationCenter::defaultCenter().post(
        HWDownloadProgressNotification, foundation::Value(std::make_shared<HWDownloadModel>(*model)));
    // The disk guard, twice a second and every few megabytes while it runs: a download that
    // would leave too little space waits instead of failing half-written.
    auto& checked = m_lastSpaceCheck[key];
    const auto now = std::chrono::steady_clock::now();
    // A late report of a paused transfer must not get through here, or the record would turn from
    // paused to waiting. A total lower than at the last look means the transfer began again, so
    // the byte distance would mislead and the disk is looked at right away.
    if (model->state() == HWDownloadStateDownloading &&
        (now - checked.at > std::chrono::milliseconds(500) ||
         totalBytesWritten - checked.written >= kDiskLookBytes || totalBytesWritten < checked.written)) {
        checked = {now, totalBytesWritten};
        if (!roomFor(*model)) {
            // The stop comes before the state change, as cancelTaskWithModel() acts only on a
            // downloading record. roomFor() has already raised the flag that keeps the record from
            // starting again at once.
            cancelTaskWithModel(*model, false);
            model->setState(HWDownloadStateWaiting);
            m_store.updateWithModel(*model, kOptionState);
        }
    }
}

// Moves the arrived file to the record's path. No state is written here; a failure is marked by
// key in m_misplaced, and didCompleteWithError() turns the mark into a failed record.
void HWDownloadManager::didFinishDownloadingToURL(net::URLSession&, net::URLSessionDownloadTask& task,
                                                  const std::string& location) {
    m_queue->assertCurrent();
    auto model = m_store.getModelWithKey(task.taskDescription());
    log(LogLevel::Debug, "download arrived at ", location);
    auto& files = foundation::FileManager::defaultManager();
    // A file that did not reach its place is no finished download: the completion that
    // follows makes the record failed, so the learner can try again.
    if (!files.fileExistsAtPath(location)) {
        m_misplaced.insert(task.taskDescription());
        presentAlert(foundation::tr("Error renaming the file:") + "Download file do not exists");
        return;
    }
    if (!model || !model->hasLocalPath()) {
        m_misplaced.insert(task.taskDescription());
        presentAlert(foundation::tr("Error renaming the file:") + "Destination path error");
        return;
    }
    std::string error;
    if (!files.moveItemAtPath(location, model->localPath(), &error)) {
        m_misplaced.insert(task.taskDescription());
        log(LogLevel::Warn, "move failed: ", error);
        presentAlert(foundation::tr("Error renaming the file:") + "Move item failed:" + model->localPath());
        if (!error.empty())
            presentAlert(foundation::tr("The file could not be renamed"));
    }
}

// Settles a transfer that ended by itself as finished, failed or waiting again, then gives its
// slot to the next record.
void HWDownloadManager::didCompleteWithError(net::URLSession&, net::URLSessionDownloadTask& task,
                                             const std::optional<net::URLError>& error) {
    m_queue->assertCurrent();
    m_lastSpaceCheck.erase(task.taskDescription());
    // A requested stop is settled by the callback in cancelTaskWithModel(). Freeing the slot here
    // would make that callback return early and lose the resume data.
    if (net::endOf(error).isCancelled())
        return;
    auto model = m_store.getModelWithKey(task.taskDescription());
    std::optional<foundation::Bytes> resume;
    if (error) {
        auto found = error->userInfo.find(net::kURLSessionDownloadTaskResumeData);
        if (found != error->userInfo.end() && found->second.isBytes())
            resume = found->second.bytes();
    }
    // An error with this reason is an interruption, not a failure: the record waits again, with
    // whatever resume data came along.
    if (error && error->userInfo.count(net::kURLErrorBackgroundTaskCancelledReasonKey)) {
        if (model) {
            model->setState(HWDownloadStateWaiting);
            model->setResumeData(resume);
            m_store.updateWithModel(*model, kOptionStateAndResume);
        }
        return;
    }
    // Reading the mark also clears it, so a later download of the same key is not judged by this
    // one.
    const bool misplaced = m_misplaced.erase(task.taskDescription()) > 0;
    if (model && resume && m_deleted.count(model->vid())) {
        // Being deleted: the stop that follows finds nothing to stop, so drop the partial file here.
        m_session->discardResumeData(*resume);
        resume.reset();
    }
    if (model) {
        if (error) {
            model->setState(HWDownloadStateFailed);
            model->setFailureReason(error->description);
            model->setResumeData(resume);
            // Resume data is written before the failed state below, so it precedes the
            // announcement of the failure. With none supplied, the old data is replaced by nothing
            // and a retry begins from the start.
            m_store.updateWithModel(*model, kOptionResume);
        } else {
            model->setState(misplaced ? HWDownloadStateFailed : HWDownloadStateFinished);
            if (misplaced)
                model->setFailureReason(foundation::tr("The file could not be put in place"));
        }
    }
    releaseSlot(task.taskIdentifier());
    if (model) {
        m_dataTaskDic.erase(model->vid());
        // The state is written after the slot and the task entry are gone, and before the next
        // record is looked for.
        m_store.updateWithModel(*model, kOptionState);
    }
    startDownloadWaitingTask();
    log(LogLevel::Info, "download ", model ? model->fileName() : task.taskDescription(), " → ",
        model ? model->localPath() : std::string("(no record)"),
        error       ? " failed: " + error->description
        : misplaced ? " not placed"
                    : " done");
}

void HWDownloadManager::didFinishEventsForBackgroundURLSession(net::URLSession&) {
    if (auto finished = host().backgroundEventsFinished)
        finished();
}

// Without a host callback the message goes to the log, so the manager also works with no user
// interface attached.
void HWDownloadManager::presentAlert(const std::string& message) {
    if (auto show = host().showAlert)
        show(message);
    else
        log(LogLevel::Warn, "提示: ", message);
}

void HWDownloadManager::showMessage(const std::string& message, double seconds) {
    if (auto show = host().showMessage)
        show(message, seconds);
    else
        log(LogLevel::Info, message);
}

namespace {
// The host is one for the whole process and is set and read from different threads, hence the
// lock.
std::mutex g_hostLock;
DownloadHost g_host; // under g_hostLock
} // namespace

void HWDownloadManager::setHost(DownloadHost host) {
    std::lock_guard guard(g_hostLock);
    g_host = std::move(host);
}

// Returns a copy, so its callbacks run after the lock is released and may themselves call
// setHost().
DownloadHost HWDownloadManager::host() {
    std::lock_guard guard(g_hostLock);
    return g_host;
}
