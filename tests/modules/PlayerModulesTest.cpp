// PlayerModules: what startPlayerEx passes becomes the full-screen player's fields and
// start, a lesson's place and speed go across players, chapters are marked and told, and
// startPlayer opens the demo lesson.

#include "modules/ModulesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using foundation::Value;
using modules_test::ModulesTest;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

struct PlayerCase {
    const char* options; // script object
    const char* playUrl;
    int waterType;
    std::optional<std::string> waterString;
    const char* title;
};

TEST_F(ModulesTest, StartPlayerExConvertsItsOptionsAndPresentsAboveTheTopMostScreen) {
    const PlayerCase cases[] = {
        {"{url: 'media/my lesson.mp4', name: '第一课', water_mark: 'Zhang', water_type: 1}",
         "media/my%20lesson.mp4", 1, "Zhang", "第一课"},
        {"{url: 'my%20lesson.mp4', water_type: '2x', water_mark: 42}", "my%2520lesson.mp4", 2, "42", ""},
        {"{url: 'a.mp4?t=1&x=é', water_type: 'x2'}", "a.mp4?t=1&x=%C3%A9", 0, "(null)", ""},
        {"{url: 'b.mp4', water_type: '1'}", "b.mp4", 1, "(null)", ""},
    };
    auto cover = ui::ViewController::create(); // a screen already presented
    root->presentViewController(cover, false);
    for (const PlayerCase& c : cases) {
        ASSERT_TRUE(run(std::string("qv.modules.PlayerModules.startPlayerEx(") + c.options + ");"));
        ASSERT_TRUE(waitWithClock([&] {
            return presentedPlayer() && presentedPlayer()->presentingViewController();
        })) << c.options;
        auto player = presentedPlayer();
        EXPECT_EQ(player->playUrl(), c.playUrl) << c.options;
        EXPECT_EQ(player->waterType(), c.waterType) << c.options;
        EXPECT_EQ(player->waterString(), c.waterString) << c.options;
        EXPECT_EQ(player->title(), c.title) << c.options;
        EXPECT_EQ(player->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
        EXPECT_EQ(player->presentingViewController(), cover.get()) << c.options;
        cover->dismissViewController(false);
        settle();
    }
}

TEST_F(ModulesTest, StartPlayerExWithoutAnAddressOpensAPlayerThatSaysSoAndCloses) {
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({name: 'nothing'});"));
    ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }));
    auto* alert = dynamic_cast<ui::AlertController*>(topMost());
    EXPECT_EQ(alert->message(), "视频错误");
    EXPECT_FALSE(presentedPlayer()->player());
    alert->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
    advance(1);
    EXPECT_EQ(topMost(), root.get());
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().objectForKey("").isNull());
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().objectForKey("(null)").isNull());
}

TEST_F(ModulesTest, PlayersWithoutAnAddressOpenAndCloseAgainAndAgain) {
    // Each new player replaces the last one, which must end on the main thread.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({});"));
        ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }))
            << round;
        dynamic_cast<ui::AlertController*>(topMost())->buttonForAction(0)->sendActionsForControlEvents(
            ui::TouchUpInside);
        advance(1);
        ASSERT_EQ(topMost(), root.get()) << round;
    }
}

TEST_F(ModulesTest, AStartDuringThePlayersCloseOpensOverTheScreenUnderIt) {
    const std::string video = testing_support::MediaFiles::shared().video(2);
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + video + "'});"));
    ASSERT_TRUE(waitWithClock([&] { return topMost() != root.get(); }));
    auto first = presentedPlayer();
    first->dismissViewController(true); // the back button's 0.3 s close
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + video + "', name: 'second'});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() != first; }));
    advance(1);
    auto second = presentedPlayer();
    EXPECT_EQ(second->presentingViewController(), root.get());
    EXPECT_EQ(topMost(), second.get());
    EXPECT_TRUE(second->isBeingPresentedOrShown());
    // Its back button closes it and the application goes on.
    second->dismissViewController(false);
    settle();
    EXPECT_EQ(topMost(), root.get());
}

