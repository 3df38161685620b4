// RNPlayerView (MView): what src passes becomes the embedded player's fields, a second
// src replaces the player, its events and captions reach the element's handlers.

#include "modules/ModulesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using foundation::Value;
using modules_test::ModulesTest;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

// The next lesson in the same place: a src with full_screen replaces a player that has the
// monitor's full screen by one that has it too, without letting it go in between.
TEST_F(ModulesTest, ASrcWithFullScreenTakesTheFullScreenOverWithoutAGap) {
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    // The observer below writes into this vector by reference, and the screen is shared with other
    // tests, so the observer is taken off again before the vector goes out of scope.
    std::vector<bool> changes;
    auto& screen = ui::Screen::mainScreen();
    screen.setFullScreenObserver([&](bool on) { changes.push_back(on); });
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson +
        "'}, style: {height: 200},"
        " onPlayBackEvent: (b) => qv.modules.Probe.report(b.event_type)}); root.add(e); globalThis.thePlayer "
        "= e;");
    auto first = lastMView()->playerView();
    first->mediaControl()->changdeFullScreenIconBtn(); // the overlay's button
    EXPECT_TRUE(first->isFullScreen());
    // This set passes src alone. The handler given at creation stays in place and hears the second
    // player as well as the first.
    ASSERT_TRUE(run("thePlayer.set({src: {url: '" + lesson + "', full_screen: 1}});"));
    auto second = lastMView()->playerView();
    ASSERT_NE(first, second);
    EXPECT_TRUE(second->isFullScreen());
    EXPECT_TRUE(screen.wantsFullScreen());
    // Letting go between the two players would have given true, false, true here, even though the
    // end state checked above would look the same.
    EXPECT_EQ(changes, std::vector<bool>{true}); // taken once, never let go in between
    // One report comes from the overlay's button on the first player, the other from the second
    // player taking the full screen as its src is applied.
    auto events = reports(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].intValue(), 10003);
    EXPECT_EQ(events[1].intValue(), 10003);
    // Stopping the player that holds the full screen also gives the monitor back, with no separate
    // call to leave it.
    second->stop();
    EXPECT_FALSE(screen.wantsFullScreen());
    screen.setFullScreenObserver(nullptr);
}

// One row of the table: a src literal as the script writes it, then what the player view must hold
// once it is applied. An empty waterString means a value that is present but empty, because an
// absent one is read as "none" in the check.
struct SrcCase {
    const char* src;
    const char* title;
    std::int64_t waterType;
    const char* waterString;
    bool isAudio;
    std::int64_t fontSize;
    ui::Color colour;
    bool canShot;
};

// Script values come in loose types, so src is converted field by field, and a value that can't be
// used falls back to the field's default instead of failing the whole src.
TEST_F(ModulesTest, SrcBecomesThePlayerViewsFields) {
    const ui::Color grey = ui::Color::lightGray();
    // The second row shows the conversions: the numbers 7 and 42 become text, '2' becomes 2, and
    // 'yes' and '1' count as true. A font size of 0 or -3 falls back to 14 and an empty colour to
    // light grey, while water_type 'abc' gives 0. For can_shot, '1' and true switch it on, but 2
    // does not.
    const SrcCase cases[] = {
        {"{url: 'x.mp4'}", "", 0, "", false, 14, grey, false},
        {"{url: 'x.mp4', title: 7, water_mark: 42, water_type: '2', isAudio: 'yes', water_font: 0, "
         "water_color: '',"
         " can_shot: '1'}",
         "7", 2, "42", true, 14, grey, true},
        {"{url: 'x.mp4', title: 'T', water_type: 2, isAudio: 1, water_font: '20', water_color: '#FF8000', "
         "can_shot: true}",
         "T", 2, "", true, 20, ui::Color{1, 128.0 / 255, 0, 1}, true},
        {"{url: 'x.mp4', water_type: 'abc', isAudio: 'no', water_font: -3, can_shot: 2}", "", 0, "", false,
         14, grey, false},
        {"{url: 'x.mp4', isAudio: false, can_shot: 0}", "", 0, "", false, 14, grey, false},
    };
    for (const SrcCase& c : cases) {
        ProbeLog::shared().clear();
        // The src literal is pasted into the script unquoted, so the row's own types (number,
        // string, boolean) reach the conversion as they are.
        app(std::string("const e = qv.ui.create('RNPlayerView', {src: ") + c.src +
            ", style: {height: 200}}); root.add(e);");
        auto* mview = firstMView();
        ASSERT_TRUE(mview);
        auto player = mview->playerView();
        ASSERT_TRUE(player) << c.src;
        EXPECT_EQ(player->playTitle(), c.title) << c.src;
        EXPECT_EQ(player->waterType(), c.waterType) << c.src;
        // Without the "none" fallback an absent water mark would pass for an empty one; the rows
        // without water_mark expect it present and empty.
        EXPECT_EQ(player->waterString().value_or("none"), c.waterString) << c.src;
        EXPECT_EQ(player->isAudio(), c.isAudio) << c.src;
        EXPECT_EQ(player->waterFontSize(), c.fontSize) << c.src;
        const ui::Color colour = player->waterFontColor().value_or(ui::Color::clear());
        EXPECT_NEAR(colour.red, c.colour.red, 1e-6) << c.src;
        EXPECT_NEAR(colour.green, c.colour.green, 1e-6) << c.src;
        EXPECT_EQ(player->canShot(), c.canShot) << c.src;
        // The player fills the element, which was laid out after src was applied.
        EXPECT_EQ(player->frame(), mview->bounds());
        EXPECT_EQ(mview->bounds().height(), 200);
        // The player is stopped while its view still exists; then the runtime goes, root is
        // emptied and a new runtime starts. The next row therefore can't meet the element or
        // player of this one.
        player->stop();
        runtime.reset();
        for (auto v : root->view()->subviews())
            v->removeFromSuperview();
        start();
    }
}

