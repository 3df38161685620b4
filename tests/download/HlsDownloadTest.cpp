// HLS lessons through the download queue: made by FFmpeg, served over HTTP on this
// machine, kept whole and played from the copy.
#include "download/HlsDownload.h"
#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "download/QueueTest.h"
#include "platform/foundation/HlsPlaylist.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "support/Files.h"
#include "support/Nginx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

using foundation::HlsPlaylist;
using foundation::Notification;
using foundation::NotificationCenter;
using testing_support::eventually;
using testing_support::readWholeFile;
using testing_support::TempDir;
using testing_support::TestHttpServer;

namespace {

namespace fs = std::filesystem;

// The lessons FFmpeg makes once for every test: 6 s in 1-s segments.
struct Lessons {
    // Shared by all tests in the process through get(), so a test may read these files but must
    // not change them.
    TempDir dir;
    // Stays false until the constructor has run; SetUp checks it, so a machine without a working
    // FFmpeg gets one plain message instead of odd download failures.
    bool made = false;
    std::string folder(const std::string& name) const { return dir.file(name); }
    // The function-local static runs the constructor on the first call and keeps the result, so
    // the slow FFmpeg work is paid for once and not per test.
    static const Lessons& get() {
        static Lessons lessons;
        return lessons;
    }

private:
    Lessons() {
        // Six seconds at 25 frames a second makes 150 frames, with a tone of the same length as
        // the audio.
        const std::string input =
            "-f lavfi -i testsrc2=size=640x360:rate=25:duration=6 -f lavfi -i sine=duration=6 ";
        // A segment can only be cut at a key frame. With -g 25 at 25 frames a second there is one
        // each second, so -hls_time 1 gives six segments, numbered 0 to 5, which the loops below
        // count on. The vod type makes FFmpeg close the playlist with its end tag, so it does not
        // read as live.
        const std::string codecs = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -c:a aac -f hls "
                                   "-hls_time 1 -hls_playlist_type vod ";
        // AES-128 takes a key of exactly 16 bytes. The same text is compared with the kept key
        // file in ByteRangesKeysAndInitSectionsPlayOffline.
        std::ofstream(dir.file("k.key"), std::ios::binary) << "0123456789abcdef";
        // The first line of a key info file is the key address written into the playlist, and the
        // second is where FFmpeg reads the key itself. The address is relative, so a player looks
        // for k.key beside the playlist.
        std::ofstream(dir.file("keyinfo")) << "k.key\n" << dir.file("k.key") << "\n";
        // Each entry is a folder name and the arguments run inside that folder, which is why the
        // output names are relative. The folder name is also the first part of the path in
        // serve().
        const std::pair<const char*, std::string> makes[] = {
            // Two renditions, 360 and 180 lines.
            {"two", input +
                        "-filter_complex '[0:v]split=2[a][b];[b]scale=320:180[b2]' -map '[a]' -map 1:a "
                        "-map '[b2]' -map 1:a " +
                        codecs +
                        "-b:v:0 800k -b:v:1 300k -master_pl_name master.m3u8 "
                        "-var_stream_map 'v:0,a:0 v:1,a:1' out_%v.m3u8"},
            {"ranges", input + codecs + "-hls_flags single_file v.m3u8"},
            {"aes", input + codecs + "-hls_key_info_file '" + dir.file("keyinfo") + "' v.m3u8"},
            {"fmp4", input + codecs + "-hls_segment_type fmp4 v.m3u8"},
        };
        // Starts true and is ANDed with each run. After one failure the && no longer calls FFmpeg,
        // but the remaining folders are still created, which the key copy below the loop needs.
        made = true;
        for (const auto& [name, args] : makes) {
            fs::create_directories(dir.file(name));
            const std::string command = "cd '" + dir.file(name) + "' && ffmpeg -v error -y " + args;
            made = made && std::system(command.c_str()) == 0;
        }
        // The aes playlist names its key relative to itself, so the key has to lie in that folder
        // for serve() to offer it at /aes/k.key.
        fs::copy_file(dir.file("k.key"), dir.file("aes/k.key"));
    }
};

// Adds the FFmpeg lessons to the queue fixture: serve() puts one on the test server, and
// playedSeconds() judges the copy the queue made of it.
class HlsDownloadTest : public testing_support::QueueTest {
protected:
    // The base goes first because it builds the store and settings. A failed ASSERT in SetUp keeps
    // the test body from running, so no test works on half-made lessons.
    void SetUp() override {
        QueueTest::SetUp();
        ASSERT_TRUE(Lessons::get().made) << "FFmpeg could not make the test lessons";
    }
    // Serves a made lesson's files at /NAME/.
    void serve(const std::string& name) {
        // One flat folder becomes one path prefix: out_03.ts in the folder two is served at
        // /two/out_03.ts. The size noted for each path lets requests(true) tell a whole answer
        // from a partial one.
        for (const auto& entry : fs::directory_iterator(Lessons::get().folder(name))) {
            const std::string path = "/" + name + "/" + entry.path().filename().string();
            server.addResource(path, TestHttpServer::contentResource(readWholeFile(entry.path())));
            sizes[path] = static_cast<std::int64_t>(entry.file_size());
        }
    }
    // FFmpeg reads the kept lesson from its playlist alone: the decoded length in seconds.
    static double playedSeconds(const std::string& playlist) {
        // Asks for the duration alone, without key or section names, so the output is one line
        // holding a number that atof can read.
        const std::string command =
            "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + playlist + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        char line[64] = {};
        const bool read = pipe && std::fgets(line, sizeof line, pipe);
        // pclose waits for ffprobe and gives its exit status, so a number printed by a run that
        // then failed is not believed. If popen gave no pipe, -1 stands in as a failure.
        const int status = pipe ? ::pclose(pipe) : -1;
        // A duration can come from the playlist's own figures without the segments being sound, so
        // the lesson is also decoded to the end. With -xerror a damaged segment fails the run
        // instead of only being logged.
        const std::string decode = "ffmpeg -v error -xerror -i '" + playlist + "' -f null - 2>/dev/null";
        // The result on failure, -1, lies far from the 6.0 the tests expect, so EXPECT_NEAR fails
        // without a check of its own.
        if (!read || status != 0 || std::system(decode.c_str()) != 0)
            return -1;
        return std::atof(line);
    }
};

// Tests the choice alone, on playlists written as text, with no server or queue.
TEST(HlsQualityTest, PicksTheHighestThatFitsElseTheNextLower) {
    std::string master = "#EXTM3U\n";
    // The heights are out of order on purpose: a choice that took the first or last entry would
    // fail. For 720 the loop writes RESOLUTION=1280x720 and v720.m3u8.
    for (int height : {720, 360, 1080, 540, 1440})
        master += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(height * 1000) +
                  ",RESOLUTION=" + std::to_string(height * 16 / 9) + "x" + std::to_string(height) + "\nv" +
                  std::to_string(height) + ".m3u8\n";
    std::string error;
    auto p = HlsPlaylist::parse(master, "http://h/m.m3u8", error);
    ASSERT_TRUE(p) << error;
    // Pairs a quality name with the height it must lead to. The names come as auto, in Chinese and
    // as numbers with or without a p; auto stops at 1080 although 1440 is on offer.
    const std::pair<const char*, int> cases[] = {{"auto", 1080}, {"流畅", 360},  {"标清", 540},
                                                 {"720", 720},   {"超清", 1080}, {"1080p", 1080}};
    for (const auto& [name, height] : cases) {
        auto quality = HlsDownload::qualityNamed(name);
        ASSERT_TRUE(quality) << name;
        // chooseVariant gives an index into variants(), not a height, so the height is looked up
        // before comparing.
        EXPECT_EQ(p->variants()[static_cast<std::size_t>(HlsDownload::chooseVariant(*p, *quality))].height,
                  height)
            << name;
    }
    // An unknown name gives an empty result instead of falling back to some quality.
    EXPECT_FALSE(HlsDownload::qualityNamed("4k"));
    // Without the named one, the next lower; with none as low, the lowest there is.
    auto sparse = HlsPlaylist::parse("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1280x720\na.m3u8\n"
                                     "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1920x1080\nb.m3u8\n",
                                     "http://h/m.m3u8", error);
    ASSERT_TRUE(sparse);
    // Both entries, 720 and 1080, are above what either quality asks for, so index 0, the 720 one,
    // is the expected answer twice.
    EXPECT_EQ(HlsDownload::chooseVariant(*sparse, HlsDownload::Quality::Standard), 0);
    EXPECT_EQ(HlsDownload::chooseVariant(*sparse, HlsDownload::Quality::Smooth), 0);
}

TEST_F(HlsDownloadTest, KeepsTheChosenRenditionWholeAndPlaysItFromTheCopy) {
    serve("two");
    // The master offers 360 and 180 lines. Asking for 540 must therefore give 360, the nearer of
    // the two lower ones; a wrong pick would show as requests for out_1 files.
    defaults->setObject(foundation::Value(std::string("标清")), HWDownloadHlsQualityKey); // 540: the 360 one
    makeManager();
    start("lesson", "/two/master.m3u8");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished));
    // The whole list is compared, so a state told twice or an extra step in between fails the test
    // too.
    EXPECT_EQ(statesOf("lesson"),
              (std::vector<std::int64_t>{HWDownloadStateWaiting, HWDownloadStateDownloading,
                                         HWDownloadStateFinished}));
    // Every segment of the 360-line rendition, byte for byte, and none of the other one.
    const std::string source = Lessons::get().folder("two");
    const std::string folder = HlsDownload::folderFor(dest("lesson"));
    std::int64_t bytes = 0;
    // FFmpeg puts the rendition number in place of %v and the segment number after it: out_03.ts
    // is segment 3 of rendition 0. The copy names segments by position alone, so it becomes
    // seg-3.ts.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "out_0" + std::to_string(i) + ".ts";
        EXPECT_EQ(readWholeFile(folder + "/seg-" + std::to_string(i) + ".ts"),
                  readWholeFile(source + "/" + name))
            << name;
        bytes += static_cast<std::int64_t>(fs::file_size(source + "/" + name));
    }
    // Counts all requests, broken-off ones included, so a count of 1 also rules out retries. The
    // playlists are held to the same rule as the segments.
    auto served = requests(false);
    for (const auto& [path, count] : served) {
        EXPECT_EQ(path.find("out_1"), std::string::npos) << path;
        EXPECT_EQ(count, 1) << path;
    }
    {
        // The progress observer in QueueTest writes largestTotal under this lock, so it is read
        // under it as well.
        std::lock_guard g(eventLock);
        EXPECT_EQ(largestTotal["lesson"], bytes) << "once all sizes are known the total is exact";
    }
    EXPECT_NEAR(playedSeconds(dest("lesson")), 6.0, 0.2);

    // Deleting it takes the playlist and the folder, and nothing beside them.
    std::ofstream(dir.file("videos/other.mp4")) << "mine";
    // The model is read back from the store, which has it because the download finished above; the
    // pointer is dereferenced unchecked.
    manager->deleteTaskAndCache(*store->getModelWithKey("lesson"));
    // The folder may go a little after the call returns, so it is waited for. The playlist is
    // checked after that wait.
    EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }, 2, "the segments' folder goes"));
    EXPECT_FALSE(fs::exists(dest("lesson")));
    EXPECT_TRUE(fs::exists(dir.file("videos/other.mp4")));
}

