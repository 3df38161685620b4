#pragma once
// DownloadNotices: the desktop's notification when a download finished or failed
// ("下载完成 Download finished: <lesson>", "下载失败 Download failed: <lesson>" with the
// reason), by default only while the application is not in front (its window has not the
// focus), or always, or never, as the script set. Only downloads the script named (a
// title given with the download) are told, by that title. A click on a notification
// brings the window to the front and runs `opened` with the download's key.
//
// Thread: any; the decision and the notification are made on the main queue. Titles
// and the setting under m_lock. Owned by the download module.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class HWDownloadModel;

class DownloadNotices : public std::enable_shared_from_this<DownloadNotices> {
public:
    enum class When { Background, Always, Never };
    explicit DownloadNotices(std::function<void(const std::string& key)> opened)
        : m_opened(std::move(opened)) {}

    void setTitle(const std::string& key, const std::string& title);
    void setWhen(When when);
    // "background", "always" or "never"; false for anything else.
    bool setWhen(const std::string& when);
    void stateChanged(const HWDownloadModel& model);

private:
    std::function<void(const std::string& key)> m_opened;
    // All the following fields are protected by m_lock.
    std::mutex m_lock;
    std::map<std::string, std::string> m_titles;
    When m_when = When::Background;
};
