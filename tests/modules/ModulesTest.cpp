// The script-facing modules through the real runtime, players and download stack: what
// the script passes becomes the player's fields, the embedded player's events reach the
// element, downloads report their states, and the device identifier stays the same.

#include "download/HWDataBaseManager.h"
#include "download/HWDownloadManager.h"
#include "download/HWNetworkReachabilityManager.h"
#include "modules/DownloadManager.h"
#include "modules/MView.h"
#include "modules/PlayerModules.h"
#include "modules/QvDeviceID.h"
#include "modules/QvNavigation.h"
#include "modules/QvProgress.h"
#include "modules/RNPlayerViewManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/system/KeyStore.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Device.h"
#include "platform/ui/ApplicationDelegate.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/QvPlayerView.h"
#include "player/SubtitleView.h"
#include "support/MediaFiles.h"
#include "support/TempDir.h"
#include "player/QvSlider.h"
#include "platform/ui/Toast.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Screen.h"
#include "support/TestHttpServer.h"
#include "../platform/script/ScriptTestSupport.h"

#include "platform/foundation/URLEscaping.h"

#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

using foundation::Value;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

// Gives ui::Application a delegate whose window is the one the test itself uses, so a screen that
// production code presents through the application turns up in the same window that topMost()
// searches.
class TestDelegate : public ui::ApplicationDelegate {
public:
    std::shared_ptr<ui::Window> theWindow;
    std::shared_ptr<ui::Window> window() const override { return theWindow; }
};

// The fixture runs the real modules against a script runtime. A test passes script text to run()
// or app(), waits until an effect shows in the native objects or in ProbeLog, then checks it. Most
// effects arrive later than the call that causes them, so the checks follow a wait rather than the
// call.
class ModulesTest : public testing_support::ScriptTest {
protected:
    // The test framework builds a new fixture object for each test, so each test has a directory
    // of its own for captions, copies and downloads.
    testing_support::TempDir home;
    void SetUp() override {
        // The home moves first, before the settings are written and before start() brings the
        // modules up, so both of these steps already see the temporary directory.
        foundation::Paths::setHome(home.path());
        // The last argument makes setenv replace a value that is already there, so the environment
        // of the machine running the tests has no say.
        setenv("QV_NETWORK_STATUS", "2", 1);
        // The first-run download settings, as the application's launch writes them.
        auto& defaults = foundation::UserDefaults::standardUserDefaults();
        defaults.setInteger(2, HWDownloadMaxConcurrentCountKey);
        defaults.setBool(true, HWDownloadAllowsCellularAccessKey);
        // The base class fills window here. The delegate below copies that pointer as it is at
        // that moment, so this call has to come before it.
        ScriptTest::SetUp();
        auto delegate = std::make_shared<TestDelegate>();
        delegate->theWindow = window;
        ui::Application::shared().setDelegate(delegate);
        // The application's modules, set up as its delegate lists them.
        modules.add<PlayerModules>("PlayerModules")
            .add<DownloadManager>("DownloadManager", script::SetUp::MainQueue)
            .add<QvDeviceID>("QvDeviceID", script::SetUp::MainQueue)
            .add<QvNavigation>("QvNavigation", script::SetUp::MainQueue)
            .add<QvProgress>("QvProgress")
            .addViewManager<RNPlayerViewManager>("RNPlayerViewManager");
        // start() comes after the registrations so the script can reach the modules by name. The
        // registrations outlive a runtime: SrcBecomesThePlayerViewsFields resets the runtime and
        // calls start() again without adding the modules anew.
        start();
    }
    // The result is a borrowed pointer, meant for comparing or casting at once. With nothing
    // presented it equals root.get(), which is how the tests tell that a player or an alert has
    // really closed.
    ui::ViewController* topMost() { return window->topMostController(); }
    // Asks the module for the controller it holds and gives null when there is none or it is of
    // another class. A controller can be held while it is not on the screen yet or is already
    // closing, so tests that care also check presentingViewController().
    std::shared_ptr<QvPlayerController> presentedPlayer() {
        return std::dynamic_pointer_cast<QvPlayerController>(
            std::static_pointer_cast<PlayerModules>(runtime->moduleNamed("PlayerModules"))->playerController());
    }
    // Runs script in the application's start function, so the root element exists.
    void app(const std::string& body) {
        // The body runs inside an arrow function, so a `const e` is local and app() can be called
        // several times in one test. What a later run() needs has to go to globalThis, as
        // thePlayer does. A failed ASSERT here leaves only this helper, not the test that called
        // it, which is why callers check the element again before using it.
        ASSERT_TRUE(run("qv.registerApp('t', (root) => {" + body + "});"));
        ASSERT_TRUE(runtime->runApplication("t", root->view(), {}, nullptr));
    }
    // Looks at the direct children of the root view only and goes through them all, so the element
    // added last wins. Tests that call app() more than once use this one. Gives null when there is
    // no such element.
    MView* lastMView() {
        MView* last = nullptr;
        for (auto& v : root->view()->subviews())
            if (auto* m = dynamic_cast<MView*>(v.get()))
                last = m;
        return last;
    }
    // Stops at the first match among the direct children, which is enough where a test has a
    // single element. The pointer is borrowed and is good only while the element stays in the view
    // tree.
    MView* firstMView() {
        for (auto& v : root->view()->subviews())
            if (auto* m = dynamic_cast<MView*>(v.get()))
                return m;
        return nullptr;
    }
};

struct PlayerCase {
    const char* options; // script object
    const char* playUrl;
    int waterType;
    // Compared with the player's own optional. A missing water_mark is expected as the text
    // "(null)", not as an optional without a value.
    std::optional<std::string> waterString;
    const char* title;
};

TEST_F(ModulesTest, StartPlayerExConvertsItsOptionsAndPresentsAboveTheTopMostScreen) {
    // A number given as text is read from its leading digits: '2x' gives 2, 'x2' gives 0. The
    // address is escaped once more whatever it holds, so a space becomes %20, the % of an existing
    // %20 becomes %25 (hence %2520), and é becomes its two UTF-8 bytes %C3%A9, while ?, = and &
    // stay as they are. The number 42 as water mark becomes the text "42".
    const PlayerCase cases[] = {
        {"{url: 'media/my lesson.mp4', name: '第一课', water_mark: 'Zhang', water_type: 1}", "media/my%20lesson.mp4", 1,
         "Zhang", "第一课"},
        {"{url: 'my%20lesson.mp4', water_type: '2x', water_mark: 42}", "my%2520lesson.mp4", 2, "42", ""},
        {"{url: 'a.mp4?t=1&x=é', water_type: 'x2'}", "a.mp4?t=1&x=%C3%A9", 0, "(null)", ""},
        {"{url: 'b.mp4', water_type: '1'}", "b.mp4", 1, "(null)", ""},
    };
    // With cover already over root, a player presented from root would be wrong. The check on
    // presentingViewController() below tells the two apart.
    auto cover = ui::ViewController::create(); // a screen already presented
    root->presentViewController(cover, false);
    for (const PlayerCase& c : cases) {
        ASSERT_TRUE(run(std::string("qv.modules.PlayerModules.startPlayerEx(") + c.options + ");"));
        // The second condition keeps the wait from ending on a controller that the module holds
        // but that is not on the screen yet.
        ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->presentingViewController(); }))
            << c.options;
        auto player = presentedPlayer();
        EXPECT_EQ(player->playUrl(), c.playUrl) << c.options;
        EXPECT_EQ(player->waterType(), c.waterType) << c.options;
        EXPECT_EQ(player->waterString(), c.waterString) << c.options;
        EXPECT_EQ(player->title(), c.title) << c.options;
        EXPECT_EQ(player->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
        EXPECT_EQ(player->presentingViewController(), cover.get()) << c.options;
        // Called on cover, this closes the player that cover presents and not cover itself, so the
        // next row again finds cover as the topmost screen.
        cover->dismissViewController(false);
        settle();
    }
}