TEST_F(HlsDownloadTest, ByteRangesKeysAndInitSectionsPlayOffline) {
    for (const char* name : {"ranges", "aes", "fmp4"}) {
        SCOPED_TRACE(name);
        serve(name);
        // The first turn makes the manager and the later ones reuse it, so the three lessons pass
        // through one queue and one store.
        if (!manager)
            makeManager();
        start(name, "/" + std::string(name) + "/v.m3u8");
        ASSERT_TRUE(waitState(name, HWDownloadStateFinished));
        EXPECT_NEAR(playedSeconds(dest(name)), 6.0, 0.2);
        const std::string local = readWholeFile(dest(name));
        EXPECT_EQ(local.find("http"), std::string::npos) << "the copy points at its own files only:\n"
                                                         << local;
    }
    // The copy stays encrypted: its playlist must still name the method, and the key must lie
    // among the kept files, or the lesson could not be decoded offline.
    EXPECT_NE(readWholeFile(dest("aes")).find("METHOD=AES-128"), std::string::npos);
    EXPECT_EQ(readWholeFile(HlsDownload::folderFor(dest("aes")) + "/key-0.key.ts"), "0123456789abcdef");
    // fMP4 segments cannot be decoded without their init section, so the tag pointing to it has to
    // survive the rewriting.
    EXPECT_NE(readWholeFile(dest("fmp4")).find("#EXT-X-MAP"), std::string::npos);
    // A byte-range lesson is one file on the server: each range is fetched once, by range.
    for (const auto& e : server.log()) {
        if (e.path == "/ranges/v.ts") {
            // 206 is the answer to a range request. A 200 would mean that the entire file was sent
            // for a single segment.
            EXPECT_EQ(e.status, 206);
        }
    }
}

