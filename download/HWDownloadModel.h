#pragma once
// HWDownloadModel: one offline download: which file, from where, to where, how far it
// has come and its state. A plain value snapshot; the store's row is the truth.
//
// Thread: none of its own; a record is used by one thread at a time and copied to travel
// (notifications carry a shared copy).

#include "download/HWDownloadConstants.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

typedef struct sqlite3_stmt sqlite3_stmt;

class HWDownloadModel {
public:
    HWDownloadModel() = default;
    HWDownloadModel(std::string url, std::string savePath, std::string key);
    // From the current row of a query over the store's table, by column name.
    static HWDownloadModel fromRow(sqlite3_stmt* row);

    // The destination path; when never set, the caches folder joined with "<key>_<last
    // piece of url>", kept from then on.
    const std::string& localPath();
    bool hasLocalPath() const { return m_localPath.has_value(); }
    void setLocalPath(std::string path) { m_localPath = std::move(path); }

    const std::string& vid() const { return m_vid; }
    void setVid(std::string v) { m_vid = std::move(v); }
    const std::string& fileName() const { return m_fileName; }
    void setFileName(std::string v) { m_fileName = std::move(v); }
    const std::string& url() const { return m_url; }
    void setUrl(std::string v) { m_url = std::move(v); }
    const std::optional<foundation::Bytes>& resumeData() const { return m_resumeData; }
    void setResumeData(std::optional<foundation::Bytes> d) { m_resumeData = std::move(d); }
    double progress() const { return m_progress; }
    void setProgress(double p) { m_progress = p; }
    std::int64_t state() const { return m_state; }
    void setState(std::int64_t s) { m_state = s; }
    std::uint64_t totalFileSize() const { return m_totalFileSize; }
    void setTotalFileSize(std::uint64_t v) { m_totalFileSize = v; }
    std::uint64_t tmpFileSize() const { return m_tmpFileSize; }
    void setTmpFileSize(std::uint64_t v) { m_tmpFileSize = v; }
    std::uint64_t speed() const { return m_speed; }
    void setSpeed(std::uint64_t v) { m_speed = v; }
    std::uint64_t lastSpeedTime() const { return m_lastSpeedTime; }
    void setLastSpeedTime(std::uint64_t v) { m_lastSpeedTime = v; }
    std::uint64_t intervalFileSize() const { return m_intervalFileSize; }
    void setIntervalFileSize(std::uint64_t v) { m_intervalFileSize = v; }
    std::uint64_t lastStateTime() const { return m_lastStateTime; }
    void setLastStateTime(std::uint64_t v) { m_lastStateTime = v; }
    // Why the download failed, for the one state change that tells it (not stored).
    const std::string& failureReason() const { return m_failureReason; }
    void setFailureReason(std::string reason) { m_failureReason = std::move(reason); }

private:
    std::optional<std::string> m_localPath;
    std::string m_vid;
    std::string m_fileName;
    std::string m_url;
    std::optional<foundation::Bytes> m_resumeData;
    double m_progress = 0;
    std::int64_t m_state = HWDownloadStateNone;
    std::uint64_t m_totalFileSize = 0;
    std::uint64_t m_tmpFileSize = 0;
    std::uint64_t m_speed = 0;
    std::uint64_t m_lastSpeedTime = 0;
    std::uint64_t m_intervalFileSize = 0;
    std::uint64_t m_lastStateTime = 0;
    std::string m_failureReason;
};