// Without an address the player screen still opens, but it makes no engine and puts an alert over
// itself. Confirming the alert has to close both, so root is the topmost screen again.
TEST_F(ModulesTest, StartPlayerExWithoutAnAddressOpensAPlayerThatSaysSoAndCloses) {
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({name: 'nothing'});"));
    ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }));
    auto* alert = dynamic_cast<ui::AlertController*>(topMost());
    EXPECT_EQ(alert->message(), "视频错误");
    EXPECT_FALSE(presentedPlayer()->player());
    // Sends the touch event a real tap would cause, so the alert's own action runs and closes the
    // player along with it.
    alert->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
    advance(1);
    EXPECT_EQ(topMost(), root.get());
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().objectForKey("").isNull());
    // "(null)" is what a missing text turns into, as the water mark cases above show. A key made
    // from a missing address would leave an entry under that name.
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().objectForKey("(null)").isNull());
}

TEST_F(ModulesTest, PlayersWithoutAnAddressOpenAndCloseAgainAndAgain) {
    // Each new player replaces the last one, which must end on the main thread.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({});"));
        ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; })) << round;
        dynamic_cast<ui::AlertController*>(topMost())->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
        // Lets the alert and the player under it finish closing. Without this the next round's
        // wait would end at once on the old alert.
        advance(1);
        ASSERT_EQ(topMost(), root.get()) << round;
    }
}

// The second start comes while the first player is still sliding away. If the new player were
// presented from the first one, it would go down together with it, so it has to hang on root.
TEST_F(ModulesTest, AStartDuringThePlayersCloseOpensOverTheScreenUnderIt) {
    const std::string video = testing_support::MediaFiles::shared().video(2);
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + video + "'});"));
    ASSERT_TRUE(waitWithClock([&] { return topMost() != root.get(); }));
    auto first = presentedPlayer();
    first->dismissViewController(true); // the back button's 0.3 s close
    // No time passes between the dismissal above and this call, so the 0.3 s close is still
    // running when the module handles the new start.
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + video + "', name: 'second'});"));
    // The module goes on holding the closing player for a while, so the test waits for a different
    // object rather than for any player.
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() != first; }));
    // One second covers both the rest of the first close and the opening of the second player, so
    // the checks below see the settled state.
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
    // The listener is added in the same script as the start and before it, so the closing event
    // cannot be missed.
    ASSERT_TRUE(run("qv.events.addListener('PlayerModules', 'PlayerClosed', (b) => qv.modules.Probe.report(b));"
                    "qv.modules.PlayerModules.startPlayerEx({url: '" + lesson + "', start_at: 37.5, report_close: 1});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->player(); }));
    auto player = presentedPlayer();
    // The start position is reached some time after the engine exists. Closing before that would
    // report a place other than 37.5.
    ASSERT_TRUE(waitWithClock([&] { return std::abs(player->player()->currentPlaybackTime() - 37.5) < 0.5; }));
    // Paused first, so the position cannot run on between the check and the close, and the event
    // can be compared with 37.5 to within half a second.
    player->player()->pause();
    player->dismissViewController(false);
    auto closed = reports(1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["url"].text(), lesson);
    EXPECT_NEAR(closed[0]["position"].doubleValue(), 37.5, 0.5);
    EXPECT_NEAR(closed[0]["duration"].doubleValue(), 100, 0.5);

    // The same lesson was just closed at 37.5. Starting at 61 shows that start_at decides here,
    // because a place kept from the first player could not pass the check below.
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson + "', start_at: 61}, style: {height: 200}});"
        "root.add(e);");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    auto embedded = mview->playerView();
    ASSERT_TRUE(waitWithClock([&] { return embedded->player()->isPreparedToPlay(); }));
    EXPECT_TRUE(waitWithClock([&] { return std::abs(embedded->player()->currentPlaybackTime() - 61) < 0.5; }));
    embedded->stop();
}

