/*
 * Keeps the list of downloads in one SQLite table, whose rows are found by vid. Each public call
 * hands its work to the store's own serial queue and waits for it, so the connection, the prepared
 * statements and the updates still to be written are touched only there; for the same reason none
 * may be made from that queue. Reads return models by value. An update first tells observers of a
 * changed state, then writes; a state or resume data that could not be written is kept and tried
 * again later on the same queue. Without an open database the calls do nothing and reads come back
 * empty.
 */
#include "download/HWDataBaseManager.h"

#include "platform/foundation/FileDescriptor.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/TimeStamp.h"

#include <fcntl.h>
#include <filesystem>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using foundation::log;
using foundation::LogLevel;

namespace {

// An existing table is left as it is, so a column added to this text does not reach lists already
// on disk. Nothing makes vid unique: a second insert of the same vid adds a second row, and
// updates and deletes by vid then touch both. The SELECT * queries deliver the columns in the
// table's order.
const char* const kCreate = "CREATE TABLE IF NOT EXISTS t_qv_videoCaches (id integer PRIMARY KEY "
                            "AUTOINCREMENT, vid text,  fileName text, "
                            "url text, filePath text, resumeData blob, totalFileSize integer, tmpFileSize "
                            "integer, state integer, progress "
                            "float, lastSpeedTime integer, intervalFileSize integer, lastStateTime integer)";
// Nearly every update looks its row up by vid; the index spares them a walk through the whole
// table.
const char* const kIndex = "CREATE INDEX IF NOT EXISTS t_qv_videoCaches_vid ON t_qv_videoCaches (vid)";
// The twelve places are filled by position from the chain of binds in insertModel, so the two must
// change together. The id is left out, and SQLite numbers the row.
const char* const kInsert =
    "INSERT INTO t_qv_videoCaches (vid, fileName, url, filePath, resumeData, totalFileSize, tmpFileSize, "
    "state, "
    "progress, lastSpeedTime, intervalFileSize, lastStateTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kByKey = "SELECT * FROM t_qv_videoCaches WHERE vid = ?";
// With rows stamped 300, 100 and 200 this picks 100. A new row is inserted with 0, so one whose
// state time was never written comes before all stamped ones.
const char* const kOldestWaiting =
    "SELECT * FROM t_qv_videoCaches WHERE state = ? order by lastStateTime asc limit 0,1";
const char* const kNewestDownloading =
    "SELECT * FROM t_qv_videoCaches WHERE state = ? order by lastStateTime desc limit 0,1";
const char* const kAll = "SELECT * FROM t_qv_videoCaches";
const char* const kDownloading = "SELECT * FROM t_qv_videoCaches WHERE state = ? order by lastStateTime desc";
const char* const kWithState = "SELECT * FROM t_qv_videoCaches WHERE state = ?";
const char* const kNotState = "SELECT * FROM t_qv_videoCaches WHERE state != ?";
const char* const kStateOf = "SELECT state FROM t_qv_videoCaches WHERE vid = ?";
const char* const kSetState = "UPDATE t_qv_videoCaches SET state = ? WHERE vid = ?";
const char* const kSetStateTime = "UPDATE t_qv_videoCaches SET lastStateTime = ? WHERE vid = ?";
const char* const kSetResume = "UPDATE t_qv_videoCaches SET resumeData = ? WHERE vid = ?";
// The temporary size comes before the total here, but after it in kSetAll and kInsert. The binds
// in write() follow each text's own order; both are integers, so a swap would raise no error.
const char* const kSetProgress =
    "UPDATE t_qv_videoCaches SET tmpFileSize = ?, totalFileSize = ?, progress = ?, "
    "lastSpeedTime = ?, intervalFileSize = ? WHERE vid = ?";
const char* const kSetPaths = "UPDATE t_qv_videoCaches SET url = ?, filePath = ? WHERE vid = ?";
// Leaves url, filePath and fileName alone: a full update does not store a changed address or path,
// which takes UpdatePaths.
const char* const kSetAll = "UPDATE t_qv_videoCaches SET resumeData = ?, totalFileSize = ?, tmpFileSize = ?, "
                            "progress = ?, state = ?, "
                            "lastSpeedTime = ?, intervalFileSize = ?, lastStateTime = ? WHERE vid = ?";
const char* const kDeleteKey = "DELETE FROM t_qv_videoCaches WHERE vid = ?";
const char* const kDeleteState = "DELETE FROM t_qv_videoCaches WHERE state = ?";

std::int64_t nowStamp() {
    return foundation::time_stamp::now();
}

} // namespace