// Starts from a media playlist, with no master and so no choice of rendition.
TEST_F(HlsDownloadTest, AMissingSegmentFailsAfterItsRetriesAndNeverFinishes) {
    serve("two");
    TestHttpServer::Fault missing;
    missing.status = 404;
    server.setFault("/two/out_03.ts", missing);
    makeManager();
    start("lesson", "/two/out_0.m3u8");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFailed));
    // One first try plus kRetries more. A segment's 404 is tried again, unlike a playlist's, which
    // PlaylistsThatCannotBeKeptFailWithTheReason expects to be asked for once.
    EXPECT_EQ(requests(false)["/two/out_03.ts"], 1 + HlsDownload::kRetries);
    {
        std::lock_guard g(eventLock);
        // Segments are numbered from 0 in the reason, so out_03.ts is "segment 3".
        EXPECT_NE(reasons["lesson"].find("segment 3"), std::string::npos) << reasons["lesson"];
    }
    EXPECT_FALSE(fs::exists(dest("lesson"))) << "no playlist: the lesson is not there";
    for (auto s : statesOf("lesson"))
        EXPECT_NE(s, HWDownloadStateFinished);

    // Tried again once the server has it: only what is missing is fetched.
    server.clearFault("/two/out_03.ts");
    // The same key and destination lead to the same folder, so the segments kept from the failed
    // run can be used again.
    start("lesson", "/two/out_0.m3u8");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished));
    // The log covers both runs, and the 404 answers are not counted as whole. A segment fetched in
    // either run must thus show exactly 1; playlists are left out because a new run reads them
    // again.
    for (const auto& [path, count] : requests(true)) {
        if (path.find(".ts") != std::string::npos) {
            EXPECT_EQ(count, 1) << path << " was fetched whole more than once";
        }
    }
    EXPECT_NEAR(playedSeconds(dest("lesson")), 6.0, 0.2);
}

