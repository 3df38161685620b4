#pragma once
// DownloadManager (the script module): starts and pauses offline downloads by key and
// reports every record's progress and state to the script as "DownloadState" events
// ({"st", "key", "path", "total", "current"}, all text). It lists the keys it started
// and ignores a repeated start for a listed key; a finished record leaves the store one
// second after its "st" 4 event, unless a new start of the same key came first.
//
// Beyond those: the quality and parallel segments of HLS downloads ("quality"), a lesson's
// size before it is downloaded ("size" → "DownloadSize"), the space kept lessons use and
// the free space left ("usage" → "DownloadUsage"), and removing a kept lesson whole
// ("remove": record, transfer, file or playlist with its folder of segments), only inside
// the downloads folder the script names.
//
// Thread: methods on the module's queue; sizes and usage measured on its own queue; notification handlers on
// the posting thread; the key list under its own lock; the delayed delete and alerts on the main queue.
// Created on the main queue; one per runtime.

#include "platform/foundation/NotificationCenter.h"
#include "platform/script/NativeModule.h"

#include <map>
#include <mutex>
#include <vector>

class DownloadNotices;
namespace foundation {
class DispatchQueue;
}
class HWDownloadModel;

class DownloadManager : public script::NativeModule {
public:
    DownloadManager();
    ~DownloadManager() override;
    std::string className() const override { return "DownloadManager"; }
    std::vector<std::string> supportedEvents() const override {
        return {"DownloadState", "DownloadOpened", "DownloadSize", "DownloadUsage", "DownloadFailed"};
    }
    std::vector<std::pair<std::string, Method>> methods() override;
    std::vector<std::string> nameFields(const std::string& method) const override {
        if (method == "start")
            return {"key", "down_url", "save_path"};
        if (method == "quality")
            return {"quality"};
        if (method == "size")
            return {"key", "url"};
        if (method == "usage")
            return {"folder", "lessons"};
        if (method == "remove")
            return {"key", "save_path", "folder"};
        return {"key"};
    }
    // Absolute, without a ".." component or a NUL: what a save path must be.
    static bool isPlainAbsolutePath(const std::string& path);

    void start(const foundation::Value& options);
    void pause(const foundation::Value& options);
    // {when: "background" | "always" | "never"}: when a finished or failed download is told
    // on the desktop (DownloadNotices).
    void notices(const foundation::Value& options);
    // {quality: "auto"|"360"|"540"|"720"|"1080", segments: 1-8}: for the HLS downloads to come.
    void quality(const foundation::Value& options);
    // {key, url}: "DownloadSize" {key, bytes (-1 unknown), estimated}.
    void size(const foundation::Value& options);
    // {folder, lessons: {key: save path}}: "DownloadUsage" {sizes: {key: bytes}, used, free}.
    void usage(const foundation::Value& options);
    // {key, save_path, folder}: the download removed whole, when save_path is inside folder.
    void remove(const foundation::Value& options);
    // Bytes a kept lesson takes: its file, or its playlist and folder of segments.
    static std::int64_t bytesKept(const std::string& savePath);
    // Whether `path` is a plain absolute path inside the plain absolute folder `folder`.
    static bool isInside(const std::string& path, const std::string& folder);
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
    std::shared_ptr<foundation::DispatchQueue> m_measures; // sizes and usage, off the module's queue
    DownloadNotices& notices();
    std::once_flag m_noticesMade;
    std::shared_ptr<DownloadNotices> m_notices;
    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    std::vector<std::string> m_startArray;
    std::map<std::string, std::uint64_t> m_pendingDeletes; // key → the finish it was scheduled for
    std::uint64_t m_nextDelete = 0;
};
