#pragma once
// DownloadManager (the script module): starts and pauses offline downloads by key and
// reports every record's progress and state to the script as "DownloadState" events
// ({"st", "key", "path", "total", "current"}, all text). It lists the keys it started
// and ignores a repeated start for a listed key; a finished record leaves the store one
// second after its "st" 4 event, unless a new start of the same key came first.
//
// Thread: methods on the module's queue; notification handlers on the posting thread;
// the key list under its own lock; the delayed delete and alerts on the main queue.
// Created on the main queue; one per runtime.

#include "platform/foundation/NotificationCenter.h"
#include "platform/script/NativeModule.h"

#include <map>
#include <mutex>
#include <vector>

class DownloadNotices;
class HWDownloadModel;

class DownloadManager : public script::NativeModule {
public:
    DownloadManager();
    ~DownloadManager() override;
    std::string className() const override { return "DownloadManager"; }
    std::vector<std::string> supportedEvents() const override { return {"DownloadState", "DownloadOpened"}; }
    std::vector<std::pair<std::string, Method>> methods() override;
    std::vector<std::string> nameFields(const std::string& method) const override {
        return method == "start" ? std::vector<std::string>{"key", "down_url", "save_path"}
                                 : std::vector<std::string>{"key"};
    }
    // Absolute, without a ".." component or a NUL: what a save path must be.
    static bool isPlainAbsolutePath(const std::string& path);

    void start(const foundation::Value& options);
    void pause(const foundation::Value& options);
    // {when: "background" | "always" | "never"}: when a finished or failed download is told
    // on the desktop (DownloadNotices).
    void notices(const foundation::Value& options);
    bool containsKey(const std::string& key);
    void removeKey(const std::string& key);
    void downloadEventReminderReceived(const std::shared_ptr<HWDownloadModel>& model);
    void downLoadProgress(const foundation::Notification& notification);
    void downLoadStateChange(const foundation::Notification& notification);
    // Frees an ended download's key and plans the delete of a finished record.
    void forgetEnded(const HWDownloadModel& model);

    std::vector<std::string> startArray();
    static constexpr double kDeleteFinishedDelay = 1.0;

private:
    void showAlert(const std::string& message);

    std::vector<foundation::NotificationCenter::Token> m_observations;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // delayed work checks the module lives
    std::shared_ptr<DownloadNotices> m_notices; // after m_alive, which its callback holds
    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    std::vector<std::string> m_startArray;
    std::map<std::string, std::uint64_t> m_pendingDeletes; // key → the finish it was scheduled for
    std::uint64_t m_nextDelete = 0;
};