TEST_F(HlsDownloadTest, ExpiredAddressesAreReplacedByAFreshPlaylistBySequenceNumber) {
    // The first read of the playlist names /old/ addresses, of which the later ones have
    // expired (403); a fresh read names /new/ ones.
    const std::string source = Lessons::get().folder("two");
    std::string v1 = readWholeFile(source + "/out_0.m3u8");
    std::string v2 = v1;
    // Only the start of each name is replaced, so out_03.ts becomes /old/out_03.ts and keeps its
    // number. The two playlists then differ in addresses alone, and segments can be matched by
    // sequence number.
    v1 = std::regex_replace(v1, std::regex("out_0"), "/old/out_0");
    v2 = std::regex_replace(v2, std::regex("out_0"), "/new/out_0");
    for (int i = 0; i < 6; ++i) {
        const std::string name = "out_0" + std::to_string(i) + ".ts";
        for (const char* where : {"/old/", "/new/"})
            server.addResource(where + name,
                               TestHttpServer::contentResource(readWholeFile(source + "/" + name)));
        // Segments 0 to 2 can be had from both places, while 3 to 5 are refused under /old/ and
        // must come from /new/.
        if (i >= 3) {
            TestHttpServer::Fault expired;
            expired.status = 403;
            server.setFault("/old/" + name, expired);
        }
    }
    server.addResource("/v1.m3u8", TestHttpServer::contentResource(v1));
    server.addResource("/v.m3u8", TestHttpServer::contentResource(v2));
    TestHttpServer::Fault firstRead;
    // The redirect holds for one request: the first read of /v.m3u8 ends at the old playlist, and
    // the next gets the new one from the same address.
    firstRead.redirectTo = "/v1.m3u8";
    firstRead.times = 1;
    server.setFault("/v.m3u8", firstRead);
    // With several segments under way, 4 and 5 could be asked for under /old/ before the 403 for 3
    // came back, and the counts below would vary.
    defaults->setInteger(1, HWDownloadHlsSegmentsKey); // one at a time: the order is known
    makeManager();
    start("lesson", "/v.m3u8");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished));
    auto all = requests(false);
    // Traced: 0, 1 and 2 come from /old/; 3 is asked there once and refused; after the fresh
    // playlist 3, 4 and 5 come from /new/. So /old/ sees 0 to 3 once each, and /new/ sees 3 to 5
    // once each.
    for (int i = 0; i < 6; ++i) {
        const std::string name = "out_0" + std::to_string(i) + ".ts";
        EXPECT_EQ(all["/old/" + name], i <= 3 ? 1 : 0) << name;
        EXPECT_EQ(all["/new/" + name], i < 3 ? 0 : 1) << name;
    }
    // One read at the start and one after the 403. Segments 4 and 5 use the fresh addresses
    // without a further read.
    EXPECT_EQ(all["/v.m3u8"], 2);
    EXPECT_NEAR(playedSeconds(dest("lesson")), 6.0, 0.2);
}