// A file: address as a file manager writes one (each byte of a space or a Chinese name
// escaped) plays in both players, as the plain path does.
TEST_F(ModulesTest, AnEscapedFileAddressPlaysLikeItsPath) {
    testing_support::TempDir dir;
    // The folder and the file name both hold a space and Chinese characters, so each part of the
    // path needs escaping.
    const std::string folder = dir.file("my 课程 folder");
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/第一 课.flac";
    std::filesystem::copy_file(testing_support::MediaFiles::shared().silence(20), path);
    // Here the escapes have to be undone to find the file: a player that took %20 as part of the
    // name would look for a file that does not exist and never become prepared.
    const std::string address = "file://" + foundation::stringByAddingPercentEscapes(path);
    // Makes sure the address really carries escapes. With a plain path in it the rest of the test
    // would prove nothing.
    ASSERT_NE(address.find("%20"), std::string::npos);
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + address + "'});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->player(); }));
    auto player = presentedPlayer();
    EXPECT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); })) << "视频错误";
    // The engine is ended before the screen closes, so the full-screen player is not still playing
    // when the embedded one opens the same address.
    player->player()->shutdown();
    player->dismissViewController(false);
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + address + "'}, style: {height: 200}});"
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
    // The same media under a second path. A place or speed kept by address could not carry over to
    // it, so only the shared lesson identity can link the two.
    const std::string copy = home.file("downloaded-copy.m4a");
    std::filesystem::copy_file(online, copy, std::filesystem::copy_options::overwrite_existing);

    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + online + "', lesson: 'course-1/lesson-1', start_at: 42},"
        " style: {height: 200}}); root.add(e);");
    auto embedded = firstMView()->playerView();
    ASSERT_TRUE(waitWithClock([&] { return embedded->player()->isPreparedToPlay(); }));
    // The place has to be reached before the player is stopped below, since 42 is what the
    // full-screen player is expected to find.
    ASSERT_TRUE(waitWithClock([&] { return std::abs(embedded->player()->currentPlaybackTime() - 42) < 0.5; }));
    EXPECT_FLOAT_EQ(embedded->player()->playbackRate(), 1.0f); // nothing chosen yet
    // Two steps up take the speed from 1.0 to 1.5, which the full-screen player has to show both
    // in its engine and on its speed button.
    embedded->mediaControl()->stepPlaySpeed(+1);                 // the learner's "]"
    embedded->mediaControl()->stepPlaySpeed(+1);
    // Pausing before stop() holds the position at about 42 for the player that comes next.
    embedded->player()->pause();
    embedded->stop();

    // No start_at is given here, so a start at 42 can come only from what was kept for the lesson.
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayerEx({url: '" + copy + "', lesson: 'course-1/lesson-1'});"));
    ASSERT_TRUE(waitWithClock([&] { return presentedPlayer() && presentedPlayer()->player(); }));
    auto full = presentedPlayer();
    ASSERT_TRUE(waitWithClock([&] { return full->player()->isPreparedToPlay(); }));
    EXPECT_TRUE(waitWithClock([&] { return std::abs(full->player()->currentPlaybackTime() - 42) < 0.5; }))
        << full->player()->currentPlaybackTime();
    EXPECT_FLOAT_EQ(full->player()->playbackRate(), 1.5f);
    EXPECT_EQ(full->mediaControl()->changeSpeed()->currentTitle(), "1.5x");
    full->player()->pause();
    full->dismissViewController(false);

    // Both rows play the same copy. The unplayed lesson-2 takes over the last chosen speed, 1.5,
    // but not the place of lesson-1. The src without an identity ignores that choice and plays at
    // 1.0.
    const struct {
        const char* lesson; // none: the src carries no identity
        float rate;
    } next[] = {{"course-1/lesson-2", 1.5f}, {nullptr, 1.0f}};
    for (const auto& n : next) {
        SCOPED_TRACE(n.lesson ? n.lesson : "no identity");
        app(std::string("const e = qv.ui.create('RNPlayerView', {src: {url: '") + copy + "'" +
            (n.lesson ? std::string(", lesson: '") + n.lesson + "'" : std::string()) + "}, style: {height: 200}}); root.add(e);");
        // Every round adds another element to the same root, so the newest one is the one to look
        // at.
        auto player = lastMView()->playerView();
        ASSERT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); }));
        // The condition is never true, so this simply lets 0.3 seconds pass, and the result is not
        // checked.
        waitWithClock([] { return false; }, 0.3); // the speed is applied as the media opens
        EXPECT_FLOAT_EQ(player->player()->playbackRate(), n.rate);
        // The limit of 2 leaves room for what plays during the waits above. It is still far from
        // 42, where the start would be if the place of lesson-1 had been used.
        if (n.lesson) {
            EXPECT_LT(player->player()->currentPlaybackTime(), 2);
        }
        player->stop();
    }
}

// The next lesson in the same place: a src with full_screen replaces a player that has the
// monitor's full screen by one that has it too, without letting it go in between.
TEST_F(ModulesTest, ASrcWithFullScreenTakesTheFullScreenOverWithoutAGap) {
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    std::vector<bool> changes;
    auto& screen = ui::Screen::mainScreen();
    // The observer captures the local list by reference and the screen outlives the test, so the
    // observer is taken off again at the end.
    screen.setFullScreenObserver([&](bool on) { changes.push_back(on); });
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson + "'}, style: {height: 200},"
        " onPlayBackEvent: (b) => qv.modules.Probe.report(b.event_type)}); root.add(e); globalThis.thePlayer = e;");
    auto first = lastMView()->playerView();
    first->mediaControl()->changdeFullScreenIconBtn(); // the overlay's button
    EXPECT_TRUE(first->isFullScreen());
    // Setting src on the same element swaps its player for a new one. With full_screen in it the
    // new player has to be in full screen at once, so the checks follow without a wait.
    ASSERT_TRUE(run("thePlayer.set({src: {url: '" + lesson + "', full_screen: 1}});"));
    auto second = lastMView()->playerView();
    ASSERT_NE(first, second);
    EXPECT_TRUE(second->isFullScreen());
    EXPECT_TRUE(screen.wantsFullScreen());
    EXPECT_EQ(changes, std::vector<bool>{true}); // taken once, never let go in between
    auto events = reports(2);
    ASSERT_EQ(events.size(), 2u);
    // Both events are 10003, one for each player entering full screen. If the first player had
    // left it in between, a 10004 would be expected among them, as in
    // PlayerEventsReachTheElementsHandler.
    EXPECT_EQ(events[0].intValue(), 10003);
    EXPECT_EQ(events[1].intValue(), 10003);
    second->stop();
    // The second player still holds the full screen at this point. Stopping it has to let go, or
    // the window would stay in full screen with nothing playing.
    EXPECT_FALSE(screen.wantsFullScreen());
    screen.setFullScreenObserver(nullptr);
}

// What a lesson with an identity played reaches the script as it is written, and on asking.
TEST_F(ModulesTest, WhatWasWatchedIsToldAndRead) {
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    app("qv.events.addListener('QvProgress', 'Progress', (b) => qv.modules.Probe.report(b.lessons));"
        "const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson + "', lesson: 'L-watch'},"
        " style: {height: 200}}); root.add(e);");
    auto player = lastMView()->playerView();
    auto engine = player->player();
    // Playing beyond 2.5 seconds leaves a margin over the 1.5 that is asked for below, since the
    // time counted as watched may trail the position a little.
    ASSERT_TRUE(waitWithClock([&] { return engine->isPlaying() && engine->currentPlaybackTime() > 2.5; }));
    engine->pause(); // what played is written at the next look
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto told = ProbeLog::shared().values();
    ASSERT_EQ(told.size(), 1u);
    const auto& watched = told[0]["L-watch"];
    EXPECT_GT(watched["watched"].doubleValue(), 1.5);
    // The lesson played from its beginning and is paused now, so the time watched cannot be more
    // than the position. The 0.01 allows for rounding.
    EXPECT_LT(watched["watched"].doubleValue(), engine->currentPlaybackTime() + 0.01);
    EXPECT_NEAR(watched["duration"].doubleValue(), 100, 0.5);
    EXPECT_FALSE(watched["complete"].boolValue());
    // Nothing was skipped while it played, so what was watched is one unbroken stretch.
    EXPECT_EQ(watched["stretches"].array().size(), 1u);
    player->stop();

    // The answer to read() comes through the same Progress listener as the events before it. The
    // log is emptied first so that reports(1) cannot return the old one.
    ProbeLog::shared().clear();
    ASSERT_TRUE(run("qv.modules.QvProgress.read({lessons: ['L-watch', 'never played']});"));
    auto read = reports(1);
    ASSERT_EQ(read.size(), 1u);
    // Being asked must not change anything: the answer has to be the same figure that was told,
    // and a lesson that was never played is answered with zero and no stretches rather than left
    // out.
    EXPECT_DOUBLE_EQ(read[0]["L-watch"]["watched"].doubleValue(), watched["watched"].doubleValue());
    EXPECT_DOUBLE_EQ(read[0]["never played"]["watched"].doubleValue(), 0);
    EXPECT_EQ(read[0]["never played"]["stretches"].array().size(), 0u);
}

