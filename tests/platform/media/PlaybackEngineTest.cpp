/*
 * Plays real media through the engine and checks what an observer sees: the order of
 * notifications, the positions after pauses and seeks, stalls, refusals and the reason playback
 * ended. Fixtures makes the files on first use, and the fixture class opens an engine, records its
 * notifications in vectors and turns the main run loop until a condition holds. News arrives only
 * while that loop turns, so waiting goes through runUntil or runFor. The network cases serve the
 * same files from a local HTTP server, and the last case decodes GIFs without an engine.
 */
#include "platform/media/PlaybackEngine.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLEscaping.h"
#include "platform/media/GifDecoder.h"
#include "platform/ui/Image.h"
#include "support/Files.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using foundation::Notification;
using foundation::NotificationCenter;
using foundation::RunLoop;
using media::PlaybackEngine;
using testing_support::TempDir;

namespace {

// Media made once for all the tests of this program, with FFmpeg's own encoders.
class Fixtures {
public:
    // A local static, so the encoding happens at the first call and its result serves the later
    // cases of the program.
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    std::string path(const std::string& name) const { return files().path(name); }
    std::string bytes(const std::string& name) const { return testing_support::readWholeFile(path(name)); }

private:
    static testing_support::MediaFiles& files() { return testing_support::MediaFiles::shared(); }
    Fixtures() {
        const std::string v = "-f lavfi -i testsrc2=size=320x240:rate=25";
        const std::string a = "-f lavfi -i sine=frequency=440:sample_rate=48000";
        // At 25 frames a second, a key frame every 50 frames with scene cuts switched off puts
        // them at exactly 0 s and 2 s. The key frame seek case depends on those two places.
        make("av.mp4", v + ":duration=4 " + a +
                           ":duration=4 -c:v libx264 -g 50 -keyint_min 50 -sc_threshold 0 "
                           "-pix_fmt yuv420p -c:a aac -movflags +faststart");
        make("short.mp4", v + ":duration=1.5 " + a + ":duration=1.5 -c:v libx264 -pix_fmt yuv420p -c:a aac");
        make("video.mp4", v + ":duration=1.5 -c:v libx264 -pix_fmt yuv420p");
        make("audio.m4a", a + ":duration=1.5 -c:a aac");
        make("anim.gif", "-f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -f gif");
        // Far larger than the decoder's read buffer, so its reader must seek back.
        make("big.gif", "-f lavfi -i testsrc2=size=320x240:rate=10:duration=2 -f gif");
        // A stream slower to arrive than to play, for stalls: a high bit rate, faststart.
        make("stream.mp4", v + ":duration=6 " + a +
                               ":duration=6 -c:v libx264 -b:v 1500k -g 25 -pix_fmt yuv420p "
                               "-c:a aac -movflags +faststart");
        // faststart puts the index at the front, so the first third of av.mp4 still describes the
        // whole four seconds while most of the data it points to is gone. The file opens and then
        // fails, unlike garbage.mp4.
        std::string whole = bytes("av.mp4");
        std::ofstream(path("truncated.mp4"), std::ios::binary) << whole.substr(0, whole.size() / 3);
        std::ofstream(path("garbage.mp4"), std::ios::binary) << std::string(50000, 'x');
    }
    static void make(const std::string& name, const std::string& args) { files().make(name, args); }
};

class PlaybackEngineTest : public ::testing::Test {
protected:
    // The history of one engine in order of arrival: prepared, state followed by its number, and
    // finished. Cases that open several engines clear it in between.
    std::vector<std::string> events;
    std::vector<int> finishReasons;
    std::vector<int> loadStates;
    std::shared_ptr<PlaybackEngine> engine;
    std::vector<NotificationCenter::Token> tokens;