TEST_F(HlsDownloadTest, PlaylistsThatCannotBeKeptFailWithTheReason) {
    // The loop runs up to and including kMaxSegments, which makes one segment more than is
    // allowed.
    std::string many = "#EXTM3U\n";
    for (std::size_t i = 0; i <= HlsPlaylist::kMaxSegments; ++i)
        many += "#EXTINF:1,\ns.ts\n";
    // Each case holds a key, a playlist and words its failure reason must contain. The live one
    // lacks the end tag, while the others have it and so fail for their own cause. The huge one
    // claims 314572800 bytes, which is 300 x 1024 x 1024, in a single range. The sequence number
    // is 2^63 - 1, the largest a signed 64-bit number holds.
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"local", "#EXTM3U\n#EXTINF:1,\n/a.ts\n#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n",
         "no web address"},
        {"live", "#EXTM3U\n#EXTINF:1,\n/a.ts\n", "live"},
        {"huge", "#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:314572800@0\n/a.ts\n#EXT-X-ENDLIST\n", "200 MB"},
        {"many", many + "#EXT-X-ENDLIST\n", "20000"},
        {"endless", "#EXTM3U\n#EXTINF:1e300,\n/a.ts\n#EXT-X-ENDLIST\n", "duration out of range"},
        {"numbered-past-64-bits",
         "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n#EXTINF:1,\n/a.ts\n#EXT-X-ENDLIST\n",
         "media sequence number out of range"},
    };
    server.addResource("/a.ts", TestHttpServer::contentResource("x"));
    makeManager();
    // All are started before any is waited for, so failures must also free their places in the
    // queue, which runs two downloads at a time.
    for (const auto& [key, text, why] : cases) {
        server.addResource("/" + std::string(key) + ".m3u8", TestHttpServer::contentResource(text));
        start(key, "/" + std::string(key) + ".m3u8");
    }
    start("absent", "/absent.m3u8");
    for (const auto& [key, text, why] : cases) {
        ASSERT_TRUE(waitState(key, HWDownloadStateFailed));
        // Taken after the wait and released at the end of each turn: the observers need this lock
        // to note states, so holding it through waitState would block them.
        std::lock_guard g(eventLock);
        EXPECT_NE(reasons[key].find(why), std::string::npos) << key << ": " << reasons[key];
    }
    ASSERT_TRUE(waitState("absent", HWDownloadStateFailed));
    EXPECT_EQ(requests(false)["/absent.m3u8"], 1) << "a playlist refused outright is not asked again";
    // The segment is on the server and could have been fetched, so a count of 0 shows that these
    // playlists are turned down before any segment is asked for.
    EXPECT_EQ(requests(false)["/a.ts"], 0);
}

TEST_F(HlsDownloadTest, PausedAndStartedAgainItFetchesNoSegmentTwice) {
    serve("two");
    server.setThrottle(150 * 1024); // a segment in most of a second: the pause comes mid-way
    makeManager();
    start("lesson", "/two/master.m3u8");
    const std::string folder = HlsDownload::folderFor(dest("lesson"));
    // Two segments in, whichever they are (they arrive several at a time, in any order).
    auto arrivedCount = [&] {
        // Counts finished segments by their final names in the lesson's folder, adding 1 for each
        // that exists.
        int n = 0;
        for (int i = 0; i < 6; ++i)
            n += fs::exists(folder + "/seg-" + std::to_string(i) + ".ts");
        return n;
    };
    ASSERT_TRUE(eventually([&] { return arrivedCount() >= 2; }, 20, "two segments arrive"));
    manager->pauseDownloadTaskByKey("lesson");
    ASSERT_TRUE(waitState("lesson", HWDownloadStatePaused));
    // The list of arrived segments is taken after this, so that one still landing while the pause
    // takes hold is not left out of it.
    manager->waitUntilIdle();
    EXPECT_FALSE(fs::exists(dest("lesson")));
    // What arrived before the pause is never asked for again.
    std::vector<std::string> arrived;
    // Looks again instead of keeping the earlier count, as more than two may have landed before
    // the queue came to rest.
    for (int i = 0; i < 6; ++i)
        if (fs::exists(folder + "/seg-" + std::to_string(i) + ".ts"))
            arrived.push_back("/two/out_0" + std::to_string(i) + ".ts");
    EXPECT_GE(arrived.size(), 2u);
    server.setThrottle(0);
    start("lesson", "/two/master.m3u8");
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished));
    // Counts broken-off requests as well, so a kept segment that was merely asked for again after
    // the restart would show as 2.
    auto all = requests(false);
    for (const auto& path : arrived)
        EXPECT_EQ(all[path], 1) << path;
    EXPECT_EQ(requests(false)["/two/master.m3u8"], 2) << "the playlists are read again";
    EXPECT_NEAR(playedSeconds(dest("lesson")), 6.0, 0.2);
}

