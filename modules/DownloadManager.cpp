/*
 * Turns script calls into work for the shared download manager and turns its notifications back
 * into script events. A start lists its key, and the key stays listed until a pause, a removal, a
 * finish or a failure frees it; while listed, a repeated start is ignored. State changes arrive as
 * notifications, which first update the key list and the planned deletes, then reach the script,
 * then the desktop notices. The key list and the planned deletes share m_lock, which is not
 * recursive and is let go before calls into the download manager or its store. Size and usage are
 * measured on a queue of their own and answer by event.
 */
#include "modules/DownloadManager.h"
#include "platform/foundation/Language.h"

#include "download/HWDataBaseManager.h"
#include "download/HWDownloadManager.h"
#include "download/HWDownloadModel.h"
#include "modules/DownloadNotices.h"
#include "modules/PlayerModules.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPClient.h"
#include "platform/ui/AlertController.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sys/statvfs.h>

using foundation::Value;

DownloadManager::DownloadManager() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    m_observations.push_back(center.addObserver(HWDownloadProgressNotification, {},
                                                [this](const auto& n) { downLoadProgress(n); }));
    m_observations.push_back(center.addObserver(HWDownloadStateChangeNotification, {},
                                                [this](const auto& n) { downLoadStateChange(n); }));
    // The observers are already registered here, so a notification posted during this call reaches
    // the handlers.
    HWDownloadManager::shareManager();
}

DownloadNotices& DownloadManager::notices() {
    // Made at first use, once the module is owned: a click on a notice reaches it weakly.
    std::call_once(m_noticesMade, [this] {
        // Held by a shared pointer because DownloadNotices takes weak pointers to itself for the
        // blocks it queues.
        m_notices =
            std::make_shared<DownloadNotices>([weak = weakSelf<DownloadManager>()](const std::string& key) {
                if (auto self = weak.lock())
                    self->sendEventWithName("DownloadOpened", {{"key", Value(key)}});
            });
    });
    return *m_notices;
}

// The observers capture a plain this, so their tokens have to be removed before the module goes.
DownloadManager::~DownloadManager() {
    for (auto& token : m_observations)
        foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

// The entries capture a plain this, so the table must not be used after the module is gone. The
// "notices" entry picks the overload that takes options, not the accessor.
std::vector<std::pair<std::string, script::NativeModule::Method>> DownloadManager::methods() {
    return {{"start", [this](const Value& options) { start(options); }},
            {"pause", [this](const Value& options) { pause(options); }},
            {"notices", [this](const Value& options) { notices(options); }},
            {"quality", [this](const Value& options) { quality(options); }},
            {"size", [this](const Value& options) { size(options); }},
            {"usage", [this](const Value& options) { usage(options); }},
            {"remove", [this](const Value& options) { remove(options); }}};
}

// Gives a copy made under the lock, so the caller can walk it while other threads start or end
// downloads.
std::vector<std::string> DownloadManager::startArray() {
    std::lock_guard guard(m_lock);
    return m_startArray;
}

bool DownloadManager::containsKey(const std::string& key) {
    std::lock_guard guard(m_lock);
    return std::find(m_startArray.begin(), m_startArray.end(), key) != m_startArray.end();
}

// Removes each occurrence of the key and does nothing when it is not listed. It takes m_lock
// itself, so a caller must not hold it.
void DownloadManager::removeKey(const std::string& key) {
    std::lock_guard guard(m_lock);
    for (auto it = m_startArray.rbegin(); it != m_startArray.rend();) {
        // next(it).base() is the forward iterator to the element that it names. After the erase, a
        // reverse iterator built from the result names the element before the erased one: in [a,
        // b, a], removing the last a leaves it at b.
        if (*it == key)
            it = decltype(it)(m_startArray.erase(std::next(it).base()));
        else
            ++it;
    }
}

void DownloadManager::showAlert(const std::string& message) {
    // Callers run on the module's queue, while controllers are looked up and presented on the main
    // one. With no controller on screen the message is dropped.
    foundation::DispatchQueue::main()->async([message] {
        ui::ViewController* top = PlayerModules::topMostController();
        if (!top)
            return;
        auto alert =
            ui::AlertController::create(foundation::tr("Notice"), message, ui::AlertControllerStyle::Alert);
        alert->addAction({foundation::tr("OK"), ui::AlertActionStyle::Cancel, nullptr});
        top->presentViewController(alert, true);
    });
}

bool DownloadManager::isPlainAbsolutePath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    // Walks the components between slashes; at is the slash before the current one. "/a/../b"
    // yields "a", then "..", and is refused, while "/a..b" is one component and passes. Empty
    // components, as from a trailing slash, pass too.
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = path.find('/', at + 1);
        const std::string part =
            path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (part == "..")
            return false;
        at = next;
    }
    return true;
}