    void SetUp() override {
        // The main run loop outlives each case, so work left by an earlier one is dropped before
        // it can run in this one.
        RunLoop::main().discardAllWork();
        PlaybackEngine::setLogLevel(8);
    }
    void TearDown() override {
        // The observers capture this fixture, so they go first; nothing sent during the shutdown
        // can then reach them.
        for (auto& t : tokens)
            NotificationCenter::defaultCenter().removeObserver(t);
        if (engine)
            engine->shutdown();
        engine.reset();
        // The condition never holds, so the loop turns for the full 50 ms and work left over from
        // the shutdown can run. Whatever is still queued after that is discarded.
        RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(50));
        RunLoop::main().discardAllWork();
    }
    // Creates an engine, observes it and only then prepares it, so that even the first
    // notification is recorded. An ASSERT in here ends this helper and not the calling case.
    void open(const std::string& address, bool accurate = false, bool autoplay = true) {
        media::PlaybackOptions options = media::PlaybackOptions::defaultOptions();
        if (accurate)
            options.setPlayerOptionIntValue(1, "enable-accurate-seek");
        engine = PlaybackEngine::create(address, options);
        ASSERT_TRUE(engine);
        engine->setShouldAutoplay(autoplay);
        auto& c = NotificationCenter::defaultCenter();
        // Limits the observers to this engine; news from another one alive at the same time stays
        // out of the vectors.
        foundation::Value sender(engine);
        tokens.push_back(c.addObserver(media::kPlaybackIsPreparedToPlayDidChangeNotification, sender,
                                       [this](const Notification&) { events.push_back("prepared"); }));
        tokens.push_back(
            c.addObserver(media::kPlaybackStateDidChangeNotification, sender, [this](const Notification&) {
                // Asks the engine for its state when the notification is delivered, so the entry
                // is the state at that moment.
                events.push_back("state" + std::to_string(engine->playbackState()));
            }));
        tokens.push_back(
            c.addObserver(media::kPlaybackLoadStateDidChangeNotification, sender,
                          [this](const Notification&) { loadStates.push_back(engine->loadState()); }));
        tokens.push_back(
            c.addObserver(media::kPlaybackDidFinishNotification, sender, [this](const Notification& n) {
                events.push_back("finished");
                finishReasons.push_back(n.userInfo.at(media::kPlaybackDidFinishReasonUserInfoKey).intValue());
            }));
        engine->prepareToPlay();
    }
    // Turns the main loop until done holds or the time runs out, and tells which it was. Fractions
    // of a millisecond are cut off.
    bool runUntil(const std::function<bool()>& done, double seconds) {
        return RunLoop::main().runUntil(done, std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    }
    // Waits by turning the loop for the whole time, where a plain sleep would hold back
    // notifications and other main-thread work.
    void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }
    bool finished() const { return !finishReasons.empty(); }
    // Ends this engine and its observations, for a case that opens another.
    void closeEngine() {
        // engine still points to the closed engine afterwards, so TearDown may shut it down a
        // second time. The tokens are cleared because their observers are already removed.
        engine->shutdown();
        for (auto& t : tokens)
            NotificationCenter::defaultCenter().removeObserver(t);
        tokens.clear();
    }
};

TEST_F(PlaybackEngineTest, PreparesAutoplaysAndEndsWithReasonZero) {
    const auto& f = Fixtures::get();
    open(f.path("short.mp4"));
    EXPECT_FALSE(engine->thumbnailImageAtCurrentTime()); // nothing shown yet
    // The main loop has not turned since open, so the duration is not known yet and reads as 0.
    EXPECT_EQ(engine->duration(), 0);
    ASSERT_TRUE(runUntil([&] { return finished(); }, 15));
    EXPECT_EQ(finishReasons, std::vector<int>{media::FinishReasonPlaybackEnded});
    // Guards the indexing below. The order matters: prepared comes before the first playing state,
    // and finished is the last entry.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "prepared");
    EXPECT_EQ(events[1], "state1");
    EXPECT_EQ(events.back(), "finished");
    EXPECT_NEAR(engine->duration(), 1.5, 0.1);
    // The last picture stays available after the end, in the size of the video.
    auto thumb = engine->thumbnailImageAtCurrentTime();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), (ui::Size{320, 240}));
    EXPECT_FALSE(engine->isPlaying());
}