// A back key goes to the script only when nothing before it wants it: the embedded
// player's full screen, a presented player, and a script that does not listen all come
// first, and then nothing changes from before.
TEST_F(ModulesTest, BackKeysNoOneTookGoToTheScriptThatListens) {
    EXPECT_FALSE(ui::deliverKey(ui::KeyPress::parse("escape"))); // no listener: untaken, as before
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    app("qv.events.addListener('QvNavigation', 'Back', () => qv.modules.Probe.report('back'));"
        "const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson + "'}, style: {height: 200}}); root.add(e);");
    auto player = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); }));
    // The modifiers are part of the match: alt+left goes back but ctrl+left does not, and
    // shift+escape is not the same as escape.
    const struct {
        const char* key;
        bool back;
    } keys[] = {{"escape", true}, {"backspace", true}, {"alt+left", true},
                {"ctrl+left", false}, {"shift+escape", false}, {"enter", false}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        ProbeLog::shared().clear();
        // Whether a key was taken is known as soon as deliverKey returns. The script's handler
        // reports separately, so a taken key is followed by reports(1), and for one that was not
        // taken the log has to be empty.
        EXPECT_EQ(ui::deliverKey(ui::KeyPress::parse(k.key)), k.back);
        if (k.back)
            EXPECT_EQ(reports(1).size(), 1u);
        else
            EXPECT_TRUE(ProbeLog::shared().values().empty());
    }

    // The embedded player's full screen is left first, then the page goes back.
    ProbeLog::shared().clear();
    player->mediaControl()->changdeFullScreenIconBtn();
    ASSERT_TRUE(player->isFullScreen());
    // The first escape is used up by leaving full screen, so the script must hear nothing. Only
    // the second one, with full screen gone, reaches its listener.
    EXPECT_TRUE(ui::deliverKey(ui::KeyPress::parse("escape")));
    EXPECT_FALSE(player->isFullScreen());
    EXPECT_TRUE(ProbeLog::shared().values().empty());
    EXPECT_TRUE(ui::deliverKey(ui::KeyPress::parse("escape")));
    EXPECT_EQ(reports(1).size(), 1u);
    player->stop();

    // A presented player is closed, and the script hears nothing.
    ProbeLog::shared().clear();
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayer();"));
    ASSERT_TRUE(waitWithClock([&] { return topMost() != root.get(); }));
    // The key counts as taken at once, but the player needs time to close, so the return to root
    // is waited for.
    EXPECT_TRUE(ui::deliverKey(ui::KeyPress::parse("escape")));
    EXPECT_TRUE(waitWithClock([&] { return topMost() == root.get(); }));
    EXPECT_TRUE(ProbeLog::shared().values().empty());
}

// Chapters: the media's own (Matroska here), marked on the progress bar, told to the
// script as they change, PgUp/PgDn between them, `seek` to one; the script's replace them.
TEST_F(ModulesTest, ChaptersFromTheMediaOrTheScriptMarkedToldAndStepped) {
    const std::string meta = home.file("chapters.txt");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is read below. With a time base of 1/1000 the numbers are milliseconds: START=20000 is
    // second 20.
    std::ofstream(meta) << ";FFMETADATA1\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=20000\ntitle=开始 Start\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=20000\nEND=50000\ntitle=中间 Middle\n"
                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=50000\nEND=100000\ntitle=结尾 End\n";
    // Input 0 is 100 seconds of silence and input 1 is the text file. -map 0 takes the sound from
    // the first, and -map_chapters 1 takes the chapters from the second.
    const std::string lesson = testing_support::MediaFiles::shared().make(
        "chaptered.mkv", "-f lavfi -t 100 -i anullsrc=r=8000:cl=mono -i '" + meta + "' -map 0 -map_chapters 1 -c:a flac");
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson + "'}, style: {height: 200},"
        " onChapter: (b) => qv.modules.Probe.report(b)}); root.add(e); globalThis.thePlayer = e;");
    auto player = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto first = ProbeLog::shared().values();
    EXPECT_EQ(first[0]["index"].intValue(), 0);
    ASSERT_EQ(first[0]["chapters"].array().size(), 3u);
    EXPECT_EQ(first[0]["chapters"].array()[1]["title"].text(), "中间 Middle");
    EXPECT_DOUBLE_EQ(first[0]["chapters"].array()[2]["start"].doubleValue(), 50);
    // Marks are fractions of the length: 20 / 100 = 0.2 and 50 / 100 = 0.5. The first chapter
    // starts at 0 and has no mark.
    EXPECT_EQ(player->mediaControl()->progressSlider()->marks(), (std::vector<double>{0.2, 0.5}));

    auto engine = player->player();
    // The chapter the script was told last.
    auto toldIndex = [] {
        auto values = ProbeLog::shared().values();
        return values.empty() ? -9 : static_cast<int>(values.back()["index"].intValue());
    };
    // The rows depend on each other, as each key starts from where the one before left the player:
    // 0 to 20, 20 to 50, then back to 20. Pressing pageup just after arriving at 50 goes to the
    // chapter before, not to the start of the current one.
    const struct {
        const char* key;
        double at;
        int chapter;
        const char* said;
    } steps[] = {{"pagedown", 20, 1, "中间 Middle"}, {"pagedown", 50, 2, "结尾 End"}, {"pageup", 20, 1, "中间 Middle"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        EXPECT_TRUE(ui::deliverKey(ui::KeyPress{step.key}));
        EXPECT_TRUE(waitWithClock([&] { return std::abs(engine->currentPlaybackTime() - step.at) < 0.5; }));
        // The title shows on the player as a toast. When there is none, the comparison fails with
        // an empty text instead of using a null pointer.
        auto toast = ui::Toast::current(*player);
        EXPECT_EQ(toast ? ui::Toast::messageOf(*toast) : "", step.said);
        // The script is told only as playback moves into the chapter, a little after the seek, so
        // up to 2 seconds are allowed.
        EXPECT_TRUE(waitWithClock([&] { return toldIndex() == step.chapter; }, 2)) << toldIndex();
    }
    // Second 5 lies in the first chapter, 0 to 20, so a seek that does not land on a chapter's
    // start still has to report index 0.
    ASSERT_TRUE(run("thePlayer.set({seek: {to: 5}});"));
    EXPECT_TRUE(waitWithClock([&] { return std::abs(engine->currentPlaybackTime() - 5) < 0.5; }));
    EXPECT_TRUE(waitWithClock([&] { return toldIndex() == 0; }, 2));
    player->stop();

    // The script's chapters, in its own order and without a title, in place of the media's.
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson + "', chapters: [{start: 30}, {start: 10, title: 'A'},"
        " {start: -1, title: 'no'}, {title: 'no start'}]}, style: {height: 200}}); root.add(e);");
    auto scripted = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([&] { return scripted->player()->isPreparedToPlay(); }));
    const auto chapters = scripted->chapters();
    // Of the four entries, the one with a start of -1 and the one without a start are dropped, and
    // the other two are sorted by start: 10, then 30.
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_EQ(chapters[0], (media::Chapter{10, "A"}));
    // The entry without a title gets one made for it, with the number 1 although it stands second
    // after sorting.
    EXPECT_EQ(chapters[1], (media::Chapter{30, "第 1 章 Chapter 1"}));
    scripted->stop();

    // The full-screen player tells its chapter as an event.
    ProbeLog::shared().clear();
    // Second 25 lies between 20 and 50, so the first event has to name index 1. An event sent
    // before the start position was reached would name index 0.
    ASSERT_TRUE(run("qv.events.addListener('PlayerModules', 'PlayerChapter', (b) => qv.modules.Probe.report(b));"
                    "qv.modules.PlayerModules.startPlayerEx({url: '" + lesson + "', start_at: 25});"));
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto told = ProbeLog::shared().values().front(); // told once the start was reached, not before
    EXPECT_EQ(told["url"].text(), lesson);
    EXPECT_EQ(told["index"].intValue(), 1);
    EXPECT_EQ(told["chapters"].array().size(), 3u);
}

