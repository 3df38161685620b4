// DownloadManager (the script module): states, sizes, usage and removal, and refusals
// of what would write outside the downloads folder.

#include "modules/ModulesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using foundation::Value;
using modules_test::ModulesTest;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

// Drives the DownloadManager module through script calls and looks at the results from three
// sides: the events the script receives, the rows in the database, and the files under the home
// folder. A local server supplies the lessons. The script listener keeps the sequence of state
// changes and passes the states 3, 4 and 5 to the Probe module, so tests can wait for a download
// to stop without seeing its progress.
class DownloadModuleTest : public ModulesTest {
protected:
    TestHttpServer server;
    void SetUp() override {
        ModulesTest::SetUp();
        // The manager is shared by the whole process, so the status is set here and not left to
        // what an earlier test stored.
        HWNetworkReachabilityManager::shareManager().setNetworkReachabilityStatus(HWNetworkStatusViaWiFi);
        std::filesystem::create_directories(home.path() + "/videos");
        ASSERT_TRUE(run(R"(
            globalThis.events = [];
            qv.events.addListener('DownloadManager', 'DownloadState', (b) => {
              // Progress repeats the state; the sequence is of changes.
              if (events.length === 0 || events[events.length - 1].st !== b.st) events.push(b);
              if (b.st === '4' || b.st === '5' || b.st === '3') qv.modules.Probe.report(b);
            });
            globalThis.D = qv.modules.DownloadManager;
        )"));
    }
    // Adding a key again replaces its resource, which lets a test change the size of a lesson
    // between two downloads.
    void add(const std::string& key, std::int64_t size) {
        server.addResource("/" + key, TestHttpServer::generatedResource(size, 7));
    }
    // The values are pasted into single-quoted script strings, so they must not hold quotes or
    // backslashes. Without a file name the key names the file too.
    std::string startCall(const std::string& key, const std::string& file = "") {
        return "D.start({key: '" + key + "', down_url: '" + server.url("/" + key) + "', save_path: '" +
               home.path() + "/videos/" + (file.empty() ? key : file) + ".mp4'});";
    }
    // Returns one string with all the states joined by commas, so callers read element 0. It
    // clears the probe log first, so earlier reports have to be copied before this call.
    std::vector<std::string> sequence() {
        ProbeLog::shared().clear();
        run("qv.modules.Probe.report(events.map((e) => e.st).join(','))");
        auto v = reports(1);
        return {v.back().text()};
    }
    // Gives -1 when the database has no row for the key, which the tests use to tell a deleted or
    // never created record from one in some state.
    std::int64_t stateOf(const std::string& key) {
        auto m = HWDataBaseManager::shareManager().getModelWithKey(key);
        return m ? m->state() : -1;
    }
};

TEST_F(DownloadModuleTest, StartPauseStartAndTheFinishedRowGoesASecondLater) {
    add("lesson1", 8 << 20);
    // Slows the transfer so that the pause, 300 ms after the row is in state 1, comes before the 8
    // MiB are through.
    server.setThrottle(2 << 20);
    ASSERT_TRUE(run(startCall("lesson1") + startCall("lesson1"))); // the second is ignored
    ASSERT_TRUE(waitWithClock([&] { return stateOf("lesson1") == 1; }));
    ASSERT_TRUE(run("setTimeout(() => D.pause({key: 'lesson1'}), 300);"));
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto paused = ProbeLog::shared().values();
    ASSERT_FALSE(paused.empty());
    EXPECT_EQ(paused[0]["st"].text(), "3");
    server.setThrottle(0);
    // Without this the report of the pause would still be first in the log, and the check for "4"
    // would read it.
    ProbeLog::shared().clear();
    ASSERT_TRUE(run(startCall("lesson1")));
    auto finished = reports(1);
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished[0]["st"].text(), "4");
    EXPECT_EQ(finished[0]["total"].text(), std::to_string(8 << 20));
    EXPECT_EQ(finished[0]["current"].text(), std::to_string(8 << 20));
    EXPECT_EQ(finished[0]["path"].text(), home.path() + "/videos/lesson1.mp4");
    // The first run gives 2,1,3 and the second 2,1,4. The ignored duplicate start leaves no trace,
    // since a second download would add states of its own.
    EXPECT_EQ(sequence()[0], "2,1,3,2,1,4");
    EXPECT_EQ(std::filesystem::file_size(home.path() + "/videos/lesson1.mp4"), 8u << 20);
    // The row is still there right after the finish and is gone within the next three seconds, so
    // the delete is tied to a delay and not to the finish event.
    EXPECT_EQ(stateOf("lesson1"), 4);
    ASSERT_TRUE(waitWithClock([&] { return stateOf("lesson1") == -1; }, 3));
    auto module = std::static_pointer_cast<DownloadManager>(runtime->moduleNamed("DownloadManager"));
    EXPECT_TRUE(module->startArray().empty());
}