TEST_F(ModulesTest, PlayersStartWhereTheScriptSaysAndTellWhereTheyClosed) {
    // The course application hands the lesson from the embedded player to the full-screen
    // player and back: start_at on both, report_close on the full-screen one.
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    ASSERT_TRUE(
        run("qv.events.addListener('PlayerModules', 'PlayerClosed', (b) => qv.modules.Probe.report(b));"
            "qv.modules.PlayerModules.startPlayerEx({url: '" +
            lesson + "', start_at: 37.5, report_close: 1});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->player(); }));
    auto player = presentedPlayer();
    // Opened there (the place reads 37.5 from the start, before the media opened).
    ASSERT_TRUE(waitWithClock([&] {
        return player->player()->isPreparedToPlay() &&
               std::abs(player->player()->currentPlaybackTime() - 37.5) < 0.5;
    }));
    player->player()->pause();
    player->dismissViewController(false);
    auto closed = reports(1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["url"].text(), lesson);
    EXPECT_NEAR(closed[0]["position"].doubleValue(), 37.5, 0.5);
    EXPECT_NEAR(closed[0]["duration"].doubleValue(), 100, 0.5);

    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson +
        "', start_at: 61}, style: {height: 200}});"
        "root.add(e);");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    auto embedded = mview->playerView();
    ASSERT_TRUE(waitWithClock([&] { return embedded->player()->isPreparedToPlay(); }));
    EXPECT_TRUE(
        waitWithClock([&] { return std::abs(embedded->player()->currentPlaybackTime() - 61) < 0.5; }));
    embedded->stop();
}

// A file: address as a file manager writes one (each byte of a space or a Chinese name
// escaped) plays in both players, as the plain path does.
TEST_F(ModulesTest, AnEscapedFileAddressPlaysLikeItsPath) {
    testing_support::TempDir dir;
    const std::string folder = dir.file("my 课程 folder");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/第一 课.flac";
    std::filesystem::copy_file(testing_support::MediaFiles::shared().silence(20), path);
    const std::string address = "file://" + foundation::stringByAddingPercentEscapes(path);
    ASSERT_NE(address.find("%20"), std::string::npos);
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + address + "'});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->player(); }));
    auto player = presentedPlayer();
    EXPECT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); })) << "视频错误";
    player->player()->shutdown();
    player->dismissViewController(false);
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + address +
        "'}, style: {height: 200}});"
        "root.add(e);");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    EXPECT_TRUE(waitWithClock([&] { return mview->playerView()->player()->isPreparedToPlay(); }));
    mview->playerView()->stop();
}

// With a lesson identity, the place and the speed chosen in one player are where the
// other starts, also for the downloaded copy at another path; a new lesson starts at 0 at
// the speed chosen last (the cruise speed). Without one, the players keep their own keys
// and start at 1.0x.
TEST_F(ModulesTest, ALessonKeepsItsPlaceAndSpeedAcrossPlayersAndCopies) {
    const std::string online = testing_support::MediaFiles::shared().silence(100);
    const std::string copy = home.file("downloaded-copy.m4a");
    std::filesystem::copy_file(online, copy, std::filesystem::copy_options::overwrite_existing);

    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + online +
        "', lesson: 'course-1/lesson-1', start_at: 42},"
        " style: {height: 200}}); root.add(e);");
    auto embedded = firstMView()->playerView();
    ASSERT_TRUE(waitWithClock([&] { return embedded->player()->isPreparedToPlay(); }));
    ASSERT_TRUE(
        waitWithClock([&] { return std::abs(embedded->player()->currentPlaybackTime() - 42) < 0.5; }));
    EXPECT_FLOAT_EQ(embedded->player()->playbackRate(), 1.0f); // nothing chosen yet
    embedded->mediaControl()->stepPlaySpeed(+1);               // the learner's "]"
    embedded->mediaControl()->stepPlaySpeed(+1);
    embedded->player()->pause();
    embedded->stop();

    ASSERT_TRUE(
        run("qv.modules.PlayerModules.startPlayerEx({url: '" + copy + "', lesson: 'course-1/lesson-1'});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->player(); }));
    auto full = presentedPlayer();
    ASSERT_TRUE(waitWithClock([&] { return full->player()->isPreparedToPlay(); }));
    EXPECT_TRUE(waitWithClock([&] { return std::abs(full->player()->currentPlaybackTime() - 42) < 0.5; }))
        << full->player()->currentPlaybackTime();
    EXPECT_FLOAT_EQ(full->player()->playbackRate(), 1.5f);
    EXPECT_EQ(full->mediaControl()->changeSpeed()->currentTitle(), "1.5x");
    full->player()->pause();
    full->dismissViewController(false);

    const struct {
        const char* lesson; // none: the src carries no identity
        float rate;
    } next[] = {{"course-1/lesson-2", 1.5f}, {nullptr, 1.0f}};
    for (const auto& n : next) {
        SCOPED_TRACE(n.lesson ? n.lesson : "no identity");
        app(std::string("const e = qv.ui.create('RNPlayerView', {src: {url: '") + copy + "'" +
            (n.lesson ? std::string(", lesson: '") + n.lesson + "'" : std::string()) +
            "}, style: {height: 200}}); root.add(e);");
        auto player = lastMView()->playerView();
        ASSERT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); }));
        waitWithClock([] { return false; }, 0.3); // the speed is applied as the media opens
        EXPECT_FLOAT_EQ(player->player()->playbackRate(), n.rate);
        if (n.lesson) {
            EXPECT_LT(player->player()->currentPlaybackTime(), 2);
        }
        player->stop();
    }
}