TEST_F(ModulesTest, StopBeforeSrcDoesNothingAndASecondSrcReplacesTheFirstPlayer) {
    const std::string video = testing_support::MediaFiles::shared().video(4);
    // The element is kept on globalThis because the later scripts run outside this one's scope and
    // still have to reach it.
    app("const e = qv.ui.create('RNPlayerView', {stop: 1, style: {height: 200}}); root.add(e);"
        "globalThis.player = e;");
    auto* mview = firstMView();
    ASSERT_TRUE(mview);
    // A stop with no src before it has nothing to act on and must not create a player as a side
    // effect.
    EXPECT_FALSE(mview->playerView());
    ASSERT_TRUE(run("player.set({src: {url: '" + video + "'}});"));
    auto first = mview->playerView();
    // Waiting until the first engine is prepared means that the replacement meets a working
    // engine, not one still being opened.
    ASSERT_TRUE(waitWithClock([&] { return first->player()->isPreparedToPlay(); }));
    ASSERT_TRUE(run("player.set({src: {url: '" + video + "', title: 'second'}});"));
    auto second = mview->playerView();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->player()->isShutDown()); // no hidden engine goes on playing
    EXPECT_EQ(first->superview(), nullptr);
    // A replaced player left in the view tree would lie under the new one and make this count 2.
    EXPECT_EQ(mview->subviews().size(), 1u);
    EXPECT_EQ(second->frame(), mview->bounds());
    ASSERT_TRUE(waitWithClock([&] { return second->player()->isPreparedToPlay(); }));
    ASSERT_TRUE(run("player.set({stop: 1});"));
    EXPECT_TRUE(second->player()->isShutDown());
    ASSERT_TRUE(run("player.set({stop: 2});")); // again: stop again, harmlessly
    EXPECT_TRUE(second->isStopped());
}

// Removal is judged when the script's turn ends, not when remove() is called. An element that is
// back on the screen by then keeps its player; otherwise the player is stopped and its position
// saved.
TEST_F(ModulesTest, ARemovedPlayerEndsAtTheEndOfTheTurnAndSavesItsPlace) {
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    const std::string key = QvPlayerView::progressKey(lesson);
    auto& settings = foundation::UserDefaults::standardUserDefaults();
    // The user defaults outlive a single test, so a place saved earlier for the same media is
    // overwritten with 0. The 42 expected below can then come from this run alone.
    settings.setInteger(0, key);
    app("globalThis.e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson +
        "'}, style: {height: 200}}); root.add(e); globalThis.root = root;");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    auto player = mview->playerView();
    ASSERT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); }));
    // Pausing comes before the seek: a playing engine would move on from 42.5, and the saved
    // second could be a later one.
    player->player()->pause();
    player->player()->setCurrentPlaybackTime(42.5);
    ASSERT_TRUE(waitFor([&] { return std::abs(player->player()->currentPlaybackTime() - 42.5) < 0.05; }));

    // Removed and put back in the same turn: it goes on.
    ASSERT_TRUE(run("e.remove(); root.add(e);"));
    // Both calls are in one run, hence one turn, and e is attached again when the turn ends. The
    // next remove has a turn to itself, so its tear-down is over when run returns.
    EXPECT_FALSE(player->isStopped());
    // Removed for good: its tear-down runs now, once, though the script still holds e.
    ASSERT_TRUE(run("e.remove();"));
    EXPECT_TRUE(player->isStopped());
    EXPECT_TRUE(player->player()->isShutDown());
    // The place is kept in whole seconds with the fraction dropped: 42.5 is stored as 42.
    EXPECT_EQ(settings.integerForKey(key), 42);
    // The wrapper is inert: using it says why.
    EXPECT_FALSE(run("root.add(e);"));
    // The failed run leaves its error in the fixture's list, and the last entry belongs to the
    // script just run.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().message.find("removed from the screen"), std::string::npos)
        << errors.back().message;
}

