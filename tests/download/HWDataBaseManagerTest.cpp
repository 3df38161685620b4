/*
 * Exercises the SQLite-backed store of download records: what a row keeps, how queries order and
 * filter, which updates announce a state change, and what happens while the database cannot be
 * written. Most tests insert a record, change their own copy of it, and pass it back with flags
 * that choose what gets written. A state change is announced on the store's busy queue before the
 * row is written, so an observer must not call the store. The notification center and the clock
 * override are shared by the whole process, so the fixture undoes both after a test.
 */
#include "download/HWDataBaseManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/WallClock.h"
#include "support/TempDir.h"
#include "util/HWToolBox.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <thread>

using foundation::Date;
using foundation::Notification;
using foundation::NotificationCenter;
using testing_support::TempDir;

namespace {

HWDownloadModel record(const std::string& key, std::int64_t state = HWDownloadStateNone) {
    HWDownloadModel m("http://127.0.0.1/" + key + ".mp4", "/tmp/" + key + ".mp4", key);
    m.setState(state);
    return m;
}

// Member order matters: the store opens a file inside dir, so dir must be built first, and it is
// destroyed after the store.
class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<HWDataBaseManager> store = std::make_unique<HWDataBaseManager>(dir.file("db.sqlite"));
    std::vector<std::int64_t> posted; // states of the records in state-change notifications
    NotificationCenter::Token token;
    void SetUp() override {
        // The callback captures this, so the token has to be kept and the observer removed before
        // the fixture goes away.
        token = NotificationCenter::defaultCenter().addObserver(
            HWDownloadStateChangeNotification, {}, [this](const Notification& n) {
                if (auto m = n.object.objectAs<HWDownloadModel>())
                    posted.push_back(m->state());
            });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(token);
        // Tests here leave a fake clock installed; without this reset the next test would run on
        // it.
        foundation::WallClock::setNowForTesting(nullptr);
    }
};

TEST_F(StoreTest, RecordDefaultsAndTheDerivedDestination) {
    HWDownloadModel fresh("http://h/course/a.mp4", "/videos/a.mp4", "k1");
    EXPECT_EQ(fresh.fileName(), "k1");
    EXPECT_EQ(fresh.state(), 0);
    EXPECT_EQ(fresh.progress(), 0);
    EXPECT_FALSE(fresh.resumeData());

    foundation::Paths::setHome(dir.path());
    HWDownloadModel derived;
    derived.setVid("k1");
    derived.setUrl("http://h/course/a.mp4");
    // The derived name is the key, an underscore and the last part of the URL: "k1" and "a.mp4"
    // give k1_a.mp4.
    EXPECT_EQ(derived.localPath(), dir.path() + "/caches/k1_a.mp4");
    derived.setUrl("http://h/other/b.mp4");
    // Once derived, the destination stays put: a later URL ending in b.mp4 does not move it.
    EXPECT_EQ(derived.localPath(), dir.path() + "/caches/k1_a.mp4");
    foundation::Paths::setHome("");
}

