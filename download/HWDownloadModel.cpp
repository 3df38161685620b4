/*
 * Builds a download record, either from an address, a path and a key or from the current row of a
 * query, and works out a default destination when no path was given. A row is matched by column
 * name, so the order of columns in the query does not matter and a column the query leaves out
 * keeps its default.
 */
#include "download/HWDownloadModel.h"

#include "platform/foundation/Paths.h"

#include <sqlite3.h>

#include <cstring>

// The key serves as both vid and fileName. Members are initialised in the order they are declared,
// so m_vid takes its copy before m_fileName moves the string away.
HWDownloadModel::HWDownloadModel(std::string url, std::string savePath, std::string key)
    : m_localPath(std::move(savePath))
    , m_vid(key)
    , m_fileName(std::move(key))
    , m_url(std::move(url)) {}

const std::string& HWDownloadModel::localPath() {
    if (!m_localPath) {
        // With vid "42" and a url ending in "/a/lesson.mp4" the name becomes "42_lesson.mp4"; a
        // query string after the last slash would stay in it. The result is kept, so a later
        // setUrl or setVid does not move the file.
        auto slash = m_url.rfind('/');
        std::string last = slash == std::string::npos ? m_url : m_url.substr(slash + 1);
        m_localPath = foundation::Paths::cachesDirectory() + "/" + m_vid + "_" + last;
    }
    return *m_localPath;
}

HWDownloadModel HWDownloadModel::fromRow(sqlite3_stmt* row) {
    HWDownloadModel m;
    int columns = sqlite3_column_count(row);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(row, i);
        auto text = [&] {
            const unsigned char* t = sqlite3_column_text(row, i);
            // The text is fetched before its byte count, so the count is that of the UTF-8 form; a
            // NULL column reads as an empty string.
            return t ? std::string(reinterpret_cast<const char*>(t),
                                   static_cast<std::size_t>(sqlite3_column_bytes(row, i)))
                     : std::string();
        };
        auto integer = [&] { return static_cast<std::uint64_t>(sqlite3_column_int64(row, i)); };
        if (!std::strcmp(name, "vid"))
            m.m_vid = text();
        else if (!std::strcmp(name, "url"))
            m.m_url = text();
        else if (!std::strcmp(name, "fileName"))
            m.m_fileName = text();
        else if (!std::strcmp(name, "filePath")) {
            // A NULL path reads as never set, so the default destination applies.
            if (sqlite3_column_type(row, i) != SQLITE_NULL)
                m.m_localPath = text();
        } else if (!std::strcmp(name, "totalFileSize"))
            m.m_totalFileSize = integer();
        else if (!std::strcmp(name, "tmpFileSize"))
            m.m_tmpFileSize = integer();
        else if (!std::strcmp(name, "state"))
            m.m_state = sqlite3_column_int64(row, i);
        else if (!std::strcmp(name, "lastSpeedTime"))
            m.m_lastSpeedTime = integer();
        else if (!std::strcmp(name, "intervalFileSize"))
            m.m_intervalFileSize = integer();
        else if (!std::strcmp(name, "lastStateTime"))
            m.m_lastStateTime = integer();
        else if (!std::strcmp(name, "progress"))
            m.m_progress = static_cast<double>(static_cast<float>(sqlite3_column_double(row, i)));
        else if (!std::strcmp(name, "resumeData")) {
            if (sqlite3_column_type(row, i) == SQLITE_NULL) {
                m.m_resumeData.reset();
            } else {
                const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, i));
                int n = sqlite3_column_bytes(row, i);
                // A blob of length zero gives empty bytes, which stay distinct from the NULL that
                // means no resume data.
                m.m_resumeData = foundation::Bytes(blob, blob + n);
            }
        }
    }
    return m;
}