// A file opened ahead (at a program's start) is decoding before anyone asks for it; the
// first engine asked for with the same address and options is that one, and its news is
// still to come for whoever observes it then. Other options get an engine of their own; one
// discarded is gone.
TEST_F(PlaybackEngineTest, AFileOpenedAheadIsTheEngineOfTheFirstPlayerThatAsks) {
    const auto& f = Fixtures::get();
    PlaybackEngine::openAhead(f.path("short.mp4"), media::PlaybackOptions::defaultOptions());
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the main loop does not turn
    // One differing option is enough to be given another engine. Having decoded nothing shows that
    // it is new and not the one opened ahead.
    auto accurate = media::PlaybackOptions::defaultOptions();
    accurate.setPlayerOptionIntValue(1, "enable-accurate-seek");
    auto other = PlaybackEngine::create(f.path("short.mp4"), accurate);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->framesDecoded(), 0);
    other->shutdown();

    open(f.path("short.mp4"));
    EXPECT_GT(engine->framesDecoded(), 0); // it was at work already
    ASSERT_TRUE(runUntil([&] { return finished(); }, 15));
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "prepared");
    EXPECT_EQ(events.back(), "finished");
    closeEngine();

    PlaybackEngine::openAhead(f.path("short.mp4"), media::PlaybackOptions::defaultOptions());
    // The same head start as above, so that an engine wrongly handed out after the discard would
    // already have decoded frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PlaybackEngine::discardOpenedAhead();
    auto fresh = PlaybackEngine::create(f.path("short.mp4"), media::PlaybackOptions::defaultOptions());
    EXPECT_EQ(fresh->framesDecoded(), 0);
    fresh->shutdown();
}

