// Captions from caption files beside a lesson, in both players: what shows, when, where,
// from a file or a server, and a file that cannot be had.
#include "platform/foundation/Language.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/KeyInput.h"
#include "platform/ui/Toast.h"
#include "player/ChoiceList.h"
#include "player/PlayerTestSupport.h"
#include "player/QvControlView.h"
#include "player/QvPlayerController.h"
#include "player/QvPlayerView.h"
#include "player/SubtitleView.h"
#include "support/Files.h"
#include "support/HlsLesson.h"
#include "support/TestHttpServer.h"

#include "platform/ui/KeyFocus.h"
#include "platform/ui/VolumeView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace {

const char* kCaptions = "1\n00:00:01,000 --> 00:00:02,500\n第一句 First line\n\n"
                        "2\n00:00:03,000 --> 00:00:04,000\n<i>second</i>\n\n"
                        "3\nbroken\n\n";

class CaptionsTest : public testing_support::PlayerTest {
protected:
    testing_support::TempDir dir;
    std::shared_ptr<QvPlayerView> view;

    void TearDown() override {
        if (view) {
            view->stop();
            view->removeFromSuperview();
            view.reset();
        }
        PlayerTest::TearDown();
    }
    std::string captionFile() {
        const std::string path = dir.file("lesson.zh.srt");
        std::ofstream(path) << kCaptions;
        return path;
    }
    std::string englishFile() {
        const std::string path = dir.file("lesson.en.vtt");
        std::ofstream(path) << "WEBVTT\n\n00:01.000 --> 00:02.500\nIn English\n";
        return path;
    }
    void play(std::vector<Captions::Track> tracks, const std::string& shown, const std::string& course = "") {
        if (view) {
            view->stop();
            view->removeFromSuperview();
        }
        PlayerOptions options;
        options.address = media().video(6);
        options.title = "Lesson";
        options.nowPlaying.title = "Lesson";
        options.nowPlaying.course = course;
        options.captions = {.given = true, .tracks = std::move(tracks), .shown = shown};
        view = QvPlayerView::create(std::move(options));
        view->setFrame({0, 0, root->view()->bounds().width(), 211});
        root->view()->addSubview(view);
        view->start();
        ASSERT_TRUE(waitFor([&] { return view->player()->isPreparedToPlay(); }));
    }
    // Paused at `seconds`, after the captions' next look.
    std::string shownAt(double seconds) {
        auto engine = view->player();
        engine->pause();
        engine->setCurrentPlaybackTime(seconds);
        // Landed: the engine says so once the seek is done.
        waitFor([&] { return engine->playbackState() == media::PlaybackStatePaused; });
        advance(PlayerSession::kCaptionLookSeconds);
        return view->subtitleView()->markup();
    }
    // Near-white pixels in the lower half of the player, where captions show.
    int whiteInTextArea() {
        present();
        auto screen = host->render();
        int white = 0;
        const int width = static_cast<int>(root->view()->bounds().width());
        for (int y = 211 / 2; y < 211; ++y)
            for (int x = width / 2 - 120; x < width / 2 + 120; ++x) {
                const ui::Color c = screen->pixelAt(x, y);
                white += c.red > 0.9 && c.green > 0.9 && c.blue > 0.9;
            }
        return white;
    }
    // A learner's tap: apart from the last, or the player takes the two for a double tap.
    void tapOn(const ui::View& target) {
        advance(1);
        host->tap(target.convertRect(target.bounds(), nullptr).center());
        settle();
    }
    // The caption list's titles, the marked one first.
    std::vector<std::string> openCaptionList() {
        auto overlay = view->mediaControl();
        overlay->showControlPannel();
        tapOn(*overlay->captionsButton());
        std::vector<std::string> titles{""};
        if (auto list = overlay->captionList())
            for (const auto& b : list->buttons()) {
                titles.push_back(b->currentTitle());
                if (b->isSelected())
                    titles.front() = b->currentTitle();
            }
        return titles;
    }
    void choose(const std::string& title) {
        auto list = view->mediaControl()->captionList();
        ASSERT_TRUE(list);
        for (const auto& b : list->buttons())
            if (b->currentTitle() == title) {
                return tapOn(*b);
            }
        FAIL() << "no " << title;
    }
    // After the chosen track's file is read.
    std::string loadedAt(double seconds) {
        std::string shown;
        waitFor([&] { return (shown = shownAt(seconds)) != ""; }, 3);
        return shown;
    }
    void present() {
        settle();
        host->present();
    }
};