// Checks run from the path to the key to the address. A bad path is shown to the user, a missing
// key is ignored, and a missing address is only logged. Nothing is listed until all three have
// passed, so a refused start leaves the key free.
void DownloadManager::start(const Value& options) {
    const Value& key = options["key"];
    const Value& url = options["down_url"];
    const Value& path = options["save_path"];
    if (path.isNull() || path.description().empty()) {
        showAlert(foundation::tr("The folder to save in does not exist; try again!"));
        return;
    }
    // A path made from outside data (a catalogue's id) must not reach another folder: a
    // script that means another folder names it whole.
    if (!isPlainAbsolutePath(path.description())) {
        foundation::log(foundation::LogLevel::Warn, "DownloadManager.start: save_path \"", path.description(),
                        "\" is not a plain absolute path; refused");
        showAlert(foundation::tr("The folder to save in does not exist; try again!"));
        return;
    }
    if (key.isNull())
        return;
    const std::string k = key.description();
    if (!url.isText() || url.text().empty()) {
        foundation::log(foundation::LogLevel::Warn, "DownloadManager.start: \"", k,
                        "\" has no \"down_url\"; refused");
        return;
    }
    {
        // The search and the insertion share one lock, so of two simultaneous starts of a key only
        // one goes on.
        std::lock_guard guard(m_lock);
        if (std::find(m_startArray.begin(), m_startArray.end(), k) != m_startArray.end())
            return;
        m_startArray.push_back(k);
        // A new download of the key outlives the delete scheduled for its last one.
        m_pendingDeletes.erase(k);
    }
    // Set before the task starts, so that even an immediate failure finds its title. A start
    // without a title leaves the earlier one in place.
    if (const Value& title = options["title"]; title.isText())
        notices().setTitle(k, title.text());
    auto model = std::make_shared<HWDownloadModel>(url.text(), path.description(), k);
    HWDownloadManager::shareManager()->startDownloadTask(model);
}

// An unknown word is logged and the setting in force stays.
void DownloadManager::notices(const Value& options) {
    const Value& when = options["when"];
    if (!when.isText() || !notices().setWhen(when.text()))
        foundation::log(foundation::LogLevel::Warn,
                        "DownloadManager.notices: \"when\" is one of background, always, "
                        "never; not ",
                        when.description());
}

void DownloadManager::pause(const Value& options) {
    const Value& key = options["key"];
    if (key.isNull())
        return;
    const std::string k = key.description();
    // Frees the key, since otherwise the start that resumes this download would be ignored as a
    // repeat.
    removeKey(k);
    HWDownloadManager::shareManager()->pauseDownloadTaskByKey(k);
}

// Sends one record to the script. Records in state 0 or without a key are logged but not sent.
// Numbers go as text: a total of 1048576 is sent as "1048576".
void DownloadManager::downloadEventReminderReceived(const std::shared_ptr<HWDownloadModel>& model) {
    if (!model)
        return;
    foundation::log(foundation::LogLevel::Debug, "$$$$$$$$ progress: ", model->vid(), " ",
                    static_cast<long>(model->totalFileSize()), " ", static_cast<long>(model->tmpFileSize()),
                    " ", model->state());
    if (model->state() == 0 || model->vid().empty())
        return;
    const std::string path = model->localPath();
    sendEventWithName("DownloadState",
                      {{"st", Value(std::to_string(static_cast<int>(model->state())))},
                       {"key", Value(model->vid())},
                       {"path", Value(path)},
                       {"total", Value(std::to_string(static_cast<long>(model->totalFileSize())))},
                       {"current", Value(std::to_string(static_cast<long>(model->tmpFileSize())))}});
}

void DownloadManager::downLoadProgress(const foundation::Notification& notification) {
    // The object may be no download model; the null that results is dropped by the method called.
    downloadEventReminderReceived(notification.object.objectAs<HWDownloadModel>());
}

void DownloadManager::downLoadStateChange(const foundation::Notification& notification) {
    auto model = notification.object.objectAs<HWDownloadModel>();
    if (!model)
        return;
    // The key is freed and the delete planned before the script hears of the change: a
    // start it makes on hearing must find the key free and outlive that delete.
    forgetEnded(*model);
    downloadEventReminderReceived(model);
    // Why it failed, for a script that says so (the state event carries no text).
    if (model->state() == HWDownloadStateFailed && !model->failureReason().empty() && hasListeners())
        sendEventWithName("DownloadFailed",
                          {{"key", Value(model->vid())}, {"reason", Value(model->failureReason())}});
    notices().stateChanged(*model);
}