TEST_F(DownloadModuleTest, ANewStartRightAfterTheFinishKeepsItsRow) {
    add("lesson2", 64 << 10);
    ASSERT_TRUE(run(startCall("lesson2")));
    ASSERT_FALSE(reports(1).empty());
    // Within the second before the delayed delete, the learner downloads the lesson again.
    server.setThrottle(256 << 10);
    // With 1 MiB under this throttle the second transfer is still running when the delete left
    // over from the first one falls due.
    add("lesson2", 1 << 20);
    ProbeLog::shared().clear();
    // The key is the same but the file name is new, so the size checked at the end can only come
    // from the second download.
    ASSERT_TRUE(run(startCall("lesson2", "lesson2-again")));
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }, 20));
    auto second = ProbeLog::shared().values();
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second[0]["st"].text(), "4"); // the new download finished with its record intact
    EXPECT_EQ(second[0]["total"].text(), std::to_string(1 << 20));
    EXPECT_EQ(std::filesystem::file_size(home.path() + "/videos/lesson2-again.mp4"), 1u << 20);
}

TEST_F(DownloadModuleTest, SizesUsageAndRemovalOnlyInsideTheDownloadsFolder) {
    add("lesson3", 300000);
    const std::string videos = home.path() + "/videos";
    ASSERT_TRUE(
        run("qv.events.addListener('DownloadManager', 'DownloadSize', (b) => qv.modules.Probe.report(b));"
            "qv.events.addListener('DownloadManager', 'DownloadUsage', (b) => qv.modules.Probe.report(b));"
            "D.size({key: 'lesson3', url: '" +
            server.url("/lesson3") + "'});"));
    // Sizes and usage arrive as events, not as return values, so they are read from the probe log
    // like the states.
    auto size = reports(1);
    ASSERT_FALSE(size.empty());
    EXPECT_EQ(size[0]["bytes"].doubleValue(), 300000);
    EXPECT_FALSE(size[0]["estimated"].boolValue());

    ProbeLog::shared().clear();
    ASSERT_TRUE(run(startCall("lesson3")));
    auto done = reports(1);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done[0]["st"].text(), "4");
    // A kept HLS lesson counts its playlist and its folder of segments.
    std::filesystem::create_directories(videos + "/stream.hls");
    // The playlist is 8 bytes with its newline and the segment is 1000, which gives the 1008
    // expected for the stream.
    std::ofstream(videos + "/stream.m3u8") << "#EXTM3U\n";
    std::ofstream(videos + "/stream.hls/seg-0.ts") << std::string(1000, 'x');
    ProbeLog::shared().clear();
    ASSERT_TRUE(run("D.usage({folder: '" + videos + "', lessons: {lesson3: '" + videos +
                    "/lesson3.mp4', stream: '" + videos + "/stream.m3u8', away: '/etc/passwd'}});"));
    auto usage = reports(1);
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(usage[0]["sizes"]["lesson3"].doubleValue(), 300000);
    EXPECT_EQ(usage[0]["sizes"]["stream"].doubleValue(), 1008);
    EXPECT_TRUE(usage[0]["sizes"]["away"].isNull()) << "nothing outside the folder is measured";
    EXPECT_GT(usage[0]["free"].doubleValue(), 0);

    // Removal: the file and the HLS folder go; a path outside the folder is refused.
    std::ofstream(home.path() + "/keep.mp4") << "mine";
    // The last path starts with the downloads folder as text but leads out of it through "..", to
    // the same keep.mp4 that the third call names directly.
    ASSERT_TRUE(run("D.remove({key: 'lesson3', save_path: '" + videos + "/lesson3.mp4', folder: '" + videos +
                    "'});"
                    "D.remove({key: 'stream', save_path: '" +
                    videos + "/stream.m3u8', folder: '" + videos +
                    "'});"
                    "D.remove({key: 'x', save_path: '" +
                    home.path() + "/keep.mp4', folder: '" + videos +
                    "'});"
                    "D.remove({key: 'y', save_path: '" +
                    videos + "/../keep.mp4', folder: '" + videos + "'});"));
    // The removals take effect some time after the call, so they are waited for. Looking at
    // keep.mp4 before that would prove little, as the refused calls might not have run yet.
    EXPECT_TRUE(waitWithClock([&] { return !std::filesystem::exists(videos + "/stream.hls"); }, 5));
    EXPECT_TRUE(waitWithClock([&] { return !std::filesystem::exists(videos + "/lesson3.mp4"); }, 5));
    EXPECT_FALSE(std::filesystem::exists(videos + "/stream.m3u8"));
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/keep.mp4"));
    // A trailing slash on the folder makes no difference. The folder does not count as inside
    // itself, and a sibling such as "videosx" does not count although its path begins with the
    // same text.
    EXPECT_TRUE(DownloadManager::isInside(videos + "/a/b.mp4", videos + "/"));
    EXPECT_FALSE(DownloadManager::isInside(videos, videos));
    EXPECT_FALSE(DownloadManager::isInside(videos + "x/a.mp4", videos));
}