TEST_F(PlaybackEngineTest, PauseHoldsThePositionAndRateSpeedsItUp) {
    open(Fixtures::get().path("av.mp4"));
    // Waits until the position is really moving; a pause at the very start would hold 0 and prove
    // little.
    ASSERT_TRUE(runUntil([&] { return engine->isPlaying() && engine->currentPlaybackTime() > 0.2; }, 10));
    engine->pause();
    EXPECT_FALSE(engine->isPlaying());
    double held = engine->currentPlaybackTime();
    runFor(0.4);
    EXPECT_NEAR(engine->currentPlaybackTime(), held, 0.05);
    // The rate is set while paused and must still apply when play resumes.
    engine->setPlaybackRate(2.0f);
    engine->play();
    runFor(0.3); // the audio already queued plays out at the old speed
    double from = engine->currentPlaybackTime();
    // Measures the real time that passed, because runFor may overrun its second. At rate 2 the
    // position should move about two seconds for each real one.
    auto start = std::chrono::steady_clock::now();
    runFor(1.0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double advanced = engine->currentPlaybackTime() - from;
    EXPECT_NEAR(advanced / wall, 2.0, 0.35) << advanced << " in " << wall;
    EXPECT_EQ(engine->playbackRate(), 2.0f);
}

TEST_F(PlaybackEngineTest, ExactSeekLandsOnTheTargetKeyFrameSeekOnTheKeyFrame) {
    const auto& f = Fixtures::get();
    for (bool accurate : {true, false}) {
        SCOPED_TRACE(accurate ? "accurate" : "key frame");
        events.clear();
        // Without autoplay the engine rests in state 2 after preparing, and returns there when the
        // seek is done.
        open(f.path("av.mp4"), accurate, false);
        ASSERT_TRUE(runUntil([&] { return engine->isPreparedToPlay(); }, 10));
        // The position is cut to whole milliseconds: 1.5009 gives 1.500, where rounding would give
        // 1.501. It reads as the target at once, before any picture of it has been decoded.
        engine->setCurrentPlaybackTime(1.5009);
        EXPECT_EQ(events.back(), "state4");                   // at once
        EXPECT_DOUBLE_EQ(engine->currentPlaybackTime(), 1.5); // whole milliseconds
        ASSERT_TRUE(runUntil([&] { return events.back() == "state2"; }, 10));
        engine->play();
        runFor(0.2);
        // After 0.2 s of play an exact seek stands near 1.7 s. The other one went back to the key
        // frame at 0 s and stands near 0.2 s.
        double at = engine->currentPlaybackTime();
        if (accurate)
            EXPECT_NEAR(at, 1.5 + 0.2, 0.15);
        else
            EXPECT_NEAR(at, 0.0 + 0.2, 0.15); // key frames at 0 s and 2 s
        closeEngine();
    }
}

TEST_F(PlaybackEngineTest, ASeekEndsOnlyOnAPictureOfItsTarget) {
    // Pictures of the old position keep coming until the reader makes the seek: none of
    // them may end it (the position would jump back and the seek count as done too soon).
    const auto& f = Fixtures::get();
    open(f.path("av.mp4"), true, true);
    ASSERT_TRUE(
        runUntil([&] { return engine->isPreparedToPlay() && engine->currentPlaybackTime() > 0.3; }, 10));
    // The slot holds the picture on show, and its time tells which position the viewer really
    // sees.
    const auto& slot = engine->view()->slot();
    // Each target lies more than a second from the one before, in either direction, so a picture
    // of the old position falls well outside the 0.1 s allowed.
    for (double target : {2.5, 0.5, 3.0, 1.0, 2.2, 0.7}) {
        SCOPED_TRACE(target);
        // Cleared before the seek, so a state1 found afterwards belongs to this seek and not to
        // the playing before it.
        events.clear();
        engine->setCurrentPlaybackTime(target);
        double shownAtDone = -1;
        ASSERT_TRUE(runUntil(
            [&] {
                // Takes the picture's time inside the condition, at the first look after state 1
                // has returned; once the wait is over, playing would have moved on. The value -1
                // means not taken yet.
                if (!events.empty() && events.back() == "state1" && shownAtDone < 0)
                    shownAtDone = slot->pictureTime();
                return shownAtDone >= 0;
            },
            10));
        EXPECT_NEAR(shownAtDone, target, 0.1);
        // Plays on for a moment, so the next seek again starts while pictures of the old position
        // are on their way.
        runFor(0.15);
    }
}

TEST_F(PlaybackEngineTest, ShutDownIgnoresRequestsAndReadsZero) {
    open(Fixtures::get().path("av.mp4"));
    ASSERT_TRUE(runUntil([&] { return engine->currentPlaybackTime() > 0.1; }, 10));
    engine->shutdown();
    // Requests after a shutdown are ignored without failing, and the position and duration read as
    // zero.
    engine->play();
    engine->setCurrentPlaybackTime(2);
    EXPECT_FALSE(engine->isPlaying());
    EXPECT_EQ(engine->currentPlaybackTime(), 0);
    EXPECT_EQ(engine->duration(), 0);
    // An empty address gives no engine at all, so callers have to check what create returns.
    EXPECT_FALSE(PlaybackEngine::create("", media::PlaybackOptions::defaultOptions()));
}

TEST_F(PlaybackEngineTest, BrokenMediaEndsWithReasonOne) {
    const auto& f = Fixtures::get();
    for (const std::string name : {"missing.mp4", "garbage.mp4", "truncated.mp4"}) {
        SCOPED_TRACE(name);
        finishReasons.clear();
        // missing.mp4 is not among the fixtures, so a path that does not exist takes its place.
        open(name == "missing.mp4" ? "/nonexistent/lesson.mp4" : f.path(name));
        ASSERT_TRUE(runUntil([&] { return finished(); }, 10));
        EXPECT_EQ(finishReasons, std::vector<int>{media::FinishReasonPlaybackError});
        closeEngine();
    }
    finishReasons.clear();
    // Nothing is expected to listen on this port, so the connection fails and the case needs no
    // outside network.
    open("http://127.0.0.1:1/unreachable.mp4");
    ASSERT_TRUE(runUntil([&] { return finished(); }, 15));
    EXPECT_EQ(finishReasons.back(), media::FinishReasonPlaybackError);
}

TEST_F(PlaybackEngineTest, LocalAddressesOpenWithTheirEscapesUndone) {
    // A learner's folder with a space and Chinese in its name, as the players escape it.
    TempDir dir;
    const std::string folder = dir.file("my lessons 课程");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(Fixtures::get().path("short.mp4"), folder + "/my lesson.mp4");
    const std::string escaped = foundation::stringByAddingPercentEscapes(folder + "/my lesson.mp4");
    // The same file as an escaped path, as an escaped file address and as a file address with its
    // space and Chinese left as they are. All three must open.
    for (const std::string& address : {escaped, "file://" + escaped, "file://" + folder + "/my lesson.mp4"}) {
        SCOPED_TRACE(address);
        events.clear();
        // Opened without autoplay: being prepared is proof enough that the address was understood.
        open(address, false, false);
        EXPECT_TRUE(runUntil([&] { return !events.empty(); }, 10));
        EXPECT_EQ(events.front(), "prepared");
        closeEngine();
    }
}

TEST_F(PlaybackEngineTest, WhatThePlayerCannotShowIsRefusedAtOnce) {
    TempDir dir;
    // A FIFO would block the reader for good; a small file can declare pictures that take
    // gigabytes (9000x9000 here).
    ASSERT_EQ(::mkfifo(dir.file("lesson.mp4").c_str(), 0600), 0);
    testing_support::MediaFiles::shared().make("huge.png",
                                               "-f lavfi -i color=c=black:s=9000x9000 -frames:v 1");
    for (const std::string& address : {dir.file("lesson.mp4"), "file://" + dir.file("lesson.mp4"),
                                       testing_support::MediaFiles::shared().path("huge.png")}) {
        SCOPED_TRACE(address);
        finishReasons.clear();
        open(address);
        // A reader blocked on the FIFO would send no finish, so the wait would run out here.
        ASSERT_TRUE(runUntil([&] { return finished(); }, 10));
        EXPECT_EQ(finishReasons, std::vector<int>{media::FinishReasonPlaybackError});
        closeEngine();
    }
}

TEST_F(PlaybackEngineTest, AudioOnlyAndVideoOnlyPlayToTheEnd) {
    const auto& f = Fixtures::get();
    open(f.path("audio.m4a"));
    ASSERT_TRUE(runUntil([&] { return finished(); }, 10));
    EXPECT_EQ(finishReasons.back(), media::FinishReasonPlaybackEnded);
    EXPECT_FALSE(engine->thumbnailImageAtCurrentTime());
    // Closes the first engine and its observers by hand before the second takes its place, so
    // finishReasons then speaks only of the video.
    engine->shutdown();
    for (auto& t : tokens)
        NotificationCenter::defaultCenter().removeObserver(t);
    tokens.clear();
    finishReasons.clear();
    open(f.path("video.mp4"));
    // With no sound to set the pace, the 1.5 s of pictures must still take about that long in real
    // time.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil([&] { return finished(); }, 10));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(finishReasons.back(), media::FinishReasonPlaybackEnded);
    EXPECT_GT(wall, 1.2); // played at its pace, not decoded flat out
    EXPECT_TRUE(engine->thumbnailImageAtCurrentTime());
}

TEST_F(PlaybackEngineTest, AStreamThatRunsDryStallsAndRecovers) {
    testing_support::TestHttpServer server;
    server.addResource("/stream.mp4",
                       testing_support::TestHttpServer::contentResource(Fixtures::get().bytes("stream.mp4")));
    // Read as bytes a second this is about 983 kbit/s, against 1500 kbit/s for the pictures alone,
    // so playing must use up what has arrived.
    server.setThrottle(120 * 1024); // below the stream's bit rate
    open(server.url("/stream.mp4"));
    ASSERT_TRUE(runUntil(
        [&] {
            // The second search starts at the first stall, because the load state may also have
            // been good before it. Only a recovery that follows the stall counts.
            auto stalled = std::find(loadStates.begin(), loadStates.end(), media::LoadStateStalled);
            return stalled != loadStates.end() &&
                   std::find(stalled, loadStates.end(), media::LoadStatePlaythroughOK) != loadStates.end();
        },
        30))
        << "load states seen: " << loadStates.size();
    // A stall is a pause in the stream and must not be reported as its end.
    EXPECT_TRUE(finishReasons.empty());
}

// A seek into a network lesson's last second: the reader reaches the end with less in
// hand than a stall waits for, and the lesson still plays to its end (it used to stall
// there for ever), exact seek or not.
TEST_F(PlaybackEngineTest, ASeekIntoTheLastSecondOfAStreamPlaysToTheEnd) {
    testing_support::TestHttpServer server;
    server.addResource("/stream.mp4",
                       testing_support::TestHttpServer::contentResource(Fixtures::get().bytes("stream.mp4")));
    for (bool accurate : {false, true}) {
        SCOPED_TRACE(accurate ? "exact seek" : "key frame seek");
        events.clear();
        finishReasons.clear();
        open(server.url("/stream.mp4"), accurate);
        ASSERT_TRUE(runUntil([&] { return engine->isPlaying() && engine->currentPlaybackTime() > 0.3; }, 10));
        // With a key frame at least every 25 frames, one second apart, even the inexact seek
        // starts close to the end, where little is left to load.
        engine->setCurrentPlaybackTime(engine->duration() - 0.6);
        // The timeout is the real check: an engine waiting for more data than the stream has left
        // would stay stuck and never finish.
        ASSERT_TRUE(runUntil([&] { return finished(); }, 10)) << "stuck at " << engine->currentPlaybackTime();
        EXPECT_EQ(finishReasons, std::vector<int>{media::FinishReasonPlaybackEnded});
        closeEngine();
    }
}

TEST_F(PlaybackEngineTest, AnHlsPlaylistOverHttpPlaysToTheEnd) {
    TempDir hls;
    ASSERT_EQ(
        std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                     "sine=duration=2 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -f hls -hls_time 1 "
                     "-hls_playlist_type vod -hls_segment_filename '" +
                     hls.file("seg%d.ts") + "' '" + hls.file("index.m3u8") + "'")
                        .c_str()),
        0);
    testing_support::TestHttpServer server;
    // Serves each file of the folder below /hls/, so the segment names in the playlist resolve
    // next to it.
    for (const auto& entry : std::filesystem::directory_iterator(hls.path()))
        server.addResource("/hls/" + entry.path().filename().string(),
                           testing_support::TestHttpServer::contentResource(
                               testing_support::readWholeFile(entry.path().string())));
    open(server.url("/hls/index.m3u8"));
    ASSERT_TRUE(runUntil([&] { return finished(); }, 20));
    EXPECT_EQ(finishReasons, std::vector<int>{media::FinishReasonPlaybackEnded});
    EXPECT_NEAR(engine->duration(), 2.0, 0.2);
    EXPECT_TRUE(engine->thumbnailImageAtCurrentTime());
}

TEST(GifDecoderTest, EveryFrameWithItsDuration) {
    // Half a second at 10 frames a second gives the 5 frames expected below.
    auto image = media::animatedImageWithGIFFile(Fixtures::get().path("anim.gif"));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isAnimated());
    EXPECT_EQ(image->frames().size(), 5u);
    EXPECT_EQ(image->size(), (ui::Size{64, 48}));
    EXPECT_NEAR(image->duration(), 0.5, 0.05);
    // A valid signature with a single byte after it: data that begins like a GIF but holds no
    // picture must give no image.
    EXPECT_FALSE(media::animatedImageWithGIFData(foundation::Bytes{'G', 'I', 'F', '8', '9', 'a', 0}));

    // Checks the fixture and not the decoder: in a file of 64 KiB or less the reader might never
    // have to seek back, and the case would prove nothing.
    ASSERT_GT(std::filesystem::file_size(Fixtures::get().path("big.gif")), 64u * 1024);
    auto big = media::animatedImageWithGIFFile(Fixtures::get().path("big.gif"));
    ASSERT_TRUE(big);
    // Two seconds at 10 frames a second; a reader that lost its place would come up short.
    EXPECT_EQ(big->frames().size(), 20u);
}

} // namespace