TEST_F(ModulesTest, PlayerEventsReachTheElementsHandler) {
    const std::string video = testing_support::MediaFiles::shared().video(1);
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + video +
        "'}, style: {height: 200}, onPlayBackEvent: (ev) => qv.modules.Probe.report(ev)}); root.add(e);");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    // Both calls pass false, yet the first is reported as 10003 and the second as 10004, so the
    // reported code does not simply follow the argument.
    mview->playerView()->onChangeScreen(false);
    mview->playerView()->onChangeScreen(false);
    // The third report needs no call: the video lasts about a second, and playing to its end sends
    // it while the clock is driven.
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 3; }));
    auto values = ProbeLog::shared().values(); // 10003, 10004, then 10001 at the end of the media
    ASSERT_EQ(values.size(), 3u);
    // Comparing the descriptions covers the whole dictionary, so an additional key or an
    // event_type sent as text would fail here too.
    EXPECT_EQ(
        values[0].description(),
        Value(foundation::Dictionary{{"event_msg", Value("")}, {"event_type", Value(10003)}}).description());
    EXPECT_EQ(values[1]["event_type"].integerValue(), 10004);
    EXPECT_EQ(values[2]["event_type"].integerValue(), 10001);
    EXPECT_EQ(values[2]["event_msg"].text(), "");
}

// A number is no address, although a numeric title is accepted as text. The player view is still
// made, but without an engine, and the user is told by an alert.
TEST_F(ModulesTest, SrcWithoutAnAddressPlaysNothingAndStoresNothing) {
    app("root.add(qv.ui.create('RNPlayerView', {src: {url: 5}, style: {height: 200}}));");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    EXPECT_FALSE(mview->playerView()->player());
    ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }));
    EXPECT_EQ(dynamic_cast<ui::AlertController*>(topMost())->message(), "视频错误");
    // A player saves its place when it is torn down, so the view and the runtime go first and the
    // defaults are looked at afterwards.
    for (auto v : root->view()->subviews())
        v->removeFromSuperview();
    runtime.reset();
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().objectForKey("").isNull());
}