// Chapters: the media's own (Matroska here), marked on the progress bar, told to the
// script as they change, PgUp/PgDn between them, `seek` to one; the script's replace them.
TEST_F(ModulesTest, ChaptersFromTheMediaOrTheScriptMarkedToldAndStepped) {
    const std::string meta = home.file("chapters.txt");
    std::ofstream(meta) << ";FFMETADATA1\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=20000\ntitle=开始 Start\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=20000\nEND=50000\ntitle=中间 Middle\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=50000\nEND=100000\ntitle=结尾 End\n";
    const std::string lesson = testing_support::MediaFiles::shared().make(
        "chaptered.mkv",
        "-f lavfi -t 100 -i anullsrc=r=8000:cl=mono -i '" + meta + "' -map 0 -map_chapters 1 -c:a flac");
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson +
        "'}, style: {height: 200},"
        " onChapter: (b) => qv.modules.Probe.report(b)}); root.add(e); globalThis.thePlayer = e;");
    auto player = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto first = ProbeLog::shared().values();
    EXPECT_EQ(first[0]["index"].intValue(), 0);
    ASSERT_EQ(first[0]["chapters"].array().size(), 3u);
    EXPECT_EQ(first[0]["chapters"].array()[1]["title"].text(), "中间 Middle");
    EXPECT_DOUBLE_EQ(first[0]["chapters"].array()[2]["start"].doubleValue(), 50);
    EXPECT_EQ(player->mediaControl()->progressSlider()->marks(), (std::vector<double>{0.2, 0.5}));

    auto engine = player->player();
    // The chapter the script was told last.
    auto toldIndex = [] {
        auto values = ProbeLog::shared().values();
        return values.empty() ? -9 : static_cast<int>(values.back()["index"].intValue());
    };
    const struct {
        const char* key;
        double at;
        int chapter;
        const char* said;
    } steps[] = {{"pagedown", 20, 1, "中间 Middle"},
                 {"pagedown", 50, 2, "结尾 End"},
                 {"pageup", 20, 1, "中间 Middle"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        EXPECT_TRUE(ui::deliverKey(ui::KeyPress{step.key}));
        EXPECT_TRUE(waitWithClock([&] { return std::abs(engine->currentPlaybackTime() - step.at) < 0.5; }));
        auto toast = ui::Toast::current(*player);
        EXPECT_EQ(toast ? ui::Toast::messageOf(*toast) : "", step.said);
        EXPECT_TRUE(waitWithClock([&] { return toldIndex() == step.chapter; }, 2)) << toldIndex();
    }
    ASSERT_TRUE(run("thePlayer.set({seek: {to: 5}});"));
    EXPECT_TRUE(waitWithClock([&] { return std::abs(engine->currentPlaybackTime() - 5) < 0.5; }));
    EXPECT_TRUE(waitWithClock([&] { return toldIndex() == 0; }, 2));
    player->stop();

    // The script's chapters, in its own order and without a title, in place of the media's.
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson +
        "', chapters: [{start: 30}, {start: 10, title: 'A'},"
        " {start: -1, title: 'no'}, {title: 'no start'}]}, style: {height: 200}}); root.add(e);");
    auto scripted = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([&] { return scripted->player()->isPreparedToPlay(); }));
    const auto chapters = scripted->chapters();
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0], (media::Chapter{10, "A"}));
    EXPECT_EQ(chapters[1], (media::Chapter{30, "第 1 章"}));
    scripted->stop();

    // The full-screen player tells its chapter as an event.
    ProbeLog::shared().clear();
    ASSERT_TRUE(
        run("qv.events.addListener('PlayerModules', 'PlayerChapter', (b) => qv.modules.Probe.report(b));"
            "qv.modules.PlayerModules.startPlayerEx({url: '" +
            lesson + "', start_at: 25});"));
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto told = ProbeLog::shared().values().front(); // told once the start was reached, not before
    EXPECT_EQ(told["url"].text(), lesson);
    EXPECT_EQ(told["index"].intValue(), 1);
    EXPECT_EQ(told["chapters"].array().size(), 3u);
}

TEST_F(ModulesTest, StartPlayerOpensTheDemoPlayerOnTheSampleLesson) {
    ASSERT_TRUE(std::filesystem::exists(PlayerModules::sampleLessonPath()))
        << PlayerModules::sampleLessonPath();
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayer();"));
    ASSERT_TRUE(waitWithClock([&] { return topMost() != root.get(); }));
    EXPECT_EQ(topMost()->title(), "示例课程");
}

} // namespace