TEST_F(StoreTest, RowsSurviveReopeningAndReadBackWithoutSpeed) {
    auto m = record("k1", HWDownloadStateWaiting);
    m.setSpeed(12345);
    m.setResumeData(foundation::Bytes{1, 2, 3});
    m.setTotalFileSize(1000);
    m.setTmpFileSize(250);
    m.setProgress(0.25);
    store->insertModel(m);
    // The old store is destroyed first; assigning directly would build the second store while the
    // first still had the file open.
    store.reset();
    store = std::make_unique<HWDataBaseManager>(dir.file("db.sqlite"));
    auto back = store->getModelWithKey("k1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->speed(), 0u);
    EXPECT_EQ(back->state(), HWDownloadStateWaiting);
    EXPECT_EQ(back->resumeData(), (foundation::Bytes{1, 2, 3}));
    EXPECT_EQ(back->url(), "http://127.0.0.1/k1.mp4");
    EXPECT_EQ(back->localPath(), "/tmp/k1.mp4");
    EXPECT_EQ(back->tmpFileSize(), 250u);
    EXPECT_EQ(back->progress(), 0.25);
    EXPECT_EQ(back->lastStateTime(), 0u); // the insert writes zeros
    EXPECT_FALSE(store->getModelWithKey("nope"));
}

TEST_F(StoreTest, QueriesOrderAndFilter) {
    EXPECT_TRUE(store->getAllCacheData().empty());
    const std::pair<const char*, std::int64_t> rows[] = {
        {"w30", HWDownloadStateWaiting},    {"w10", HWDownloadStateWaiting},
        {"d1", HWDownloadStateDownloading}, {"d2", HWDownloadStateDownloading},
        {"f", HWDownloadStateFinished},     {"p", HWDownloadStatePaused}};
    std::int64_t t = 10;
    for (auto [key, state] : rows) {
        auto m = record(key, state);
        store->insertModel(m);
        // Times are chosen so that insertion order and time order differ: w30 gets 30, w10 gets
        // 11, d1 gets 12 and d2 gets 50. The remaining rows take the running t, so f gets 14 and p
        // gets 15.
        foundation::WallClock::setNowForTesting([t, key] {
            return Date{std::string(key) == "w30" ? 30.0 : std::string(key) == "d2" ? 50.0 : double(t)};
        });
        // Inserting leaves the time at zero, so each row needs this separate update to be stamped
        // from the fake clock.
        store->updateWithModel(m, HWDataBaseManager::UpdateLastStateTime);
        t += 1;
    }
    // The oldest waiting request is next in line: 11 comes before 30, although w30 was inserted
    // first.
    EXPECT_EQ(store->getWaitingModel()->vid(), "w10");
    // Here the newest time wins instead, 50 over 12.
    EXPECT_EQ(store->getLastDownloadingModel()->vid(), "d2");
    auto keys = [](const std::vector<HWDownloadModel>& v) {
        std::vector<std::string> out;
        for (auto& m : v)
            out.push_back(m.vid());
        return out;
    };
    EXPECT_EQ(keys(store->getAllDownloadingData()), (std::vector<std::string>{"d2", "d1"}));
    EXPECT_EQ(keys(store->getAllDownloadedData()), (std::vector<std::string>{"f"}));
    EXPECT_EQ(store->getAllUnDownloadedData().size(), 5u);
    // The list puts w30 ahead of w10, so its first element is not the record getWaitingModel
    // picks.
    EXPECT_EQ(keys(store->getAllWaitingData()), (std::vector<std::string>{"w30", "w10"}));
    EXPECT_EQ(store->getAllCacheData().size(), 6u);
    // An option the store does not know yields an empty result, not an error, even with the key of
    // an existing row.
    EXPECT_TRUE(store->getDateWithOption(9).empty());
    EXPECT_FALSE(store->getModelWithOption(9, "w10"));

    store->deleteAllFinished();
    EXPECT_TRUE(store->getAllDownloadedData().empty());
    EXPECT_EQ(store->getAllCacheData().size(), 5u);
    store->deleteModelWithKey("p");
    EXPECT_FALSE(store->getModelWithKey("p"));
}

TEST_F(StoreTest, StateChangesPostOnceBeforeTheWrite) {
    auto m = record("k", HWDownloadStateWaiting);
    store->insertModel(m);
    store->updateWithModel(m, HWDataBaseManager::UpdateState); // same state: nothing posted
    EXPECT_TRUE(posted.empty());

    // Stays at -1 if the observer never runs or finds no row, so the later check cannot pass by
    // accident.
    std::int64_t storedDuringDelivery = -1;
    auto probe = NotificationCenter::defaultCenter().addObserver(
        HWDownloadStateChangeNotification, {}, [&](const Notification&) {
            // The row still holds the old state while observers run; reading it directly
            // (not through the store, whose queue is busy) shows that.
            sqlite3* db = nullptr;
            sqlite3_open(dir.file("db.sqlite").c_str(), &db);
            sqlite3_stmt* s = nullptr;
            sqlite3_prepare_v2(db, "SELECT state FROM t_qv_videoCaches WHERE vid = 'k'", -1, &s, nullptr);
            if (sqlite3_step(s) == SQLITE_ROW)
                storedDuringDelivery = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
            sqlite3_close(db);
        });
    m.setState(HWDownloadStateDownloading);
    store->updateWithModel(m, HWDataBaseManager::UpdateState);
    // The probe holds references to locals and would run again on the updates below, overwriting
    // what it recorded.
    NotificationCenter::defaultCenter().removeObserver(probe);
    EXPECT_EQ(posted, (std::vector<std::int64_t>{HWDownloadStateDownloading}));
    EXPECT_EQ(storedDuringDelivery, HWDownloadStateWaiting);
    EXPECT_EQ(store->getModelWithKey("k")->state(), HWDownloadStateDownloading);

    // 19 = state, queue time and paths: one notification, everything written.
    posted.clear();
    foundation::WallClock::setNowForTesting([] { return Date{1765000000.5}; });
    m.setState(HWDownloadStateWaiting);
    m.setUrl("http://127.0.0.1/new.mp4");
    m.setLocalPath("/videos/new.mp4");
    store->updateWithModel(m, 19);
    EXPECT_EQ(posted.size(), 1u);
    auto back = store->getModelWithKey("k");
    // Times are stored as whole microseconds: 1765000000.5 seconds becomes 1765000000500000.
    EXPECT_EQ(back->lastStateTime(), 1765000000500000u);
    EXPECT_EQ(back->url(), "http://127.0.0.1/new.mp4");
    EXPECT_EQ(back->localPath(), "/videos/new.mp4");

    // A missing row with state 0 posts nothing; with another state it posts.
    posted.clear();
    auto ghost = record("ghost");
    store->updateWithModel(ghost, HWDataBaseManager::UpdateState);
    EXPECT_TRUE(posted.empty());
    ghost.setState(HWDownloadStateFinished);
    store->updateWithModel(ghost, HWDataBaseManager::UpdateState);
    EXPECT_EQ(posted.size(), 1u);
    // An update never creates a row, even when it has posted a notification for the key.
    EXPECT_FALSE(store->getModelWithKey("ghost"));
}

TEST_F(StoreTest, ProgressAndResumeDataUpdates) {
    auto m = record("big", HWDownloadStateDownloading);
    store->insertModel(m);
    // Larger than a signed 32-bit integer can hold (2147483647), so a size narrowed on its way to
    // or from the column would show.
    m.setTotalFileSize(3000000007ull);
    m.setTmpFileSize(1500000000ull);
    m.setProgress(0.5);
    m.setLastSpeedTime(77);
    m.setIntervalFileSize(99);
    m.setState(HWDownloadStateFailed); // not written by the progress update
    store->updateWithModel(m, HWDataBaseManager::UpdateProgress);
    auto back = store->getModelWithKey("big");
    EXPECT_EQ(back->totalFileSize(), 3000000007ull);
    EXPECT_EQ(back->tmpFileSize(), 1500000000ull);
    EXPECT_EQ(back->lastSpeedTime(), 77u);
    EXPECT_EQ(back->intervalFileSize(), 99u);
    EXPECT_EQ(back->state(), HWDownloadStateDownloading);

    m.setResumeData(foundation::Bytes{9});
    store->updateWithModel(m, HWDataBaseManager::UpdateResumeData);
    EXPECT_EQ(store->getModelWithKey("big")->resumeData(), foundation::Bytes{9});
    // An empty optional must clear the stored bytes, not leave the earlier value in place.
    m.setResumeData(std::nullopt);
    store->updateWithModel(m, HWDataBaseManager::UpdateResumeData);
    EXPECT_FALSE(store->getModelWithKey("big")->resumeData());
}

TEST(StoreDeathTest, UsingTheStoreFromAStateChangeObserverIsFatal) {
    TempDir dir;
    // The statement runs in a child process, so the observer left registered there does not reach
    // other tests. Delivery happens on the store's queue, and getModelWithKey would wait for that
    // same queue; the process stops with a message instead of hanging.
    EXPECT_DEATH(
        {
            HWDataBaseManager store(dir.file("db.sqlite"));
            auto m = record("k", HWDownloadStateWaiting);
            store.insertModel(m);
            NotificationCenter::defaultCenter().addObserver(
                HWDownloadStateChangeNotification, {},
                [&](const Notification&) { store.getModelWithKey("k"); });
            m.setState(HWDownloadStateDownloading);
            store.updateWithModel(m, HWDataBaseManager::UpdateState);
        },
        "sync onto queue 'HWDataBaseManager'");
}

TEST_F(StoreTest, AStateWriteThatFailsIsWrittenOnceTheStoreCanWriteAgain) {
    auto m = record("held", HWDownloadStateDownloading);
    store->insertModel(m);
    // Another process holds the database's write lock past the store's busy timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("db.sqlite").c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, without changing anything. Other connections can
    // still read, which is why the store can return the old row below.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    m.setState(HWDownloadStateFailed);
    m.setResumeData(foundation::Bytes(5000, 7));
    // The call returns normally although nothing could be written; both fields must reach the row
    // later.
    store->updateWithModel(m, HWDataBaseManager::UpdateState | HWDataBaseManager::UpdateResumeData);
    EXPECT_EQ(posted, (std::vector<std::int64_t>{HWDownloadStateFailed})); // the observers were told
    EXPECT_EQ(store->getModelWithKey("held")->state(), HWDownloadStateDownloading);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    std::optional<HWDownloadModel> row;
    // Polls for up to about ten seconds (100 rounds of 100 ms) and leaves early once the state and
    // the resume data have both arrived.
    for (int i = 0; i < 100; ++i) {
        row = store->getModelWithKey("held");
        if (row->state() == HWDownloadStateFailed && row->resumeData())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(row->state(), HWDownloadStateFailed);
    ASSERT_TRUE(row->resumeData());
    EXPECT_EQ(row->resumeData()->size(), 5000u);
    // The late write is not announced again: the count still holds just the notification sent at
    // the first attempt.
    EXPECT_EQ(posted.size(), 1u);
}

} // namespace