TEST_F(ModulesTest, StartPlayerOpensTheDemoPlayerOnTheSampleLesson) {
    // The lesson file has to be there before the player is asked to open it. When it is missing,
    // its path is printed as the reason.
    ASSERT_TRUE(std::filesystem::exists(PlayerModules::sampleLessonPath())) << PlayerModules::sampleLessonPath();
    ASSERT_TRUE(run("qv.modules.PlayerModules.startPlayer();"));
    ASSERT_TRUE(waitWithClock([&] { return topMost() != root.get(); }));
    EXPECT_EQ(topMost()->title(), "示例课程 Sample lesson");
}

// One src object as the script writes it, with the values the player view has to hold after
// reading it. Where src leaves a field out or gives something unusable, the row holds the default.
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

TEST_F(ModulesTest, SrcBecomesThePlayerViewsFields) {
    const ui::Color grey = ui::Color::lightGray();
    // Numbers and text are both accepted: a title of 7 becomes "7" and a font of '20' becomes 20.
    // A font of 0 or -3 falls back to 14, an empty or missing colour to light grey, and a
    // water_type of 'abc' to 0. For can_shot, 1 as text and true count as yes, but 2 does not. The
    // green of #FF8000 is 0x80, so 128 / 255.
    const SrcCase cases[] = {
        {"{url: 'x.mp4'}", "", 0, "", false, 14, grey, false},
        {"{url: 'x.mp4', title: 7, water_mark: 42, water_type: '2', isAudio: 'yes', water_font: 0, water_color: '',"
         " can_shot: '1'}",
         "7", 2, "42", true, 14, grey, true},
        {"{url: 'x.mp4', title: 'T', water_type: 2, isAudio: 1, water_font: '20', water_color: '#FF8000', can_shot: true}",
         "T", 2, "", true, 20, ui::Color{1, 128.0 / 255, 0, 1}, true},
        {"{url: 'x.mp4', water_type: 'abc', isAudio: 'no', water_font: -3, can_shot: 2}", "", 0, "", false, 14, grey,
         false},
        {"{url: 'x.mp4', isAudio: false, can_shot: 0}", "", 0, "", false, 14, grey, false},
    };
    for (const SrcCase& c : cases) {
        ProbeLog::shared().clear();
        app(std::string("const e = qv.ui.create('RNPlayerView', {src: ") + c.src +
            ", style: {height: 200}}); root.add(e);");
        auto* mview = firstMView();
        ASSERT_TRUE(mview);
        auto player = mview->playerView();
        ASSERT_TRUE(player) << c.src;
        EXPECT_EQ(player->playTitle(), c.title) << c.src;
        EXPECT_EQ(player->waterType(), c.waterType) << c.src;
        // The fallback "none" keeps a water mark that is not set at all apart from one that is set
        // but empty.
        EXPECT_EQ(player->waterString().value_or("none"), c.waterString) << c.src;
        EXPECT_EQ(player->isAudio(), c.isAudio) << c.src;
        EXPECT_EQ(player->waterFontSize(), c.fontSize) << c.src;
        // A player without a colour would give clear here, which does not match the grey expected
        // as the default.
        const ui::Color colour = player->waterFontColor().value_or(ui::Color::clear());
        // The parts are fractions of 255, so they are compared with a small tolerance instead of
        // exactly.
        EXPECT_NEAR(colour.red, c.colour.red, 1e-6) << c.src;
        EXPECT_NEAR(colour.green, c.colour.green, 1e-6) << c.src;
        EXPECT_EQ(player->canShot(), c.canShot) << c.src;
        // The player fills the element, which was laid out after src was applied.
        EXPECT_EQ(player->frame(), mview->bounds());
        EXPECT_EQ(mview->bounds().height(), 200);
        player->stop();
        // The next row needs a fresh start. The old runtime goes, then its elements, or
        // firstMView() would find the element of this row again, and start() brings up a new
        // runtime with the same modules.
        runtime.reset();
        for (auto v : root->view()->subviews())
            v->removeFromSuperview();
        start();
    }
}

TEST_F(ModulesTest, StopBeforeSrcDoesNothingAndASecondSrcReplacesTheFirstPlayer) {
    const std::string video = testing_support::MediaFiles::shared().video(4);
    // stop arrives here without any src, so there is no player to act on and none may be created
    // for it.
    app("const e = qv.ui.create('RNPlayerView', {stop: 1, style: {height: 200}}); root.add(e);"
        "globalThis.player = e;");
    auto* mview = firstMView();
    ASSERT_TRUE(mview);
    EXPECT_FALSE(mview->playerView());
    ASSERT_TRUE(run("player.set({src: {url: '" + video + "'}});"));
    // Held by a shared pointer, so the replaced player can still be examined after the element has
    // let go of it.
    auto first = mview->playerView();
    ASSERT_TRUE(waitWithClock([&] { return first->player()->isPreparedToPlay(); }));
    ASSERT_TRUE(run("player.set({src: {url: '" + video + "', title: 'second'}});"));
    auto second = mview->playerView();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->player()->isShutDown()); // no hidden engine goes on playing
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(mview->subviews().size(), 1u);
    EXPECT_EQ(second->frame(), mview->bounds());
    ASSERT_TRUE(waitWithClock([&] { return second->player()->isPreparedToPlay(); }));
    // stop was already 1 when the element was created. Setting the same value again still has to
    // stop the player that has come since.
    ASSERT_TRUE(run("player.set({stop: 1});"));
    EXPECT_TRUE(second->player()->isShutDown());
    ASSERT_TRUE(run("player.set({stop: 2});")); // again: stop again, harmlessly
    EXPECT_TRUE(second->isStopped());
}