// Works on the two end states only. Both free the key so that it can be started again, but only a
// finished record is planned for deletion; a failed one stays in the store.
void DownloadManager::forgetEnded(const HWDownloadModel& model) {
    const std::string key = model.vid();
    if (model.state() == HWDownloadStateFinished) {
        removeKey(key);
        std::uint64_t token = 0;
        {
            std::lock_guard guard(m_lock);
            // The token ties the delayed block to this finish. If the key finishes with token 1,
            // is started again and finishes with token 2, the first block finds 2 in the map and
            // leaves the record to the second.
            token = ++m_nextDelete;
            m_pendingDeletes[key] = token;
        }
        // The store is busy with the update that posted this: the delete comes later.
        foundation::DispatchQueue::main()->asyncAfter(
            foundation::seconds(kDeleteFinishedDelay), [weak = weakSelf<DownloadManager>(), key, token] {
                auto self = weak.lock();
                if (!self)
                    return;
                {
                    std::lock_guard guard(self->m_lock);
                    auto it = self->m_pendingDeletes.find(key);
                    if (it == self->m_pendingDeletes.end() || it->second != token)
                        return; // a new start of the key came first
                    self->m_pendingDeletes.erase(it);
                }
                // The lock is released by now, as a notification handler running during a store
                // call would need to take it. The record is read afresh and deleted only if it is
                // still finished, since it may have changed during the delay.
                auto& store = HWDataBaseManager::shareManager();
                auto row = store.getModelWithKey(key);
                if (row && row->state() == HWDownloadStateFinished)
                    store.deleteModelWithKey(key);
            });
    } else if (model.state() == HWDownloadStateFailed) {
        removeKey(key);
    }
}

// The two settings are independent, and one that is absent or refused keeps its stored value. With
// quality "720" and segments 9, the quality is stored and the segments are only logged.
void DownloadManager::quality(const Value& options) {
    auto& defaults = foundation::UserDefaults::standardUserDefaults();
    if (const Value& q = options["quality"]; !q.isNull()) {
        if (!q.isText() || !HlsDownload::qualityNamed(q.text()))
            foundation::log(foundation::LogLevel::Warn,
                            "DownloadManager.quality: \"quality\" is one of auto, 360, "
                            "540, 720, 1080; not ",
                            q.description());
        else
            defaults.setObject(Value(q.text()), HWDownloadHlsQualityKey);
    }
    if (const Value& n = options["segments"]; !n.isNull()) {
        if (!n.isNumber() || n.integerValue() < 1 || n.integerValue() > 8)
            foundation::log(foundation::LogLevel::Warn,
                            "DownloadManager.quality: \"segments\" is 1 to 8; not ", n.description());
        else
            defaults.setInteger(n.integerValue(), HWDownloadHlsSegmentsKey);
    }
}

// Answers later with "DownloadSize". A missing key or an address that is not a web address gets no
// event at all, whereas a failed measurement gets one with bytes -1.
void DownloadManager::size(const Value& options) {
    const Value& key = options["key"];
    const Value& url = options["url"];
    if (key.isNull() || !url.isText() || !net::HTTPClient::isWebAddress(url.text()))
        return;
    // Made at first use without a lock, which relies on size and usage both running on the
    // module's queue.
    if (!m_measures)
        m_measures = foundation::DispatchQueue::create("DownloadManager.measures");
    // Read before queuing, so a setting changed while the measurement waits does not affect it.
    // When no quality is recognised, Auto is used below.
    const auto quality = HlsDownload::qualityNamed(
        foundation::UserDefaults::standardUserDefaults().stringForKey(HWDownloadHlsQualityKey).value_or(""));
    m_measures->async([weak = weakSelf<DownloadManager>(), k = key.description(), u = url.text(), quality] {
        std::int64_t bytes = -1;
        bool estimated = false;
        std::string error;
        if (HlsDownload::isHlsAddress(u)) {
            // A playlist's own length says nothing about its segments, so the size is estimated
            // and the event marked as such.
            bytes = HlsDownload::estimateSize(u, quality.value_or(HlsDownload::Quality::Auto), error);
            estimated = true;
        } else {
            // HEAD asks for the headers alone, so the length is learnt without fetching the file.
            // A good response without a content-length leaves bytes at -1.
            net::HTTPRequest head(u, "HEAD", {}, {}, 20);
            auto response = net::HTTPClient::sendSync(head);
            auto length = response.headers.find("content-length");
            if (response.ok() && length != response.headers.end())
                bytes = std::atoll(length->second.c_str());
            else
                error = response.error.empty() ? "HTTP " + std::to_string(response.status) : response.error;
        }
        if (bytes < 0)
            foundation::log(foundation::LogLevel::Info, "DownloadManager.size: ", u, ": ", error);
        if (auto self = weak.lock())
            self->sendEventWithName("DownloadSize", {{"key", Value(k)},
                                                     {"bytes", Value(static_cast<double>(bytes))},
                                                     {"estimated", Value(estimated)}});
    });
}

