#pragma once
// HWDataBaseManager: the download records, one row each in one SQLite table, so that
// queued, paused and interrupted downloads survive a restart. Every operation runs on
// the store's one serial queue and is synchronous for the caller; an update that changes
// a record's stored state posts HWDownloadStateChangeNotification from inside that
// operation, so observers must not call the store synchronously (that is a fatal error).
// A state or resume-data write that fails (a full disk, another process holding the lock
// too long) is logged and tried again every kRewriteDelay seconds until it goes through,
// so the row comes to say what the observers were told.
//
// Thread: any caller thread; the connection lives on the store's queue. The process-wide
// store is shareManager(); tests make their own on a file of their own.

#include "download/HWDownloadModel.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace foundation {
class DispatchQueue;
}

class HWDataBaseManager {
public:
    // The database file, in the data folder (shareManager()).
    static constexpr const char* kFileName = "Qv_DownloadVideoCaches.sqlite";
    enum UpdateOption : unsigned {
        UpdateState = 1,
        UpdateLastStateTime = 2,
        UpdateResumeData = 4,
        UpdateProgress = 8,
        UpdatePaths = 16,
        UpdateAll = 32,
    };

    static HWDataBaseManager& shareManager();
    explicit HWDataBaseManager(std::string databasePath);
    ~HWDataBaseManager();
    HWDataBaseManager(const HWDataBaseManager&) = delete;
    HWDataBaseManager& operator=(const HWDataBaseManager&) = delete;

    void insertModel(HWDownloadModel& model);
    std::optional<HWDownloadModel> getModelWithKey(const std::string& key);
    std::optional<HWDownloadModel> getWaitingModel();
    std::optional<HWDownloadModel> getLastDownloadingModel();
    std::optional<HWDownloadModel> getModelWithOption(int option, const std::string& key);
    std::vector<HWDownloadModel> getAllCacheData();
    std::vector<HWDownloadModel> getAllDownloadingData();
    std::vector<HWDownloadModel> getAllDownloadedData();
    std::vector<HWDownloadModel> getAllUnDownloadedData();
    std::vector<HWDownloadModel> getAllWaitingData();
    std::vector<HWDownloadModel> getDateWithOption(int option);
    void updateWithModel(HWDownloadModel& model, unsigned option);
    void deleteModelWithKey(const std::string& key);
    void deleteAllFinished();

    static constexpr double kRewriteDelay = 2.0;

    bool isOpen() const { return m_db != nullptr; }
    const std::string& path() const { return m_path; }

private:
    class Statement;
    // Runs `work` on the store's queue while the caller waits.
    void inDatabase(const std::function<void()>& work);
    Statement& statement(const char* sql);
    void stateChangeCheck(HWDownloadModel& model);
    // The statements of `option` for the record; false when any of them failed.
    bool write(HWDownloadModel& model, unsigned option);
    void scheduleRewrite();

    std::string m_path;
    std::shared_ptr<foundation::DispatchQueue> m_queue;
    // Touched only on m_queue.
    sqlite3* m_db = nullptr;
    std::map<const char*, std::unique_ptr<Statement>> m_statements;
    std::map<std::string, std::pair<HWDownloadModel, unsigned>> m_unwritten; // key → record, what to write
    bool m_rewriteScheduled = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
