// The disk guard on a real small file system: a tmpfs of the test's own, grown and
// filled while downloads wait and run. Skipped where the test may not mount one.
#include "download/HlsDownload.h"
#include "download/QueueTest.h"
#include "platform/foundation/Sha256.h"
#include "support/Files.h"

#include <cstring>
#include <fstream>
#include <sys/mount.h>

namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::TestHttpServer;

constexpr std::int64_t MB = 1 << 20;

class DiskGuardTest : public testing_support::QueueTest {
protected:
    std::string disk;
    bool mounted = false;

    void SetUp() override {
        QueueTest::SetUp();
        disk = dir.file("disk");
        fs::create_directories(disk);
        mounted = ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=350m") == 0;
        if (!mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "): the disk guard is not tested";
        folderName = "disk";
        extension = ".mp4";
    }
    void TearDown() override {
        if (mounted)
            ::umount2(disk.c_str(), MNT_DETACH);
        QueueTest::TearDown();
    }
    void resize(int megabytes) {
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT,
                          ("size=" + std::to_string(megabytes) + "m").c_str()),
                  0);
    }
    // Until the download, having run, waits again (its states end "downloading, waiting").
    bool waitPausedToWaiting(const std::string& key, std::size_t after = 0) {
        return eventually(
            [&] {
                auto states = statesOf(key);
                for (std::size_t k = std::max<std::size_t>(after, 1); k < states.size(); ++k)
                    if (states[k - 1] == HWDownloadStateDownloading && states[k] == HWDownloadStateWaiting)
                        return true;
                return false;
            },
            10, key + " goes from downloading to waiting");
    }
    bool waitWritten(const std::string& key, std::int64_t bytes) {
        return eventually(
            [&] {
                auto m = store->getModelWithKey(key);
                return m && static_cast<std::int64_t>(m->tmpFileSize()) >= bytes;
            },
            20, "");
    }
};

TEST_F(DiskGuardTest, DownloadsWaitForSpaceInsteadOfFailingAndGoOnWhenItIsFreed) {
    const auto file = TestHttpServer::generatedResource(100 * MB, 7);
    server.addResource("/big", file);
    server.setThrottle(10.0 * MB); // ten seconds: the filler below lands well before the end
    // 100 MB to write and 200 MB to spare do not fit in 250 MB: once the answer tells the
    // size, the download waits, and stays waiting.
    resize(250);
    makeManager();
    start("big", "/big");
    ASSERT_TRUE(waitPausedToWaiting("big"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(stateOf("big"), HWDownloadStateWaiting);
    EXPECT_LE(requests(false)["/big"], 1) << "nothing more is asked while there is no room";
    resize(350);
    ASSERT_TRUE(waitWritten("big", 20 * MB)) << "never started once the space was there";

    // While it runs: a file of the learner's takes the room (350 - 140 MB free, under what
    // is left to write plus 200 MB); the download waits, and goes on once the file is gone.
    const std::size_t before = statesOf("big").size();
    const std::string filler = disk + "/filler";
    {
        std::ofstream out(filler, std::ios::binary);
        std::string block(MB, 'x');
        for (int i = 0; i < 140; ++i)
            out << block;
    }
    ASSERT_TRUE(waitPausedToWaiting("big", before));
    for (auto s : statesOf("big"))
        EXPECT_NE(s, HWDownloadStateFailed);
    fs::remove(filler);
    ASSERT_TRUE(waitState("big", HWDownloadStateFinished, 60));
    EXPECT_EQ(foundation::sha256Hex(testing_support::readWholeFile(dest("big"))),
              TestHttpServer::sha256Of(file));
}

std::int64_t bytesUnder(const std::string& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec))
            total += static_cast<std::int64_t>(e.file_size(ec));
    return total;
}

TEST_F(DiskGuardTest, AFastDownloadWritesOnlyAFewMegabytesPastTheMomentTheRoomIsGone) {
    // An HLS lesson of 100 segments of 2 MB, at the loopback's full speed: its segments
    // land beside the playlist, on the small disk.
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n";
    for (int i = 0; i < 100; ++i) {
        playlist += "#EXTINF:4,\n/seg" + std::to_string(i) + ".ts\n";
        server.addResource("/seg" + std::to_string(i) + ".ts",
                           TestHttpServer::generatedResource(2 * MB, i + 1));
    }
    server.addResource("/lesson.m3u8", TestHttpServer::contentResource(playlist + "#EXT-X-ENDLIST\n"));
    extension = ".m3u8";
    resize(450);
    makeManager();
    start("fast", "/lesson.m3u8");
    const std::string segments = HlsDownload::folderFor(dest("fast"));
    for (int i = 0; i < 2000 && bytesUnder(segments) < 10 * MB; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A file of the learner's takes the room: from now on every byte written eats the margin.
    {
        std::ofstream out(disk + "/filler", std::ios::binary);
        std::string block(MB, 'x');
        for (int i = 0; i < 150; ++i)
            out << block;
    }
    const std::int64_t atFiller = bytesUnder(segments);
    ASSERT_TRUE(waitPausedToWaiting("fast"));
    manager->waitUntilIdle();
    EXPECT_LT(bytesUnder(segments) - atFiller, 24 * MB) << "the guard looked too late";
}

} // namespace