// Adds up whichever of the two forms exists, and nothing for what is missing. symlink_status does
// not follow links, so a link standing at the save path or in place of the folder is not counted.
// Only files directly in the folder count, not those in subfolders.
std::int64_t DownloadManager::bytesKept(const std::string& savePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::int64_t total = 0;
    if (fs::is_regular_file(fs::symlink_status(savePath, ec)))
        total += static_cast<std::int64_t>(fs::file_size(savePath, ec));
    const std::string folder = HlsDownload::folderFor(savePath);
    if (fs::is_directory(fs::symlink_status(folder, ec)))
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec))
                total += static_cast<std::int64_t>(entry.file_size(ec));
    return total;
}

bool DownloadManager::isInside(const std::string& path, const std::string& folder) {
    if (!isPlainAbsolutePath(path) || !isPlainAbsolutePath(folder))
        return false;
    // Trailing slashes are cut so that "/d/x/" and "/d/x" compare alike. The path must then go on
    // with a slash and at least one more character: "/d/x/a.mp4" is inside, while "/d/xy/a.mp4",
    // "/d/x" and "/d/x/" are not.
    std::string root = folder;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 &&
           path[root.size()] == '/';
}

// Lessons whose path is not inside the folder are left out of both the sizes and the sum, without
// an error. The paths are copied out first because the measuring runs after this call has
// returned.
void DownloadManager::usage(const Value& options) {
    const Value& folder = options["folder"];
    const Value& lessons = options["lessons"];
    if (!folder.isText() || !isPlainAbsolutePath(folder.text()) || !lessons.isDictionary())
        return;
    std::vector<std::pair<std::string, std::string>> paths;
    for (const auto& [key, path] : lessons.dictionary())
        if (path.isText() && isInside(path.text(), folder.text()))
            paths.emplace_back(key, path.text());
    if (!m_measures)
        m_measures = foundation::DispatchQueue::create("DownloadManager.measures");
    m_measures->async([weak = weakSelf<DownloadManager>(), f = folder.text(), paths] {
        foundation::Dictionary sizes;
        double used = 0;
        for (const auto& [key, path] : paths) {
            const auto bytes = static_cast<double>(bytesKept(path));
            sizes[key] = Value(bytes);
            used += bytes;
        }
        struct statvfs fs {};
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000000 blocks
        // of 4096 bytes give 4096000000. Multiplying as doubles avoids integer overflow, and -1
        // tells the script that the space is unknown.
        const double free = ::statvfs(f.c_str(), &fs) == 0
                                ? static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize)
                                : -1;
        if (auto self = weak.lock())
            self->sendEventWithName("DownloadUsage",
                                    {{"sizes", Value(sizes)}, {"used", Value(used)}, {"free", Value(free)}});
    });
}

void DownloadManager::remove(const Value& options) {
    const Value& key = options["key"];
    const Value& path = options["save_path"];
    const Value& folder = options["folder"];
    if (key.isNull() || !path.isText() || !folder.isText())
        return;
    // Only what lies in the downloads folder: a path from elsewhere is refused whole.
    if (!isInside(path.text(), folder.text())) {
        foundation::log(foundation::LogLevel::Warn, "DownloadManager.remove: \"", path.text(),
                        "\" is not inside \"", folder.text(), "\"; refused");
        return;
    }
    const std::string k = key.description();
    // Called before the guard below because it takes the same lock.
    removeKey(k);
    {
        std::lock_guard guard(m_lock);
        // Cancels the delete left from an earlier finish, as the whole download is removed here at
        // once.
        m_pendingDeletes.erase(k);
    }
    auto manager = HWDownloadManager::shareManager();
    auto stored = manager->store().getModelWithKey(k);
    // Without a stored record, a model made from the key and path alone still lets the files be
    // removed.
    HWDownloadModel model = stored ? *stored : HWDownloadModel(std::string(), path.text(), k);
    // The record's own path only when it is the one named: never a file elsewhere.
    model.setLocalPath(path.text());
    manager->deleteTaskAndCache(model);
}