// The embedded player gives the script its caption tracks and the chosen one's cues (the
// transcript's data), the cue showing as it changes, and takes the captions' style.
TEST_F(ModulesTest, CaptionsGoToTheScriptWithTheCueShowing) {
    const std::string captions = home.file("lesson.vtt");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the player opens it. The cues run 1 to 2, 3 to 4 and 5 to 5.5 seconds, with gaps
    // where nothing shows.
    std::ofstream(captions)
        << "WEBVTT\n\n00:01.000 --> 00:02.000\n一 One\n\n00:03.000 --> 00:04.000\n二\nTwo\n\n"
           "00:05.000 --> 00:05.500\n三\n";
    const std::string video = testing_support::MediaFiles::shared().video(6);
    // The handler drops calls without loaded, so the first report is the one that carries the
    // cues. The second track's file does not exist, yet the track must still be listed.
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + video + "', subtitles: [{url: '" + captions +
        "', language: 'zh', label: '中文'}, {url: '/nowhere.srt', language: 'en'}], subtitle: 'zh',"
        " subtitle_size: 'large', subtitle_background: false}, style: {height: 200},"
        " onCaptions: (b) => { if (b.loaded) qv.modules.Probe.report(b); },"
        " onCue: (b) => qv.modules.Probe.report(b)}); root.add(e); globalThis.thePlayer = e;");
    auto player = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    const auto told = ProbeLog::shared().values().front();
    // chosen is an index into tracks: subtitle 'zh' matches the language of the first one.
    EXPECT_EQ(told["chosen"].intValue(), 0);
    ASSERT_EQ(told["tracks"].array().size(), 2u);
    // This track was given no label, so its language stands in for it.
    EXPECT_EQ(told["tracks"].array()[1]["label"].text(), "en");
    ASSERT_EQ(told["cues"].array().size(), 3u);
    EXPECT_EQ(told["cues"].array()[1]["text"].text(), "二\nTwo");
    EXPECT_DOUBLE_EQ(told["cues"].array()[1]["start"].doubleValue(), 3);
    EXPECT_DOUBLE_EQ(told["cues"].array()[2]["end"].doubleValue(), 5.5);
    EXPECT_EQ(player->subtitleView()->size(), SubtitleView::Size::Large);
    EXPECT_FALSE(player->subtitleView()->hasBackground());

    // A tap on the transcript's second cue: an exact seek to its start, and the cue told.
    auto engine = player->player();
    ASSERT_TRUE(waitWithClock([&] { return engine->isPreparedToPlay(); }));
    // A playing engine would go on reporting cues after the log is cleared; once paused, what
    // arrives comes from the seeks.
    engine->pause();
    ProbeLog::shared().clear();
    ASSERT_TRUE(run("thePlayer.set({seek: {to: 3}});"));
    // The latest report counts, as a seek may be followed by more than one. -9 means nothing was
    // told yet and stays apart from -1, which the script gets when no cue is showing.
    auto toldCue = [] {
        auto values = ProbeLog::shared().values();
        return values.empty() ? -9 : static_cast<int>(values.back()["index"].intValue());
    };
    // Indexes count from 0 and a cue's start belongs to it: seeking to exactly 3 shows cue 1.
    EXPECT_TRUE(waitWithClock([&] { return toldCue() == 1; }, 3)) << toldCue();
    EXPECT_NEAR(engine->currentPlaybackTime(), 3, 0.05);
    // 4.5 lies after cue 1 ends at 4 and before cue 2 starts at 5.
    ASSERT_TRUE(run("thePlayer.set({seek: {to: 4.5}});"));
    EXPECT_TRUE(waitWithClock([&] { return toldCue() == -1; }, 3)) << toldCue(); // between cues
    player->stop();
}

// A long track reaches the script a page at a time: onCaptions with its count and the first
// page, then onCues with the rest, in order, each page in a pass of its own.
TEST_F(ModulesTest, ALongTracksCuesComeAPageAtATime) {
    const std::string captions = home.file("long.vtt");
    {
        // The inner block closes the stream, so the last cues are written out before the script
        // names the file.
        std::ofstream out(captions);
        out << "WEBVTT\n\n";
        // One cue a second, each half a second long, with the time fields left unpadded: i = 3725
        // gives 1:2:5.000 to 1:2:5.500.
        for (int i = 0; i < 4500; ++i)
            out << i / 60 / 60 << ":" << i / 60 % 60 << ":" << i % 60 << ".000 --> " << i / 60 / 60 << ":"
                << i / 60 % 60 << ":" << i % 60 << ".500\ncue " << i << "\n\n";
    }
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" +
        testing_support::MediaFiles::shared().video(6) + "', subtitles: [{url: '" + captions +
        "', language: 'zh'}], subtitle: 'zh'}, style: {height: 200},"
        " onCaptions: (b) => { if (b.loaded) qv.modules.Probe.report({kind: 'captions', count: b.count,"
        "   first: b.cues[0].text, length: b.cues.length}); },"
        " onCues: (b) => qv.modules.Probe.report({kind: 'cues', from: b.from, of: b.of, first: "
        "b.cues[0].text,"
        "   length: b.cues.length})}); root.add(e);");
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 3; }));
    const auto told = ProbeLog::shared().values();
    // 4500 cues in pages of 2000 make 2000, 2000 and 500, so exactly three reports.
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0]["kind"].text(), "captions");
    // count is the whole track's size, known with the first page, while the length checked next is
    // that page's own.
    EXPECT_EQ(told[0]["count"].intValue(), 4500);
    EXPECT_EQ(told[0]["length"].intValue(), 2000);
    EXPECT_EQ(told[1]["kind"].text(), "cues");
    EXPECT_EQ(told[1]["from"].intValue(), 2000);
    EXPECT_EQ(told[1]["first"].text(), "cue 2000");
    EXPECT_EQ(told[1]["of"].intValue(), 0);
    // from is the index of the page's first cue, so a script can append pages and check that none
    // is missing.
    EXPECT_EQ(told[2]["from"].intValue(), 4000);
    EXPECT_EQ(told[2]["length"].intValue(), 500);
    lastMView()->playerView()->stop();
}

} // namespace