TEST_F(CaptionsTest, CuesShowAtTheirTimesAndLeaveAtTheirEnds) {
    play({{captionFile(), "zh", "中文"}}, "zh");
    shownAt(1.5);
    ASSERT_TRUE(waitFor(
        [&] { // the file read
            advance(PlayerSession::kCaptionLookSeconds);
            return view->subtitleView()->markup() != "";
        },
        5));
    struct Case {
        double at;
        const char* markup;
    } cases[] = {
        {0.5, ""}, {1.0, "第一句 First line"}, {2.4, "第一句 First line"}, {2.6, ""}, {3.5, "<i>second</i>"},
        {4.2, ""}, {1.2, "第一句 First line"}}; // and back again
    for (const auto& c : cases)
        EXPECT_EQ(shownAt(c.at), c.markup) << c.at;
    // What shows next changes where a cue starts or ends: the captions wake then.
    for (auto [at, next] : {std::pair{0.5, 1.0}, {1.0, 2.5}, {2.6, 3.0}, {3.5, 4.0}})
        EXPECT_EQ(view->captions().nextChangeAfter(at), next) << at;
    EXPECT_TRUE(std::isinf(view->captions().nextChangeAfter(4.2)));

    // The text is drawn: the text area has white where the picture alone has none as white.
    shownAt(1.5);
    const int with = whiteInTextArea();
    keepScreenshot("captions-embedded");
    view->subtitleView()->setMarkup("");
    const int without = whiteInTextArea();
    EXPECT_GT(with, without + 40) << with << " vs " << without;

    // Playing through a cue's start, it comes within one look of its time.
    auto engine = view->player();
    shownAt(2.8);
    engine->play();
    double seenAt = -1;
    waitFor(
        [&] {
            advance(PlayerSession::kCaptionLookSeconds);
            if (view->subtitleView()->markup() == "<i>second</i>")
                seenAt = engine->currentPlaybackTime();
            return seenAt >= 0;
        },
        5);
    EXPECT_GE(seenAt, 3.0);
    EXPECT_LT(seenAt, 3.0 + 2 * PlayerSession::kCaptionLookSeconds);
    // And it goes within one look of its end.
    double goneAt = -1;
    waitFor(
        [&] {
            advance(PlayerSession::kCaptionLookSeconds);
            if (view->subtitleView()->markup().empty())
                goneAt = engine->currentPlaybackTime();
            return goneAt >= 0;
        },
        5);
    EXPECT_GE(goneAt, 4.0);
    EXPECT_LT(goneAt, 4.0 + 2 * PlayerSession::kCaptionLookSeconds);
}

TEST_F(CaptionsTest, FromAServerInTheFullScreenPlayerAndOffWithoutAChoice) {
    testing_support::TestHttpServer server;
    server.addResource("/lesson.vtt", testing_support::TestHttpServer::contentResource(
                                          "WEBVTT\n\n00:01.000 --> 00:05.000\n服务器 From the server\n"));
    auto player = QvPlayerController::create();
    PlayerOptions options;
    options.address = media().video(6);
    options.captions = {
        .given = true,
        .tracks = {{server.url("/lesson.vtt"), "zh", "中文"}, {captionFile(), "en", "English"}},
        .shown = "中文"};
    player->setOptions(std::move(options));
    root->presentViewController(player, false);
    ASSERT_TRUE(waitFor([&] { return player->player() && player->player()->isPreparedToPlay(); }));
    player->player()->pause();
    player->player()->setCurrentPlaybackTime(2);
    EXPECT_TRUE(waitFor(
        [&] {
            advance(PlayerSession::kCaptionLookSeconds);
            return player->subtitleView()->markup() == "服务器 From the server";
        },
        5));
    player->dismissViewController(false);
    settle();

    // No choice given: no captions, whatever the files say.
    play({{captionFile(), "zh", "中文"}}, "");
    EXPECT_EQ(shownAt(1.5), "");
}