TEST_F(ModulesTest, ARemovedPlayerEndsAtTheEndOfTheTurnAndSavesItsPlace) {
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    // The key is computed by the player's own function, so the test reads the very entry that the
    // player writes.
    const std::string key = QvPlayerView::progressKey(lesson);
    auto& settings = foundation::UserDefaults::standardUserDefaults();
    // Clears any place kept for this address, so the 42 found at the end must have been written by
    // this player.
    settings.setInteger(0, key);
    app("globalThis.e = qv.ui.create('RNPlayerView', {src: {url: '" + lesson +
        "'}, style: {height: 200}}); root.add(e); globalThis.root = root;");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    auto player = mview->playerView();
    ASSERT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); }));
    // Paused before the jump, so the position stays at 42.5 until the player is torn down.
    player->player()->pause();
    player->player()->setCurrentPlaybackTime(42.5);
    ASSERT_TRUE(waitFor([&] { return std::abs(player->player()->currentPlaybackTime() - 42.5) < 0.05; }));

    // Removed and put back in the same turn: it goes on.
    ASSERT_TRUE(run("e.remove(); root.add(e);"));
    EXPECT_FALSE(player->isStopped());
    // Removed for good: its tear-down runs now, once, though the script still holds e.
    ASSERT_TRUE(run("e.remove();"));
    EXPECT_TRUE(player->isStopped());
    EXPECT_TRUE(player->player()->isShutDown());
    // The place is kept in whole seconds, so 42.5 is stored as 42.
    EXPECT_EQ(settings.integerForKey(key), 42);
    // The wrapper is inert: using it says why.
    EXPECT_FALSE(run("root.add(e);"));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().message.find("removed from the screen"), std::string::npos) << errors.back().message;
}

TEST_F(ModulesTest, PlayerEventsReachTheElementsHandler) {
    const std::string video = testing_support::MediaFiles::shared().video(1);
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + video +
        "'}, style: {height: 200}, onPlayBackEvent: (ev) => qv.modules.Probe.report(ev)}); root.add(e);");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    // Two calls with the same argument give two different events, 10003 for the first and 10004
    // for the second.
    mview->playerView()->onChangeScreen(false);
    mview->playerView()->onChangeScreen(false);
    // The third event comes when the one-second video reaches its end, so this wait covers the
    // whole playback.
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 3; }));
    auto values = ProbeLog::shared().values(); // 10003, 10004, then 10001 at the end of the media
    ASSERT_EQ(values.size(), 3u);
    // Comparing the whole description also shows that the body has these two entries and no
    // others.
    EXPECT_EQ(values[0].description(),
              Value(foundation::Dictionary{{"event_msg", Value("")}, {"event_type", Value(10003)}}).description());
    EXPECT_EQ(values[1]["event_type"].integerValue(), 10004);
    EXPECT_EQ(values[2]["event_type"].integerValue(), 10001);
    EXPECT_EQ(values[2]["event_msg"].text(), "");
}

TEST_F(ModulesTest, SrcWithoutAnAddressPlaysNothingAndStoresNothing) {
    // A number is not taken as an address. This differs from title, where 7 becomes the text "7".
    app("root.add(qv.ui.create('RNPlayerView', {src: {url: 5}, style: {height: 200}}));");
    auto* mview = firstMView();
    ASSERT_TRUE(mview && mview->playerView());
    EXPECT_FALSE(mview->playerView()->player());
    ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; }));
    EXPECT_EQ(dynamic_cast<ui::AlertController*>(topMost())->message(), "视频错误");
    for (auto v : root->view()->subviews())
        v->removeFromSuperview();
    // The element and the runtime are both gone before the settings are looked at, so anything a
    // tear-down would store is already there to be found.
    runtime.reset();
    EXPECT_TRUE(foundation::UserDefaults::standardUserDefaults().objectForKey("").isNull());
}

// The embedded player gives the script its caption tracks and the chosen one's cues (the
// transcript's data), the cue showing as it changes, and takes the captions' style.
TEST_F(ModulesTest, CaptionsGoToTheScriptWithTheCueShowing) {
    const std::string captions = home.file("lesson.vtt");
    // The second cue has two lines of text and must arrive as one cue with a line break in it. The
    // gaps between the cues are needed further down, where a seek lands in one.
    std::ofstream(captions) << "WEBVTT\n\n00:01.000 --> 00:02.000\n一 One\n\n00:03.000 --> 00:04.000\n二\nTwo\n\n"
                               "00:05.000 --> 00:05.500\n三\n";
    const std::string video = testing_support::MediaFiles::shared().video(6);
    // The second track points to a file that does not exist. It is still listed, and without a
    // label it is shown by its language, "en". onCaptions reports only once the cues are loaded,
    // so an earlier call without them does not reach the log.
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + video + "', subtitles: [{url: '" + captions +
        "', language: 'zh', label: '中文'}, {url: '/nowhere.srt', language: 'en'}], subtitle: 'zh',"
        " subtitle_size: 'large', subtitle_background: false}, style: {height: 200},"
        " onCaptions: (b) => { if (b.loaded) qv.modules.Probe.report(b); },"
        " onCue: (b) => qv.modules.Probe.report(b)}); root.add(e); globalThis.thePlayer = e;");
    auto player = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    const auto told = ProbeLog::shared().values().front();
    EXPECT_EQ(told["chosen"].intValue(), 0);
    ASSERT_EQ(told["tracks"].array().size(), 2u);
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
    // Paused, so the position stays where each seek puts it and the cue showing does not change by
    // itself.
    engine->pause();
    ProbeLog::shared().clear();
    ASSERT_TRUE(run("thePlayer.set({seek: {to: 3}});"));
    // A told index of -1 means that no cue is showing, so "nothing told yet" needs another value,
    // -9.
    auto toldCue = [] {
        auto values = ProbeLog::shared().values();
        return values.empty() ? -9 : static_cast<int>(values.back()["index"].intValue());
    };
    // Second 3 is the exact start of the cue with index 1. A seek that fell short even slightly
    // would land in the gap before it.
    EXPECT_TRUE(waitWithClock([&] { return toldCue() == 1; }, 3)) << toldCue();
    EXPECT_NEAR(engine->currentPlaybackTime(), 3, 0.05);
    // Second 4.5 lies after the end of the second cue at 4 and before the third at 5, so the
    // script has to be told that no cue is showing.
    ASSERT_TRUE(run("thePlayer.set({seek: {to: 4.5}});"));
    EXPECT_TRUE(waitWithClock([&] { return toldCue() == -1; }, 3)) << toldCue(); // between cues
    player->stop();
}