TEST_F(DownloadModuleTest, RequestsWithoutASavePathOrAnAddressAreRefused) {
    ASSERT_TRUE(run("D.start({key: 'a', down_url: 'http://127.0.0.1:1/a', save_path: ''});"));
    ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }));
    auto* alert = dynamic_cast<ui::AlertController*>(topMost());
    EXPECT_EQ(alert->title(), "提示");
    EXPECT_EQ(alert->message(), "文件保存路径不存在，请重试！");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, "确定");
    // The first start has no address, the second has no key, and the pause names a download that
    // does not exist; none of them may throw.
    ASSERT_TRUE(
        run("D.start({key: 'b', save_path: '/tmp/b.mp4'}); D.start({down_url: 'x', save_path: '/tmp/c'});"
            "D.pause({key: 'never-started'});"));
    // The condition is never true, so this just lets half a second pass, time in which a wrongly
    // accepted download would leave a row or an event.
    waitWithClock([] { return false; }, 0.5);
    EXPECT_EQ(stateOf("a"), -1);
    EXPECT_EQ(stateOf("b"), -1);
    EXPECT_EQ(sequence()[0], "");
}

TEST_F(DownloadModuleTest, SavePathsThatLeaveTheirFolderAreRefusedAndNothingIsWritten) {
    add("lesson", 1000);
    const std::string inside = home.path() + "/videos/";
    // A catalogue's id made into a path, a relative path, and a NUL (a TypeError at the call).
    for (const std::string& path :
         {inside + "../../escaped.desktop", std::string("videos/relative.mp4"), inside + "a/../b.mp4"}) {
        // Every path uses the same key, so one look at its row after the loop covers them all. The
        // third path would still end up in the videos folder as b.mp4, yet it is refused too.
        ASSERT_TRUE(run("D.start({key: 'k', down_url: '" + server.url("/lesson") + "', save_path: '" + path +
                        "'});"));
        ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }))
            << path;
        auto* alert = dynamic_cast<ui::AlertController*>(topMost());
        EXPECT_EQ(alert->message(), "文件保存路径不存在，请重试！") << path;
        // Closes the alert and gives it time to go, as the next round would otherwise find this
        // one on top and pass without a new refusal.
        alert->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
        advance(1);
    }
    // In a raw string the \0 reaches the script engine as written, and the engine turns it into
    // the NUL. The error is thrown by the call itself, so the script can catch it.
    ASSERT_TRUE(run(R"(
        try { D.start({key: 'k', down_url: 'http://127.0.0.1:1/x', save_path: '/tmp/a\0.mp4'}); }
        catch (e) { qv.modules.Probe.report(e.name + ': ' + e.message); }
    )"));
    EXPECT_EQ(reports(1).at(0).text(),
              "TypeError: DownloadManager.start: save_path cannot hold a NUL character");
    waitWithClock([] { return false; }, 0.5);
    EXPECT_EQ(stateOf("k"), -1);
    EXPECT_EQ(sequence()[0], "");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escaped.desktop"));
    // The server saw no request at all, so the paths were refused before anything was fetched.
    EXPECT_TRUE(server.log().empty());
}

} // namespace