TEST_F(CaptionsTest, AFileThatCannotBeHadLeavesTheLessonPlayingWithAMessage) {
    play({{dir.file("missing.srt"), "zh", "中文"}}, "zh");
    view->player()->play();
    auto toast = [&] {
        auto shown = ui::Toast::current(*view);
        return shown ? ui::Toast::messageOf(*shown) : std::string();
    };
    EXPECT_TRUE(waitFor([&] { return toast() == foundation::tr(SubtitleView::kFailedMessage); }, 5))
        << toast();
    EXPECT_TRUE(view->player()->isPlaying());
    EXPECT_EQ(shownAt(1.5), "");
}

// The keyboard in the list: arrows move between the choices before the player hears them,
// Home and End go to the ends, Enter picks, Esc closes the list and nothing else.
TEST_F(CaptionsTest, TheCaptionListAnswersTheKeyboardBeforeThePlayer) {
    play({{captionFile(), "zh", "中文"}, {englishFile(), "en", "English"}}, "", "Course K");
    const float volume = ui::SystemVolume::shared().value();
    openCaptionList();
    auto list = view->mediaControl()->captionList();
    ASSERT_TRUE(list);
    auto key = [](const char* name) { return ui::Application::shared().sendKey(ui::KeyPress::parse(name)); };
    auto focused = [] {
        auto* b = dynamic_cast<ui::Button*>(ui::KeyFocus::shared().focused());
        return b ? b->currentTitle() : std::string("(none)");
    };
    std::vector<std::string> walk;
    for (const char* name : {"down", "down", "down", "down", "home", "end", "up"}) {
        EXPECT_TRUE(key(name)) << name;
        walk.push_back(focused());
    }
    // From the current choice (off): down to the tracks, no further than the last.
    EXPECT_EQ(walk,
              (std::vector<std::string>{"中文", "English", "English", "English", "关闭", "English", "中文"}));
    EXPECT_EQ(ui::SystemVolume::shared().value(), volume) << "the player heard the arrows";
    key("enter");
    EXPECT_FALSE(view->mediaControl()->captionList());
    EXPECT_EQ(loadedAt(1.5), "第一句 First line");

    openCaptionList();
    auto again = view->mediaControl()->captionList();
    ASSERT_TRUE(again);
    EXPECT_TRUE(key("escape"));
    EXPECT_FALSE(view->mediaControl()->captionList());
    EXPECT_TRUE(view->player() && view->window()) << "Esc closed more than the list";
    EXPECT_FALSE(again->handleKey(ui::KeyPress::parse("down"))) << "a closed list keeps no keys";
}

// The overlay's "字幕" list: off and each track; the learner's choice holds for the
// course's next lessons, over the script's own, and no further than the course.
TEST_F(CaptionsTest, TheOverlaysListChoosesATrackAndTheCourseKeepsTheChoice) {
    const std::vector<Captions::Track> tracks{{captionFile(), "zh", "中文"},
                                              {englishFile(), "en", "English"}};
    play(tracks, "", "Course A");
    const auto button = view->mediaControl()->captionsButton();
    EXPECT_FALSE(button->isHidden());
    EXPECT_EQ(button->currentTitle(), "字幕");
    EXPECT_EQ(openCaptionList(), (std::vector<std::string>{"关闭", "关闭", "中文", "English"}));
    choose("English");
    EXPECT_FALSE(view->mediaControl()->captionList());
    EXPECT_EQ(loadedAt(1.5), "In English");
    EXPECT_TRUE(button->isSelected());

    play(tracks, "", "Course A"); // the next lesson of the course
    EXPECT_EQ(loadedAt(1.5), "In English");
    EXPECT_EQ(openCaptionList()[0], "English");
    choose("关闭");
    EXPECT_EQ(shownAt(1.5), "");
    play(tracks, "zh", "Course A"); // off was chosen: the script's default gives way
    EXPECT_EQ(shownAt(1.5), "");
    play(tracks, "zh", "Course B"); // another course has its own choice
    EXPECT_EQ(loadedAt(1.5), "第一句 First line");

    // A lesson without captions has no button, and its bar no gap for one.
    play({}, "");
    EXPECT_TRUE(view->mediaControl()->captionsButton()->isHidden());
    EXPECT_EQ(view->mediaControl()->captionsButton()->frame().width(), 0);
    tapOn(*view->mediaControl()->captionsButton());
    EXPECT_FALSE(view->mediaControl()->captionList());
}