// A long track reaches the script a page at a time: onCaptions with its count and the first
// page, then onCues with the rest, in order, each page in a pass of its own.
TEST_F(ModulesTest, ALongTracksCuesComeAPageAtATime) {
    const std::string captions = home.file("long.vtt");
    {
        // The inner block closes the file before the player reads it. Without it the last cues
        // could still be waiting in the stream's buffer.
        std::ofstream out(captions);
        out << "WEBVTT\n\n";
        // One cue starts each second and lasts half of it, with the time split into hours, minutes
        // and seconds. Cue 4000 starts at 1:6:40.000, since 4000 = 3600 + 6 * 60 + 40.
        for (int i = 0; i < 4500; ++i)
            out << i / 60 / 60 << ":" << i / 60 % 60 << ":" << i % 60 << ".000 --> " << i / 60 / 60 << ":"
                << i / 60 % 60 << ":" << i % 60 << ".500\ncue " << i << "\n\n";
    }
    app("const e = qv.ui.create('RNPlayerView', {src: {url: '" + testing_support::MediaFiles::shared().video(6) +
        "', subtitles: [{url: '" + captions + "', language: 'zh'}], subtitle: 'zh'}, style: {height: 200},"
        " onCaptions: (b) => { if (b.loaded) qv.modules.Probe.report({kind: 'captions', count: b.count,"
        "   first: b.cues[0].text, length: b.cues.length}); },"
        " onCues: (b) => qv.modules.Probe.report({kind: 'cues', from: b.from, of: b.of, first: b.cues[0].text,"
        "   length: b.cues.length})}); root.add(e);");
    // 4500 cues make three messages: 0 to 1999 with onCaptions, then 2000 to 3999 and 4000 to 4499
    // with onCues. The last page therefore holds 500.
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 3; }));
    const auto told = ProbeLog::shared().values();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0]["kind"].text(), "captions");
    EXPECT_EQ(told[0]["count"].intValue(), 4500);
    EXPECT_EQ(told[0]["length"].intValue(), 2000);
    EXPECT_EQ(told[1]["kind"].text(), "cues");
    EXPECT_EQ(told[1]["from"].intValue(), 2000);
    EXPECT_EQ(told[1]["first"].text(), "cue 2000");
    EXPECT_EQ(told[1]["of"].intValue(), 0);
    EXPECT_EQ(told[2]["from"].intValue(), 4000);
    EXPECT_EQ(told[2]["length"].intValue(), 500);
    lastMView()->playerView()->stop();
}

// Adds a local server and a script listener to the fixture. The listener keeps each change of
// state in the script's own list, but reports only states 3, 4 and 5 to ProbeLog, so a test can
// wait for one of these without being woken by progress events.
class DownloadModuleTest : public ModulesTest {
protected:
    TestHttpServer server;
    void SetUp() override {
        ModulesTest::SetUp();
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
    // Serves generated bytes of the given size under the key. Adding the same key again puts new
    // content at the same address, which the repeated download relies on.
    void add(const std::string& key, std::int64_t size) {
        server.addResource("/" + key, TestHttpServer::generatedResource(size, 7));
    }
    // Only builds the script text, so calls can be joined and run in one turn. The file takes the
    // key as its name unless another one is given, which allows the same key to be saved twice
    // side by side.
    std::string startCall(const std::string& key, const std::string& file = "") {
        return "D.start({key: '" + key + "', down_url: '" + server.url("/" + key) + "', save_path: '" + home.path() +
               "/videos/" + (file.empty() ? key : file) + ".mp4'});";
    }
    // Fetches the states from the script as one text such as "2,1,4", so callers look at element
    // 0. It empties ProbeLog first, so a report that is still needed has to be read before this is
    // called.
    std::vector<std::string> sequence() {
        ProbeLog::shared().clear();
        run("qv.modules.Probe.report(events.map((e) => e.st).join(','))");
        auto v = reports(1);
        return {v.back().text()};
    }
    // Reads the stored row and not the script's view of it. The answer -1 stands for no row, which
    // also lets a test wait for a row to be deleted.
    std::int64_t stateOf(const std::string& key) {
        auto m = HWDataBaseManager::shareManager().getModelWithKey(key);
        return m ? m->state() : -1;
    }
};

TEST_F(DownloadModuleTest, StartPauseStartAndTheFinishedRowGoesASecondLater) {
    add("lesson1", 8 << 20);
    // Slowed down so that the 8 MiB cannot be finished before the pause, which comes 300 ms after
    // the download is seen running.
    server.setThrottle(2 << 20);
    ASSERT_TRUE(run(startCall("lesson1") + startCall("lesson1"))); // the second is ignored
    ASSERT_TRUE(waitWithClock([&] { return stateOf("lesson1") == 1; }));
    ASSERT_TRUE(run("setTimeout(() => D.pause({key: 'lesson1'}), 300);"));
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto paused = ProbeLog::shared().values();
    ASSERT_FALSE(paused.empty());
    EXPECT_EQ(paused[0]["st"].text(), "3");
    server.setThrottle(0);
    // The report of the pause is still in the log. Without this, reports(1) would return at once
    // with state 3 instead of waiting for the finish.
    ProbeLog::shared().clear();
    ASSERT_TRUE(run(startCall("lesson1")));
    auto finished = reports(1);
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished[0]["st"].text(), "4");
    EXPECT_EQ(finished[0]["total"].text(), std::to_string(8 << 20));
    EXPECT_EQ(finished[0]["current"].text(), std::to_string(8 << 20));
    EXPECT_EQ(finished[0]["path"].text(), home.path() + "/videos/lesson1.mp4");
    // Each start gives 2 and then 1, with the pause as 3 in between. The doubled start at the
    // beginning leaves no trace, and the resumed download ends with 4.
    EXPECT_EQ(sequence()[0], "2,1,3,2,1,4");
    EXPECT_EQ(std::filesystem::file_size(home.path() + "/videos/lesson1.mp4"), 8u << 20);
    EXPECT_EQ(stateOf("lesson1"), 4);
    // The row is still there just after the finish and goes a moment later. Its absence reads as
    // -1, and 3 seconds leave enough room for the delay.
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
    // The new content is larger than the first, so the total in the report shows which download
    // finished. The throttle above keeps it running past the moment when the first row's delayed
    // delete comes due.
    add("lesson2", 1 << 20);
    ProbeLog::shared().clear();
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
    ASSERT_TRUE(run("qv.events.addListener('DownloadManager', 'DownloadSize', (b) => qv.modules.Probe.report(b));"
                    "qv.events.addListener('DownloadManager', 'DownloadUsage', (b) => qv.modules.Probe.report(b));"
                    "D.size({key: 'lesson3', url: '" + server.url("/lesson3") + "'});"));
    // The size is asked for before anything is downloaded, so it has to come from the server, and
    // it is exact rather than estimated.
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
    std::ofstream(videos + "/stream.m3u8") << "#EXTM3U\n";
    std::ofstream(videos + "/stream.hls/seg-0.ts") << std::string(1000, 'x');
    ProbeLog::shared().clear();
    // The three entries are a single file, a playlist with its folder of segments, and a path
    // outside the folder given. The last one gets no size at all.
    ASSERT_TRUE(run("D.usage({folder: '" + videos + "', lessons: {lesson3: '" + videos + "/lesson3.mp4', stream: '" +
                    videos + "/stream.m3u8', away: '/etc/passwd'}});"));
    auto usage = reports(1);
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(usage[0]["sizes"]["lesson3"].doubleValue(), 300000);
    // The playlist line is 8 bytes with its line break and the segment is 1000, which makes 1008.
    EXPECT_EQ(usage[0]["sizes"]["stream"].doubleValue(), 1008);
    EXPECT_TRUE(usage[0]["sizes"]["away"].isNull()) << "nothing outside the folder is measured";
    EXPECT_GT(usage[0]["free"].doubleValue(), 0);