TEST_F(HlsDownloadTest, TheSizeIsToldBeforeDownloading) {
    for (const char* name : {"two", "ranges"})
        serve(name);
    const std::string two = Lessons::get().folder("two");
    std::int64_t rendition360 = 0;
    // The real size of the 360-line rendition, against which both estimates below are measured.
    for (int i = 0; i < 6; ++i)
        rendition360 += static_cast<std::int64_t>(fs::file_size(two + "/out_0" + std::to_string(i) + ".ts"));
    std::string error;
    // From the master: the chosen rendition's BANDWIDTH over its length, near what it holds.
    const auto fromMaster =
        HlsDownload::estimateSize(server.url("/two/master.m3u8"), HlsDownload::Quality::Standard, error);
    // A declared bit rate times a length only comes near the real size, so 35 percent either way
    // is allowed.
    EXPECT_NEAR(static_cast<double>(fromMaster), static_cast<double>(rendition360), rendition360 * 0.35)
        << error;
    const auto lower =
        HlsDownload::estimateSize(server.url("/two/master.m3u8"), HlsDownload::Quality::Auto, error);
    EXPECT_EQ(lower, fromMaster) << "auto picks the same 360-line rendition";
    // Byte ranges: exactly what they add up to.
    EXPECT_EQ(HlsDownload::estimateSize(server.url("/ranges/v.m3u8"), HlsDownload::Quality::Auto, error),
              static_cast<std::int64_t>(fs::file_size(Lessons::get().folder("ranges") + "/v.ts")));
    // A media playlist alone: a few segments' sizes over all of them.
    const auto sampled =
        HlsDownload::estimateSize(server.url("/two/out_0.m3u8"), HlsDownload::Quality::Auto, error);
    // No bit rate is given here and only some segments are measured, and segments differ in size,
    // so the same leeway holds.
    EXPECT_NEAR(static_cast<double>(sampled), static_cast<double>(rendition360), rendition360 * 0.35)
        << error;
    // An unreadable playlist gives -1, which cannot be mistaken for a size, and the error text
    // says why.
    EXPECT_EQ(HlsDownload::estimateSize(server.url("/nothing.m3u8"), HlsDownload::Quality::Auto, error), -1);
    EXPECT_FALSE(error.empty());
}

// Repeats the basic download against a real web server, so that the queue is not tested only with
// the server written for these tests.
TEST_F(HlsDownloadTest, NginxServesTheLessonForDownloadAndOfflinePlay) {
    // A missing nginx skips the test instead of failing it.
    if (!testing_support::Nginx::program())
        GTEST_SKIP() << "nginx is not installed here: the download from nginx is not tested";
    // The lessons' top folder is the served root, so /two/master.m3u8 is the file master.m3u8 in
    // the folder two.
    auto nginx = testing_support::Nginx::start(Lessons::get().dir.path());
    ASSERT_TRUE(nginx) << "nginx did not start";
    makeManager();
    // The start() helper builds its address from the test server, so the model is made by hand
    // with nginx's address.
    manager->startDownloadTask(
        std::make_shared<HWDownloadModel>(nginx->url("/two/master.m3u8"), dest("lesson"), "lesson"));
    ASSERT_TRUE(waitState("lesson", HWDownloadStateFinished));
    // Compares the last segment byte for byte; playing the copy then covers the others.
    EXPECT_EQ(readWholeFile(HlsDownload::folderFor(dest("lesson")) + "/seg-5.ts"),
              readWholeFile(Lessons::get().folder("two") + "/out_05.ts"));
    EXPECT_NEAR(playedSeconds(dest("lesson")), 6.0, 0.2);
}

} // namespace