// A message at the player's foot (a key's, the key list) moves the captions above it
// while it shows, and they come back down once it is gone.
TEST_F(CaptionsTest, CaptionsMoveAboveAMessageWhileItShows) {
    host->rotateDevice(3);
    play({{captionFile(), "zh", "中文"}}, "zh");
    view->setFrame(root->view()->bounds());
    view->mediaControl()->hideControlPannel();
    advance(1);
    EXPECT_EQ(loadedAt(1.5), "第一句 First line");
    EXPECT_EQ(view->subtitleView()->bottomInset(), 0);
    for (const char* key : {"space", "?"}) {
        SCOPED_TRACE(key);
        ui::deliverKey(ui::KeyPress::parse(key));
        settle();
        auto toast = ui::Toast::current(*view);
        ASSERT_TRUE(toast);
        advance(PlayerSession::kCaptionLookSeconds);
        EXPECT_GE(view->subtitleView()->bottomInset(), view->bounds().height() - toast->frame().y())
            << "the caption is drawn under the message";
        advance(15); // the message goes
        EXPECT_FALSE(ui::Toast::current(*view));
        EXPECT_EQ(view->subtitleView()->bottomInset(), 0);
    }
}

// Captions turned off keep the first track's cues for a transcript, told to the script
// with whose they are, and show none of them; the cue under way is still told.
TEST_F(CaptionsTest, OffTheFirstTracksCuesStayForTheTranscriptAndNoneShows) {
    struct Told {
        int chosen, cuesOf;
        std::size_t cues;
    };
    class Listener : public PlayerViewDelegate {
    public:
        std::vector<Told> told;
        std::vector<int> cues;
        void onPlayBackEvent(std::int32_t, const std::string&) override {}
        void onCaptionsChanged(const Captions& c) override {
            told.push_back({c.chosen(), c.cuesTrack(), c.isLoaded() ? c.cues().size() : 0});
        }
        void onCueChanged(int index) override { cues.push_back(index); }
    };
    auto listener = std::make_shared<Listener>();
    // A course of its own: the choice of "off" is kept for it, and no other test's.
    play({{captionFile(), "zh", "中文"}, {englishFile(), "en", "English"}}, "en", "Transcript course");
    view->setDelegatePlayerView(listener);
    EXPECT_EQ(loadedAt(1.5), "In English");
    openCaptionList();
    choose("关闭");
    EXPECT_TRUE(waitFor([&] { return !listener->told.empty() && listener->told.back().cues == 2; }, 5));
    EXPECT_EQ(listener->told.back().chosen, -1);
    EXPECT_EQ(listener->told.back().cuesOf, 0) << "the first track's cues, for the transcript";
    EXPECT_EQ(shownAt(1.5), "") << "nothing shows with captions off";
    EXPECT_EQ(shownAt(3.5), "");
    EXPECT_FALSE(listener->cues.empty());
    EXPECT_EQ(listener->cues.back(), 1) << "the transcript still follows the lesson";
    // No choice at all: the same.
    play({{captionFile(), "zh", "中文"}}, "", "Another course");
    view->setDelegatePlayerView(listener);
    listener->told.clear();
    EXPECT_TRUE(waitFor(
        [&] {
            advance(PlayerSession::kCaptionLookSeconds);
            return view->captions().isLoaded();
        },
        5));
    EXPECT_EQ(view->captions().cuesTrack(), 0);
    EXPECT_EQ(view->captions().chosen(), -1);
    EXPECT_EQ(shownAt(1.5), "");
}