    // Removal: the file and the HLS folder go; a path outside the folder is refused.
    std::ofstream(home.path() + "/keep.mp4") << "mine";
    // The last two calls must leave keep.mp4 alone. The fourth path begins with the folder's own
    // text and leaves it through "..", so comparing the beginning of the path would not be enough.
    ASSERT_TRUE(run("D.remove({key: 'lesson3', save_path: '" + videos + "/lesson3.mp4', folder: '" + videos + "'});"
                    "D.remove({key: 'stream', save_path: '" + videos + "/stream.m3u8', folder: '" + videos + "'});"
                    "D.remove({key: 'x', save_path: '" + home.path() + "/keep.mp4', folder: '" + videos + "'});"
                    "D.remove({key: 'y', save_path: '" + videos + "/../keep.mp4', folder: '" + videos + "'});"));
    // Files are removed some time after the call returns, so their absence is waited for.
    EXPECT_TRUE(waitWithClock([&] { return !std::filesystem::exists(videos + "/stream.hls"); }, 5));
    EXPECT_TRUE(waitWithClock([&] { return !std::filesystem::exists(videos + "/lesson3.mp4"); }, 5));
    EXPECT_FALSE(std::filesystem::exists(videos + "/stream.m3u8"));
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/keep.mp4"));
    // A slash at the end of the folder makes no difference. The folder does not count as being
    // inside itself, and a neighbour whose name merely begins the same way, "videosx", is outside.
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
    // The first request has no address and the second has no key. The pause names a download that
    // was never started, and none of them may create a row or send a state.
    ASSERT_TRUE(run("D.start({key: 'b', save_path: '/tmp/b.mp4'}); D.start({down_url: 'x', save_path: '/tmp/c'});"
                    "D.pause({key: 'never-started'});"));
    // Half a second gives a wrongly accepted request time to show itself before the checks that
    // nothing happened.
    waitWithClock([] { return false; }, 0.5);
    EXPECT_EQ(stateOf("a"), -1);
    EXPECT_EQ(stateOf("b"), -1);
    EXPECT_EQ(sequence()[0], "");
}

TEST_F(DownloadModuleTest, SavePathsThatLeaveTheirFolderAreRefusedAndNothingIsWritten) {
    add("lesson", 1000);
    const std::string inside = home.path() + "/videos/";
    // A catalogue's id made into a path, a relative path, and a NUL (a TypeError at the call).
    for (const std::string& path : {inside + "../../escaped.desktop", std::string("videos/relative.mp4"),
                                    inside + "a/../b.mp4"}) {
        // The third path would still end up inside the folder once worked out, yet it is refused
        // as well: a ".." anywhere in the path is enough.
        ASSERT_TRUE(run("D.start({key: 'k', down_url: '" + server.url("/lesson") + "', save_path: '" + path + "'});"));
        ASSERT_TRUE(waitWithClock([&] { return dynamic_cast<ui::AlertController*>(topMost()) != nullptr; })) << path;
        auto* alert = dynamic_cast<ui::AlertController*>(topMost());
        EXPECT_EQ(alert->message(), "文件保存路径不存在，请重试！") << path;
        // The alert is closed each time, so the next path has to bring up one of its own.
        alert->buttonForAction(0)->sendActionsForControlEvents(ui::TouchUpInside);
        advance(1);
    }
    // In this raw string the \0 reaches the script as an escape, and the script makes the NUL
    // character from it. The call throws at once, before the module shows an alert, so the script
    // can catch the error and report it.
    ASSERT_TRUE(run(R"(
        try { D.start({key: 'k', down_url: 'http://127.0.0.1:1/x', save_path: '/tmp/a\0.mp4'}); }
        catch (e) { qv.modules.Probe.report(e.name + ': ' + e.message); }
    )"));
    EXPECT_EQ(reports(1).at(0).text(), "TypeError: DownloadManager.start: save_path cannot hold a NUL character");
    waitWithClock([] { return false; }, 0.5);
    EXPECT_EQ(stateOf("k"), -1);
    EXPECT_EQ(sequence()[0], "");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escaped.desktop"));
    // No request ever reached the server, so the paths were turned down before any download began.
    EXPECT_TRUE(server.log().empty());
}

// Needs no script runtime, as getUUID() is called directly. It checks that an identifier is stored
// at the first call and that later calls answer with what is stored.
TEST(DeviceIdentifierTest, StoredOnceAndReadBackEverAfter) {
    testing_support::TempDir home;
    foundation::Paths::setHome(home.path());
    unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the file store
    const std::string first = QvDeviceID::getUUID();
    EXPECT_EQ(first, ui::Device::currentDevice().identifierForVendor());
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36u);
    // These have to be the same fields under which getUUID() stores its item, or the reads and
    // changes below would concern another entry.
    const sys::KeyStoreItem item{"genp", "kelvo", "qvplayer2", ""};
    auto store = sys::KeyStore::shared();
    EXPECT_EQ(store->read(item).value_or(""), first);
    // What is stored is answered as stored, whatever its form.
    store->remove(item);
    store->add(item, "stored-by-an-earlier-version");
    EXPECT_EQ(QvDeviceID::getUUID(), "stored-by-an-earlier-version");
    // Empty data counts as no item: replaced by a new identifier.
    store->remove(item);
    store->add(item, "");
    // The replacement equals the first identifier because both come from the same device, and it
    // has to be written back to the store as well.
    EXPECT_EQ(QvDeviceID::getUUID(), first);
    EXPECT_EQ(store->read(item).value_or(""), first);
}

} // namespace
