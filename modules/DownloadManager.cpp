#include "modules/DownloadManager.h"

#include "download/HWDataBaseManager.h"
#include "download/HWDownloadManager.h"
#include "download/HWDownloadModel.h"
#include "modules/DownloadNotices.h"
#include "modules/PlayerModules.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"

#include <algorithm>
#include <cstdio>

using foundation::Value;


DownloadManager::DownloadManager()
    : m_notices(std::make_shared<DownloadNotices>([this, alive = std::weak_ptr<int>(m_alive)](const std::string& key) {
        if (alive.lock())
            sendEventWithName("DownloadOpened", {{"key", Value(key)}});
    })) {
    auto& center = foundation::NotificationCenter::defaultCenter();
    m_observations.push_back(center.addObserver(HWDownloadProgressNotification, {}, [this](const auto& n) {
        downLoadProgress(n);
    }));
    m_observations.push_back(center.addObserver(HWDownloadStateChangeNotification, {}, [this](const auto& n) {
        downLoadStateChange(n);
    }));
    HWDownloadManager::shareManager();
}

DownloadManager::~DownloadManager() {
    for (auto& token : m_observations)
        foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

std::vector<std::pair<std::string, script::NativeModule::Method>> DownloadManager::methods() {
    return {{"start", [this](const Value& options) { start(options); }},
            {"pause", [this](const Value& options) { pause(options); }},
            {"notices", [this](const Value& options) { notices(options); }}};
}

std::vector<std::string> DownloadManager::startArray() {
    std::lock_guard guard(m_lock);
    return m_startArray;
}

bool DownloadManager::containsKey(const std::string& key) {
    std::lock_guard guard(m_lock);
    return std::find(m_startArray.begin(), m_startArray.end(), key) != m_startArray.end();
}

void DownloadManager::removeKey(const std::string& key) {
    std::lock_guard guard(m_lock);
    for (auto it = m_startArray.rbegin(); it != m_startArray.rend();) {
        if (*it == key)
            it = decltype(it)(m_startArray.erase(std::next(it).base()));
        else
            ++it;
    }
}

void DownloadManager::showAlert(const std::string& message) {
    foundation::DispatchQueue::main()->async([message] {
        ui::ViewController* top = PlayerModules::topMostController();
        if (!top)
            return;
        auto alert = ui::AlertController::create("提示", message, ui::AlertControllerStyle::Alert);
        alert->addAction({"确定", ui::AlertActionStyle::Cancel, nullptr});
        top->presentViewController(alert, true);
    });
}

bool DownloadManager::isPlainAbsolutePath(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return false;
    for (std::size_t at = 0; at != std::string::npos;) {
        const std::size_t next = path.find('/', at + 1);
        const std::string part = path.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (part == "..")
            return false;
        at = next;
    }
    return true;
}

void DownloadManager::start(const Value& options) {
    const Value& key = options["key"];
    const Value& url = options["down_url"];
    const Value& path = options["save_path"];
    if (path.isNull() || path.description().empty()) {
        showAlert("文件保存路径不存在，请重试！");
        return;
    }
    // A path made from outside data (a catalogue's id) must not reach another folder: a
    // script that means another folder names it whole.
    if (!isPlainAbsolutePath(path.description())) {
        foundation::log(foundation::LogLevel::Warn, "DownloadManager.start: save_path \"", path.description(),
                        "\" is not a plain absolute path; refused");
        showAlert("文件保存路径不存在，请重试！");
        return;
    }
    if (key.isNull())
        return;
    const std::string k = key.description();
    if (!url.isText() || url.text().empty()) {
        foundation::log(foundation::LogLevel::Warn, "DownloadManager.start: \"", k, "\" has no \"down_url\"; refused");
        return;
    }
    {
        std::lock_guard guard(m_lock);
        if (std::find(m_startArray.begin(), m_startArray.end(), k) != m_startArray.end())
            return;
        m_startArray.push_back(k);
        // A new download of the key outlives the delete scheduled for its last one.
        m_pendingDeletes.erase(k);
    }
    if (const Value& title = options["title"]; title.isText())
        m_notices->setTitle(k, title.text());
    auto model = std::make_shared<HWDownloadModel>(url.text(), path.description(), k);
    HWDownloadManager::shareManager()->startDownloadTask(model);
}

void DownloadManager::notices(const Value& options) {
    const Value& when = options["when"];
    if (!when.isText() || !m_notices->setWhen(when.text()))
        foundation::log(foundation::LogLevel::Warn, "DownloadManager.notices: \"when\" is one of background, always, "
                                                    "never; not ", when.description());
}

void DownloadManager::pause(const Value& options) {
    const Value& key = options["key"];
    if (key.isNull())
        return;
    const std::string k = key.description();
    removeKey(k);
    HWDownloadManager::shareManager()->pauseDownloadTaskByKey(k);
}

void DownloadManager::downloadEventReminderReceived(const std::shared_ptr<HWDownloadModel>& model) {
    if (!model)
        return;
    foundation::log(foundation::LogLevel::Debug, "$$$$$$$$ progress: ", model->vid(), " ",
                    static_cast<long>(model->totalFileSize()), " ", static_cast<long>(model->tmpFileSize()), " ",
                    model->state());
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
    m_notices->stateChanged(*model);
}

void DownloadManager::forgetEnded(const HWDownloadModel& model) {
    const std::string key = model.vid();
    if (model.state() == HWDownloadStateFinished) {
        removeKey(key);
        std::uint64_t token = 0;
        {
            std::lock_guard guard(m_lock);
            token = ++m_nextDelete;
            m_pendingDeletes[key] = token;
        }
        // The store is busy with the update that posted this: the delete comes later.
        foundation::DispatchQueue::main()->asyncAfter(
            foundation::seconds(kDeleteFinishedDelay), [this, key, token, alive = std::weak_ptr<int>(m_alive)] {
                if (!alive.lock())
                    return;
                {
                    std::lock_guard guard(m_lock);
                    auto it = m_pendingDeletes.find(key);
                    if (it == m_pendingDeletes.end() || it->second != token)
                        return; // a new start of the key came first
                    m_pendingDeletes.erase(it);
                }
                auto& store = HWDataBaseManager::shareManager();
                auto row = store.getModelWithKey(key);
                if (row && row->state() == HWDownloadStateFinished)
                    store.deleteModelWithKey(key);
            });
    } else if (model.state() == HWDownloadStateFailed) {
        removeKey(key);
    }
}