// The media's own caption stream, offered with the files when the script asks for it, in
// the full-screen player.
TEST_F(CaptionsTest, TheMediasOwnStreamJoinsTheTracksWhenAskedFor) {
    const std::string lesson = media().make(
        "captions-inside.mkv", "-f lavfi -t 6 -i testsrc2=size=320x180:rate=25 -i '" + captionFile() +
                                   "' -map 0 -map 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s srt"
                                   " -metadata:s:s:0 language=zho -metadata:s:s:0 title=内嵌中文");
    auto player = QvPlayerController::create();
    PlayerOptions options;
    options.address = lesson;
    options.captions = {
        .given = true, .tracks = {{englishFile(), "en", "English"}}, .shown = "zho", .withStreams = true};
    options.startAt = 1.2; // within the first cue, which lasts to 2.5
    player->setOptions(std::move(options));
    root->presentViewController(player, false);
    ASSERT_TRUE(waitFor([&] { return player->player() && player->player()->isPreparedToPlay(); }));
    EXPECT_TRUE(waitFor(
        [&] {
            advance(PlayerSession::kCaptionLookSeconds);
            return player->subtitleView()->markup() == "第一句 First line";
        },
        5))
        << player->subtitleView()->markup();
    auto overlay = player->mediaControl();
    overlay->showControlPannel();
    advance(1);
    host->tap(overlay->captionsButton()->convertRect(overlay->captionsButton()->bounds(), nullptr).center());
    settle();
    auto list = overlay->captionList();
    ASSERT_TRUE(list);
    std::vector<std::string> titles;
    for (const auto& b : list->buttons())
        titles.push_back(b->currentTitle() + (b->isSelected() ? " *" : ""));
    EXPECT_EQ(titles, (std::vector<std::string>{"关闭", "English", "内嵌中文 *"}));
    player->dismissViewController(false);
    settle();

    // Not asked for: the stream stays out, and with no files there is no list at all.
    auto plain = QvPlayerController::create();
    plain->setPlayUrl(lesson);
    root->presentViewController(plain, false);
    ASSERT_TRUE(waitFor([&] { return plain->player() && plain->player()->isPreparedToPlay(); }));
    settle();
    EXPECT_TRUE(plain->mediaControl()->captionsButton()->isHidden());
    plain->dismissViewController(false);
    settle();
}

// An HLS lesson's WebVTT rendition joins the tracks the same way, in the embedded player.
TEST_F(CaptionsTest, AnHlsLessonsCaptionRenditionJoinsTheTracks) {
    testing_support::TestHttpServer server;
    ASSERT_TRUE(testing_support::serveHlsLesson(server, dir.file("hls"), captionFile(), "/l/"));
    PlayerOptions options;
    options.address = server.url("/l/master.m3u8");
    options.captions.given = true;
    options.captions.shown = "subtitle_0"; // the name FFmpeg gives the rendition
    options.captions.withStreams = true;
    options.startAt = 1.2;
    view = QvPlayerView::create(std::move(options));
    view->setFrame({0, 0, root->view()->bounds().width(), 211});
    root->view()->addSubview(view);
    view->start();
    EXPECT_TRUE(waitFor(
        [&] {
            advance(PlayerSession::kCaptionLookSeconds);
            return view->subtitleView()->markup() == "第一句 First line";
        },
        10))
        << view->subtitleView()->markup();
    EXPECT_TRUE(view->mediaControl()->hasCaptionChoices());
    EXPECT_EQ(view->mediaControl()->captionChosen(), 0);
}

} // namespace