// A prepared statement kept for the life of the connection, reset before each use.
class HWDataBaseManager::Statement {
public:
    // When preparing fails the object lives on with a null statement: SQLite refuses the binds,
    // and step() and run() return false, so callers see no rows or a failed write.
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            log(LogLevel::Error, "store: cannot prepare: ", sqlite3_errmsg(db));
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool valid() const { return m_stmt != nullptr; }
    sqlite3_stmt* raw() const { return m_stmt; }
    // sqlite3_reset alone keeps the old parameters, so they are cleared too, and a place left
    // unbound is NULL rather than the last caller's value. Binding starts again from the first
    // place.
    Statement& reset() {
        if (m_stmt) {
            sqlite3_reset(m_stmt);
            sqlite3_clear_bindings(m_stmt);
        }
        m_index = 0;
        return *this;
    }
    // SQLite numbers parameters from 1, so the index is raised before use: the first bind after a
    // reset fills place 1. SQLITE_TRANSIENT makes SQLite take its own copy, so the text may be a
    // temporary.
    Statement& bind(const std::string& text) {
        sqlite3_bind_text(m_stmt, ++m_index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(std::int64_t v) {
        sqlite3_bind_int64(m_stmt, ++m_index, v);
        return *this;
    }
    // Rounds to single precision before storing: 0.1 goes into the table as about 0.10000000149.
    // It has its own name so that a floating value is not taken for the integer overload.
    Statement& bindFloat(double v) {
        sqlite3_bind_double(m_stmt, ++m_index, static_cast<double>(static_cast<float>(v)));
        return *this;
    }
    // No value becomes NULL in the table. The index moves on in both cases, otherwise the binds
    // after an absent blob would land one place too early.
    Statement& bind(const std::optional<foundation::Bytes>& blob) {
        ++m_index;
        if (blob)
            sqlite3_bind_blob(m_stmt, m_index, blob->data(), static_cast<int>(blob->size()),
                              SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(m_stmt, m_index);
        return *this;
    }
    // True only when there is a row to read. The end of the rows and an error both give false, so
    // a reading loop ends on either.
    bool step() { return m_stmt && sqlite3_step(m_stmt) == SQLITE_ROW; }
    // Runs a write; a failure (a full disk, a lock held past the busy timeout) is logged.
    bool run() {
        if (!m_stmt)
            return false;
        int rc = sqlite3_step(m_stmt);
        // An UPDATE or DELETE that matches no row also ends with SQLITE_DONE, so true means that
        // the statement ran, not that a row changed.
        const bool ok = rc == SQLITE_DONE || rc == SQLITE_ROW;
        if (!ok)
            log(LogLevel::Error, "store: write failed (", sqlite3_errmsg(sqlite3_db_handle(m_stmt)),
                "): ", sqlite3_sql(m_stmt));
        // Reset at once and not at the next use, so a statement that stopped early does not keep a
        // transaction open in the meantime.
        sqlite3_reset(m_stmt);
        return ok;
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_index = 0;
};

// The list of downloads is the learner's data, not a cache that can be made again: it
// lives in the data folder. A list kept in the cache folder by an earlier version moves
// there once, with its journal (a rename, else a copy), so no download is lost.
static void moveFromCaches(const std::string& path) {
    const std::string old = foundation::Paths::cachesDirectory() + "/" + HWDataBaseManager::kFileName;
    std::error_code error;
    // A list already in the data folder wins and is never overwritten. The check has to come
    // before SQLite opens `path`, since opening creates the file.
    if (std::filesystem::exists(path, error) || !std::filesystem::exists(old, error))
        return;
    // If the process stops after the "-wal" file has moved, `path` is still missing and the old
    // database still there, so the next start comes in again, skips the journal that has gone and
    // moves the rest.
    for (const char* suffix : {"-wal", "-shm", ""}) { // the database itself last: it decides
        const std::string from = old + suffix, to = path + suffix;
        if (!std::filesystem::exists(from, error))
            continue;
        std::filesystem::rename(from, to, error);
        if (error) { // another file system
            error.clear();
            std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
            if (error) {
                log(LogLevel::Error, "store: cannot move ", from, " to the data folder: ", error.message());
                return;
            }
            // The source goes only once its copy is complete; a failed copy has returned above
            // with the source still in place.
            std::filesystem::remove(from, error);
        }
    }
    log(LogLevel::Info, "store: the download list moved from the cache folder to ", path);
}

HWDataBaseManager& HWDataBaseManager::shareManager() {
    // The initialiser runs once, even when several threads ask first at the same time. The store
    // is never deleted, so it can still be used while other static objects are being destroyed at
    // exit. The folder must exist and the old list be moved before the constructor opens the file.
    static auto* store = [] {
        const std::string dir = foundation::Paths::dataDirectory();
        foundation::Paths::ensurePrivateDirectory(dir);
        const std::string path = dir + "/" + kFileName;
        moveFromCaches(path);
        return new HWDataBaseManager(path);
    }();
    return *store;
}

// Opening runs on the queue like all later work, and the constructor waits for it. A failure
// leaves m_db null, which each call checks for before touching a statement.
HWDataBaseManager::HWDataBaseManager(std::string databasePath)
    : m_path(std::move(databasePath))
    , m_queue(foundation::DispatchQueue::create("HWDataBaseManager")) {
    inDatabase([this] {
        // The records name what the learner keeps: this user's alone. SQLite gives its
        // journal files the database's mode.
        if (foundation::FileDescriptor file(::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)); file)
            ::fchmod(file.get(), 0600);
        // SQLITE_OPEN_NOMUTEX turns off SQLite's own locking of the connection. That holds only as
        // long as the connection is used from the serial queue alone.
        if (sqlite3_open_v2(m_path.c_str(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            log(LogLevel::Error, "store: cannot open ", m_path, ": ",
                m_db ? sqlite3_errmsg(m_db) : "out of memory");
            // A failed open usually still returns a handle, which holds the error text and has to
            // be closed; hence the message is logged first. Closing null does nothing.
            sqlite3_close(m_db);
            m_db = nullptr;
            return;
        }
        // A statement that finds the file locked by another connection waits up to 5 seconds
        // before failing. The queue, and whoever is waiting in inDatabase, wait with it.
        sqlite3_busy_timeout(m_db, 5000);
        // WAL with normal syncing survives a crash of the process and keeps progress writes cheap.
        sqlite3_exec(m_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        // In WAL mode this syncs at checkpoints and not at each commit: a power cut may lose the
        // latest commits, but does not damage the database.
        sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        if (sqlite3_exec(m_db, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK)
            log(LogLevel::Error, "视频缓存数据表创建失败");
        sqlite3_exec(m_db, kIndex, nullptr, nullptr, nullptr);
    });
}

HWDataBaseManager::~HWDataBaseManager() {
    inDatabase([this] {
        m_alive.reset(); // a rewrite still waiting on the queue finds the store gone
        // The statements must be finalized before the close: sqlite3_close refuses with
        // SQLITE_BUSY while any of them is left.
        m_statements.clear();
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
    });
}

void HWDataBaseManager::inDatabase(const std::function<void()>& work) {
    // sync() onto the store's own queue ends the process with a message naming it.
    m_queue->sync(work);
}

// There is one statement for each SQL text, prepared at first use and handed out reset. Asking for
// the same text again therefore ends a read still going on with it. The caller must be on the
// queue and have checked m_db.
HWDataBaseManager::Statement& HWDataBaseManager::statement(const char* sql) {
    auto& slot = m_statements[sql];
    if (!slot)
        slot = std::make_unique<Statement>(m_db, sql);
    return slot->reset();
}

// Must run before the write: it compares the model with the row as stored, and afterwards the two
// would agree and nothing would be posted. The post happens within the queue's work, so an
// observer run directly by it must not call the store.
void HWDataBaseManager::stateChangeCheck(HWDownloadModel& model) {
    Statement& s = statement(kStateOf).bind(model.vid());
    // A vid without a row counts as state 0, so a model in state 0 posts nothing then.
    std::int64_t stored = s.step() ? sqlite3_column_int64(s.raw(), 0) : 0;
    // Only one row was stepped, so the read is still open; it is closed here before observers run
    // and before the row is updated.
    s.reset();
    // Observers get a copy made now; what the caller does to its model later does not reach them.
    if (stored != model.state())
        foundation::NotificationCenter::defaultCenter().post(
            HWDownloadStateChangeNotification, foundation::Value(std::make_shared<HWDownloadModel>(model)));
}

void HWDataBaseManager::insertModel(HWDownloadModel& model) {
    inDatabase([&] {
        if (!m_db)
            return;
        // The three zeros are lastSpeedTime, intervalFileSize and lastStateTime: a new row starts
        // them at 0 whatever the model holds. A failed insert is only logged; unlike a failed
        // state update, it is not tried again.
        bool ok = statement(kInsert)
                      .bind(model.vid())
                      .bind(model.fileName())
                      .bind(model.url())
                      .bind(model.localPath())
                      .bind(model.resumeData())
                      .bind(static_cast<std::int64_t>(model.totalFileSize()))
                      .bind(static_cast<std::int64_t>(model.tmpFileSize()))
                      .bind(model.state())
                      .bindFloat(model.progress())
                      .bind(std::int64_t{0})
                      .bind(std::int64_t{0})
                      .bind(std::int64_t{0})
                      .run();
        if (!ok)
            log(LogLevel::Error, "插入失败：", model.fileName());
    });
}

std::optional<HWDownloadModel> HWDataBaseManager::getModelWithKey(const std::string& key) {
    return getModelWithOption(5, key);
}
std::optional<HWDownloadModel> HWDataBaseManager::getWaitingModel() {
    return getModelWithOption(6, {});
}
std::optional<HWDownloadModel> HWDataBaseManager::getLastDownloadingModel() {
    return getModelWithOption(7, {});
}

// The numbers 5 to 7 pick the query here, as 0 to 4 do in getDateWithOption. Any other number, or
// a query without rows, gives an empty result.
std::optional<HWDownloadModel> HWDataBaseManager::getModelWithOption(int option, const std::string& key) {
    std::optional<HWDownloadModel> result;
    inDatabase([&] {
        if (!m_db)
            return;
        Statement* s = nullptr;
        switch (option) {
        case 5:
            // bind returns the kept statement itself, so the pointer stays good after this line.
            s = &statement(kByKey).bind(key);
            break;
        case 6:
            s = &statement(kOldestWaiting).bind(std::int64_t{HWDownloadStateWaiting});
            break;
        case 7:
            s = &statement(kNewestDownloading).bind(std::int64_t{HWDownloadStateDownloading});
            break;
        default:
            return;
        }
        while (s->step())
            result = HWDownloadModel::fromRow(s->raw()); // the last row wins
        s->reset();
    });
    return result;
}

std::vector<HWDownloadModel> HWDataBaseManager::getAllCacheData() {
    return getDateWithOption(0);
}
std::vector<HWDownloadModel> HWDataBaseManager::getAllDownloadingData() {
    return getDateWithOption(1);
}
std::vector<HWDownloadModel> HWDataBaseManager::getAllDownloadedData() {
    return getDateWithOption(2);
}
std::vector<HWDownloadModel> HWDataBaseManager::getAllUnDownloadedData() {
    return getDateWithOption(3);
}
std::vector<HWDownloadModel> HWDataBaseManager::getAllWaitingData() {
    return getDateWithOption(4);
}

// The rows are copied out before the queue is released, so the caller owns a snapshot that later
// updates do not change. Only option 1 comes sorted, newest state time first; the others have no
// promised order.
std::vector<HWDownloadModel> HWDataBaseManager::getDateWithOption(int option) {
    std::vector<HWDownloadModel> rows;
    inDatabase([&] {
        if (!m_db)
            return;
        Statement* s = nullptr;
        switch (option) {
        case 0:
            s = &statement(kAll);
            break;
        case 1:
            s = &statement(kDownloading).bind(std::int64_t{HWDownloadStateDownloading});
            break;
        case 2:
            s = &statement(kWithState).bind(std::int64_t{HWDownloadStateFinished});
            break;
        case 3:
            s = &statement(kNotState).bind(std::int64_t{HWDownloadStateFinished});
            break;
        case 4:
            s = &statement(kWithState).bind(std::int64_t{HWDownloadStateWaiting});
            break;
        default:
            return;
        }
        while (s->step())
            rows.push_back(HWDownloadModel::fromRow(s->raw()));
        s->reset();
    });
    return rows;
}

// `option` is a set of flags, so one call can write several groups of columns. The caller is held
// until the write has succeeded or failed; only the retries run without it.
void HWDataBaseManager::updateWithModel(HWDownloadModel& model, unsigned option) {
    inDatabase([&] {
        if (!m_db)
            return;
        if (option & (UpdateState | UpdateAll))
            stateChangeCheck(model);
        if (write(model, option)) {
            if (option & (UpdateState | UpdateAll))
                m_unwritten.erase(model.vid()); // an older state that failed is out of date
            return;
        }
        // The observers were told already: the row must come to say the same. The write
        // is tried again until it goes through (the disk has room again, the lock is free).
        if (option & (UpdateState | UpdateResumeData | UpdateAll)) {
            // One entry per vid: the newest model replaces the kept one, while the flags add up. A
            // failed UpdateState followed by a failed UpdateResumeData leaves both flags set, and
            // the retry takes both values from the later model.
            auto& pending = m_unwritten[model.vid()];
            pending.first = model;
            // Progress, paths and state time are not kept when they fail on their own; their flags
            // are dropped here.
            pending.second |= option & (UpdateState | UpdateResumeData | UpdateAll);
            scheduleRewrite();
        }
    });
}

// Each group is a statement of its own and commits by itself, so false may mean that the first
// groups are already stored. Writing them again on a retry is harmless, as it sets the same values
// on the same row. The `ok &&` skips everything after the first failure.
bool HWDataBaseManager::write(HWDownloadModel& model, unsigned option) {
    const std::string& key = model.vid();
    bool ok = true;
    // The state first: a small write in place, the likeliest to go through when space is
    // short. After a failure the rest waits for the retry (each would wait for the lock).
    if (option & UpdateState)
        ok = ok && statement(kSetState).bind(model.state()).bind(key).run();
    // The time is that of the write, not one taken from the model; a full update does the same, so
    // one that goes through on a retry carries the time of the retry.
    if (option & UpdateLastStateTime)
        ok = ok && statement(kSetStateTime).bind(nowStamp()).bind(key).run();
    if (option & UpdateResumeData)
        ok = ok && statement(kSetResume).bind(model.resumeData()).bind(key).run();
    if (option & UpdateProgress)
        ok = ok && statement(kSetProgress)
                       .bind(static_cast<std::int64_t>(model.tmpFileSize()))
                       .bind(static_cast<std::int64_t>(model.totalFileSize()))
                       .bindFloat(model.progress())
                       .bind(static_cast<std::int64_t>(model.lastSpeedTime()))
                       .bind(static_cast<std::int64_t>(model.intervalFileSize()))
                       .bind(key)
                       .run();
    if (option & UpdatePaths)
        ok = ok && statement(kSetPaths).bind(model.url()).bind(model.localPath()).bind(key).run();
    // A single UPDATE, so these columns change together or not at all.
    if (option & UpdateAll)
        ok = ok && statement(kSetAll)
                       .bind(model.resumeData())
                       .bind(static_cast<std::int64_t>(model.totalFileSize()))
                       .bind(static_cast<std::int64_t>(model.tmpFileSize()))
                       .bindFloat(model.progress())
                       .bind(model.state())
                       .bind(static_cast<std::int64_t>(model.lastSpeedTime()))
                       .bind(static_cast<std::int64_t>(model.intervalFileSize()))
                       .bind(nowStamp())
                       .bind(key)
                       .run();
    return ok;
}

// At most one retry is waiting at a time, however many updates fail meanwhile; when it runs it
// goes through all of them.
void HWDataBaseManager::scheduleRewrite() {
    if (m_rewriteScheduled)
        return;
    m_rewriteScheduled = true;
    // The weak pointer is checked on the same queue on which the destructor resets m_alive, so the
    // store cannot go away between the check and the work.
    m_queue->asyncAfter(foundation::seconds(kRewriteDelay), [this, alive = std::weak_ptr<int>(m_alive)] {
        if (!alive.lock())
            return;
        // Cleared before the writes: with the flag still set, the scheduleRewrite below would
        // return at once and the retries would stop.
        m_rewriteScheduled = false;
        if (!m_db)
            return;
        // What went through is erased and the rest stays for the next round. A row deleted in the
        // meantime counts as written, because an UPDATE that matches nothing succeeds.
        for (auto it = m_unwritten.begin(); it != m_unwritten.end();)
            it = write(it->second.first, it->second.second) ? m_unwritten.erase(it) : std::next(it);
        if (!m_unwritten.empty())
            scheduleRewrite();
    });
}

void HWDataBaseManager::deleteModelWithKey(const std::string& key) {
    inDatabase([&] {
        if (!m_db)
            return;
        // Without this, a kept update could still run after the same vid had been inserted anew,
        // and put the old state over the new row.
        m_unwritten.erase(key);
        bool ok = statement(kDeleteKey).bind(key).run();
        log(LogLevel::Debug, ok ? "删除成功：" : "删除失败：", key);
    });
}

// Goes by the state stored in the table and removes only the rows: the downloaded files are not
// touched here, and no state change is posted.
void HWDataBaseManager::deleteAllFinished() {
    inDatabase([&] {
        if (!m_db)
            return;
        bool ok = statement(kDeleteState).bind(std::int64_t{HWDownloadStateFinished}).run();
        log(LogLevel::Debug, ok ? "删除成功" : "删除失败");
    });
}
