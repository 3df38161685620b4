// The application on the desktop's session bus, wired as it runs (DesktopServices), on a
// private bus with the tests' own notification server and screen saver (FakeDesktop): a
// real player in front, a real MPRIS client connection, real download records.
#include "shell/DesktopServices.h"
#include "download/HWDownloadConstants.h"
#include "download/HWDownloadModel.h"
#include "modules/DownloadNotices.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/system/DesktopNotifier.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/Application.h"
#include "platform/ui/VolumeView.h"
#include "player/NowPlaying.h"
#include "player/PlayerTestSupport.h"
#include "player/QvControlView.h"
#include "player/QvPlayerView.h"
#include "support/FakeDesktop.h"

#include <gio/gio.h>

#include <cmath>
#include <cstdlib>

using testing_support::FakeDesktop;

namespace {

// A client of the application's MPRIS player on its own connection, as a panel is.
class MprisClient {
public:
    // Opens a connection of its own instead of the process-wide one that g_bus_get_sync hands out,
    // so requests really cross the bus. The message-bus flag makes GDBus register with the bus and
    // get a unique name, which it needs to be routed replies. The error is not asked for: on
    // failure m_connection stays null.
    MprisClient() {
        m_connection = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    // The null check matters because the constructor can leave no connection, and g_object_unref
    // must not be given null.
    ~MprisClient() {
        if (m_connection)
            g_object_unref(m_connection);
    }
    // The property's value as GVariant text ("'Playing'", "2.0"), or the error.
    std::string get(const char* interface, const char* name) {
        // Must start as null: GLib sets it only when the call fails, which is exactly when there
        // is no reply, so reading error->message below is valid.
        GError* error = nullptr;
        // A synchronous call blocks this thread for up to 5000 ms without turning its main loop,
        // so the answer has to come from elsewhere than this thread. Asking for the type "(v)"
        // turns a reply of another shape into an error, and the unpacking below can rely on it.
        GVariant* reply =
            g_dbus_connection_call_sync(m_connection, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        // The error becomes text, so a failed read shows up as a readable mismatch in the test,
        // for example against "'Playing'".
        if (!reply) {
            std::string message = error->message;
            g_error_free(error);
            return "error: " + message;
        }
        GVariant* value = nullptr;
        // The reply is a tuple around a variant. This takes out the inner value with a reference
        // of its own, so both value and reply are released below.
        g_variant_get(reply, "(v)", &value);
        // FALSE leaves out type annotations. A position prints as 4000000 and not as "int64
        // 4000000", which the test's atoll would read as 0.
        gchar* text = g_variant_print(value, FALSE);
        std::string out(text);
        g_free(text);
        g_variant_unref(value);
        g_variant_unref(reply);
        return out;
    }
    std::string player(const char* name) { return get("org.mpris.MediaPlayer2.Player", name); }
    // Reads one entry of the Metadata dictionary as bare text, without the quotes that get()
    // leaves around strings. A failed call and a missing key both give an empty string.
    std::string metadata(const char* key) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(m_connection, kName, kPath, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "Metadata"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return "";
        }
        GVariant* dict = nullptr;
        g_variant_get(reply, "(v)", &dict);
        // No expected type is given, so an entry of any type is found. The value comes back
        // already taken out of its variant, and owned by the caller.
        GVariant* value = g_variant_lookup_value(dict, key, nullptr);
        std::string out;
        if (value) {
            // Strings and object paths are read as they are; whatever else is asked for must be a
            // 64-bit integer, as mpris:length is. A new key of another type needs its own branch
            // here.
            out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                          g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                      ? g_variant_get_string(value, nullptr)
                      : std::to_string(g_variant_get_int64(value));
            // Released only now, because g_variant_get_string points into the value and the text
            // had to be copied into out first.
            g_variant_unref(value);
        }
        g_variant_unref(dict);
        g_variant_unref(reply);
        return out;
    }
    // True means that the method answered without a D-Bus error, not that the player has acted on
    // it, so the tests wait for the effect separately. A floating parameters value is taken over
    // by the call and must not be released by the caller.
    bool call(const char* method, GVariant* parameters = nullptr) {
        GVariant* reply =
            g_dbus_connection_call_sync(m_connection, kName, kPath, "org.mpris.MediaPlayer2.Player", method,
                                        parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }
    // The value is sent as a double, the type that MPRIS gives both Rate and Volume, wrapped in a
    // variant as Properties.Set requires. As with call(), true says only that the request was
    // answered.
    bool set(const char* name, double value) {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, kName, kPath, "org.freedesktop.DBus.Properties", "Set",
            g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", name, g_variant_new_double(value)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }
    // Asks the bus itself and not the player, so it can be used before the player has claimed its
    // name. A failed call counts as not owned.
    bool nameOwned() {
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

private:
    // MPRIS fixes the object path and the name's prefix; only the last part of the name is the
    // application's own.
    static constexpr const char* kName = "org.mpris.MediaPlayer2.qvplayer";
    static constexpr const char* kPath = "/org/mpris/MediaPlayer2";
    GDBusConnection* m_connection = nullptr;
};

// Gives each test a fresh fake desktop and a fresh set of services, with a player only once play()
// is called. The services are built after the desktop and taken down before it.
class DesktopServicesTest : public testing_support::PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        desktop = FakeDesktop::start();
        // A skip here keeps the test body from running, but TearDown still runs, with view and
        // services null.
        if (!desktop)
            GTEST_SKIP() << "no session bus: run inside dbus-run-session";
        // A Quit request is counted instead of ending the test process.
        services = std::make_unique<DesktopServices>([this] { ++quits; });
    }
    // The order matters: the player stops first, then the services go while the bus is still there
    // to carry their release of the screen saver, and the desktop goes last.
    void TearDown() override {
        if (view) {
            view->stop();
            view->removeFromSuperview();
            view.reset();
        }
        services.reset();
        desktop.reset();
        // The application object is shared by the whole process, and the download test leaves it
        // inactive.
        ui::Application::shared().setActive(true);
        PlayerTest::TearDown();
    }
    // Puts a player into the root view and comes back once its engine reports that it plays. The
    // info is what the window title and the MPRIS metadata are checked against; its fields are
    // title, album, picture, has next and has previous.
    void play(const std::string& file, NowPlayingInfo info = {}) {
        PlayerOptions options;
        options.address = file;
        options.title = "Lesson";
        options.nowPlaying = std::move(info);
        view = QvPlayerView::create(std::move(options));
        view->setFrame({0, 0, root->view()->bounds().width(), 211});
        root->view()->addSubview(view);
        view->start();
        ASSERT_TRUE(waitFor([&] { return view->player()->isPlaying(); }));
    }
    // Compares the whole list of calls since the desktop started, so each expectation repeats the
    // earlier ones, and an extra, missing or reordered call fails it.
    bool waitForCalls(std::vector<std::string> expected) {
        return waitFor([&] { return desktop->screenSaverCalls() == expected; }, 5);
    }

    // Declared in the order they are built, so that destruction without TearDown's help would also
    // run view, services, desktop.
    std::unique_ptr<FakeDesktop> desktop;
    std::unique_ptr<DesktopServices> services;
    std::shared_ptr<QvPlayerView> view;
    int quits = 0;
};

// How the fake screen saver lists a request to hold it off: the call, the application's name and
// the reason shown to the user. A release is listed as "UnInhibit" with the number of the hold it
// ends.
const std::string kReason = "Inhibit qvplayer 正在播放课程";

TEST_F(DesktopServicesTest, TheScreenSaverIsHeldOffOnlyWhileALessonPlays) {
    play(media().video(3));
    EXPECT_TRUE(waitForCalls({kReason})) << ::testing::PrintToString(desktop->screenSaverCalls());
    view->player()->pause();
    // The release has to name the hold it ends: 1 is the first one handed out.
    EXPECT_TRUE(waitForCalls({kReason, "UnInhibit 1"}));
    view->player()->play();
    // Playing again asks for a new hold instead of reviving the old one, so the release after the
    // end names 2.
    EXPECT_TRUE(waitForCalls({kReason, "UnInhibit 1", kReason}));
    // Played to its end: the screen may sleep again.
    ASSERT_TRUE(waitFor([&] { return !view->player()->isPlaying(); }, 10));
    EXPECT_TRUE(waitForCalls({kReason, "UnInhibit 1", kReason, "UnInhibit 2"}));
    // The call list shows the order; this shows that no hold is left over.
    EXPECT_EQ(desktop->inhibitorsHeld(), 0u);

    // Closed while it plays, and the application ending while one plays.
    view->player()->setCurrentPlaybackTime(0);
    // The lesson stood at its end, so it was put back to 0 before playing. From here on only the
    // number of holds is checked, not the list of calls.
    view->player()->play();
    EXPECT_TRUE(waitFor([&] { return desktop->inhibitorsHeld() == 1; }, 5));
    // Stopped without a pause first: the hold must go all the same.
    view->stop();
    EXPECT_TRUE(waitFor([&] { return desktop->inhibitorsHeld() == 0; }, 5));
    view->removeFromSuperview();
    view.reset();
    play(media().video(3));
    EXPECT_TRUE(waitFor([&] { return desktop->inhibitorsHeld() == 1; }, 5));
    // The services end while the view still plays, so they must release the hold themselves.
    // TearDown's later reset of the null pointer does nothing.
    services.reset();
    EXPECT_TRUE(waitFor([&] { return desktop->inhibitorsHeld() == 0; }, 5));
}

TEST_F(DesktopServicesTest, TheWindowsTitleNamesWhatPlays) {
    auto& app = ui::Application::shared();
    // The options carry the title "Lesson" as well; the window must show the one from the info.
    play(media().video(3), {"第一课 测试图", "入门", "", false, false});
    EXPECT_TRUE(waitFor([&] { return app.windowTitle() == "第一课 测试图 \u2014 qvplayer"; }, 5))
        << app.windowTitle();
    view->stop();
    view->removeFromSuperview();
    view.reset();
    // With no player left, the title falls back to the application's name alone.
    EXPECT_TRUE(waitFor([&] { return app.windowTitle() == "qvplayer"; }, 5)) << app.windowTitle();
}

TEST_F(DesktopServicesTest, TheLookFollowsTheDesktopsSettingsExceptWhatTheRunFixed) {
    auto& appearance = ui::Appearance::shared();
    // The desktop prefers dark from before the start: read at the start.
    services.reset();
    // In the portal's settings 1 means that dark is preferred, 2 light and 0 no preference. It is
    // set while no services exist, so only a read at their start can pick it up.
    desktop->setSetting("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
    // Still light, which proves that the dark look awaited below comes from the new services.
    ASSERT_FALSE(appearance.current().dark);
    services = std::make_unique<DesktopServices>([this] { ++quits; });
    EXPECT_TRUE(waitFor([&] { return appearance.current().dark; }, 5));
    // Set after the dark look has arrived, so heard collects only the three changes that follow.
    std::vector<ui::AppearanceState> heard;
    appearance.setObserver([&](const ui::AppearanceState& state) { heard.push_back(state); });
    // Changes while it runs, as the portal signals them.
    desktop->setSetting("org.freedesktop.appearance", "contrast", g_variant_new_uint32(1));
    EXPECT_TRUE(waitFor([&] { return appearance.current().highContrast; }, 5));
    // The sense is turned round: animations switched off means reduced motion on.
    desktop->setSetting("org.gnome.desktop.interface", "enable-animations", g_variant_new_boolean(FALSE));
    EXPECT_TRUE(waitFor([&] { return appearance.current().reducedMotion; }, 5));
    desktop->setSetting("org.freedesktop.appearance", "color-scheme",
                        g_variant_new_uint32(2)); // prefers light
    EXPECT_TRUE(waitFor([&] { return !appearance.current().dark; }, 5));
    // Contrast, motion and light: one report for each change, with no repeats.
    EXPECT_EQ(heard.size(), 3u);
    // What the command line fixed stays whatever the desktop says.
    appearance.fix(true, std::nullopt, false);
    // Dark was fixed on, reduced motion was fixed off and contrast was left open by nullopt. The
    // desktop now asks for the opposite of both fixed values.
    desktop->setSetting("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(0));
    desktop->setSetting("org.gnome.desktop.interface", "enable-animations", g_variant_new_boolean(FALSE));
    desktop->setSetting("org.freedesktop.appearance", "contrast", g_variant_new_uint32(0));
    // Contrast is the one value still free to follow and was sent last, so once it has changed the
    // two earlier settings have had their turn, and the checks below do not come too early.
    EXPECT_TRUE(waitFor([&] { return !appearance.current().highContrast; }, 5));
    EXPECT_TRUE(appearance.current().dark);
    EXPECT_FALSE(appearance.current().reducedMotion);
    // The appearance outlives this test, and the observer refers to the local heard.
    appearance.setObserver(nullptr);
}

TEST_F(DesktopServicesTest, MprisTellsThePlayerInFrontAndCarriesRequestsToIt) {
    MprisClient client;
    // Calls sent before the application owns its name would find nobody to answer.
    ASSERT_TRUE(waitFor([&] { return client.nameOwned(); }, 5));
    EXPECT_EQ(client.player("PlaybackStatus"), "'Stopped'");
    // The path that MPRIS reserves for "no track", told here because no player is in front yet.
    EXPECT_EQ(client.metadata("mpris:trackid"), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
    EXPECT_EQ(client.get("org.mpris.MediaPlayer2", "Identity"), "'qvplayer'");

    play(media().video(6), {"第一课 Lesson one", "入门 Getting started", "/tmp/art.png", true, false});
    auto engine = view->player();
    ASSERT_TRUE(waitFor([&] { return client.player("PlaybackStatus") == "'Playing'"; }, 5));
    EXPECT_EQ(client.metadata("xesam:title"), "第一课 Lesson one");
    EXPECT_EQ(client.metadata("xesam:album"), "入门 Getting started");
    EXPECT_EQ(client.metadata("mpris:artUrl"), "file:///tmp/art.png");
    // MPRIS counts in microseconds: 6 seconds are 6000000.
    EXPECT_EQ(client.metadata("mpris:length"), "6000000");
    EXPECT_EQ(client.player("CanGoNext"), "true");
    EXPECT_EQ(client.player("CanGoPrevious"), "false");
    // SetPosition has to name the track it is meant for, so the current identifier is kept for the
    // requests below.
    const std::string track = client.metadata("mpris:trackid");

    // Each request reaches the engine; the panel reads the result.
    ASSERT_TRUE(client.call("Pause"));
    // Paused before any seeking, so the positions compared below stand still.
    ASSERT_TRUE(waitFor([&] { return !engine->isPlaying(); }, 5));
    EXPECT_TRUE(waitFor([&] { return client.player("PlaybackStatus") == "'Paused'"; }, 5));
    // The signature (ox) is an object path and a 64-bit integer. The gint64 cast is needed because
    // g_variant_new takes variable arguments and would misread a plain int.
    ASSERT_TRUE(client.call("SetPosition", g_variant_new("(ox)", track.c_str(), gint64(4000000))));
    EXPECT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - 4) < 0.1; }, 5));
    // The engine is at 4 seconds already; the panel's Position is read after this advance and may
    // differ by 0.1 s, which is 100000 microseconds.
    advance(NowPlaying::kLookSeconds);
    EXPECT_TRUE(waitFor(
        [&] { return std::llabs(std::atoll(client.player("Position").c_str()) - 4000000) < 100000; }, 5))
        << client.player("Position");
    // Another track's position, or one past the end, is not this lesson's: ignored.
    ASSERT_TRUE(
        client.call("SetPosition", g_variant_new("(ox)", "/org/qvplayer/track/999", gint64(1000000))));
    ASSERT_TRUE(client.call("SetPosition", g_variant_new("(ox)", track.c_str(), gint64(60000000))));
    // Seek is relative, and so it also proves that both requests above were ignored: from 4
    // seconds, 2 back gives 2. Had the position moved to 1 or to the end at 6, the result would
    // not be 2.
    ASSERT_TRUE(client.call("Seek", g_variant_new("(x)", gint64(-2000000))));
    EXPECT_TRUE(waitFor([&] { return std::abs(engine->currentPlaybackTime() - 2) < 0.1; }, 5))
        << engine->currentPlaybackTime();
    // The player's own speeds: the nearest one, shown on its button; 0 is a pause.
    ASSERT_TRUE(client.set("Rate", 1.4));
    // 1.4 lies between the player's speeds and becomes 1.5. Floats can hold 1.5 exactly, so plain
    // equality works.
    EXPECT_TRUE(waitFor([&] { return engine->playbackRate() == 1.5f; }, 5)) << engine->playbackRate();
    EXPECT_TRUE(waitFor([&] { return client.player("Rate") == "1.5"; }, 5));
    ASSERT_TRUE(client.set("Volume", 0.25));
    // The request changes the shared system volume, which is why it is put back to 1 below for the
    // tests that follow.
    EXPECT_TRUE(waitFor([&] { return ui::SystemVolume::shared().value() == 0.25f; }, 5));
    ui::SystemVolume::shared().setValue(1);
    ASSERT_TRUE(client.call("PlayPause"));
    EXPECT_TRUE(waitFor([&] { return engine->isPlaying(); }, 5));
    // The lesson was set playing just before, so that the pause can be seen.
    ASSERT_TRUE(client.set("Rate", 0));
    EXPECT_TRUE(waitFor([&] { return !engine->isPlaying(); }, 5));

    // Next is the script's: the step handler hears it with the lesson's address.
    std::vector<std::string> steps;
    auto owner = std::make_shared<int>(0);
    // Keeps the direction and the address and leaves the middle argument unused. It refers to the
    // local steps, so it is taken away again before the test ends.
    NowPlaying::shared().setStepHandler(owner, [&](bool next, const std::string&, const std::string& url) {
        steps.push_back((next ? "next " : "previous ") + url);
    });
    ASSERT_TRUE(client.call("Next"));
    ASSERT_TRUE(client.call("Previous")); // the options said there is none
    EXPECT_TRUE(waitFor([&] { return !steps.empty(); }, 5));
    // The condition is never true, so this simply lets time pass, in which a wrongly forwarded
    // Previous could still arrive.
    waitFor([] { return false; }, 0.3);
    EXPECT_EQ(steps, std::vector<std::string>{"next " + media().video(6)});
    NowPlaying::shared().setStepHandler(nullptr, nullptr);

    // The player gone, the panel shows nothing playing; Quit ends the application.
    view->stop();
    view->removeFromSuperview();
    view.reset();
    EXPECT_TRUE(waitFor([&] { return client.player("PlaybackStatus") == "'Stopped'"; }, 5));
    // Quit belongs to MPRIS's root interface, while the client's call() speaks only to the Player
    // interface, so it is sent directly over the shared session connection.
    GVariant* quit = g_dbus_connection_call_sync(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                                 "org.mpris.MediaPlayer2.qvplayer", "/org/mpris/MediaPlayer2",
                                                 "org.mpris.MediaPlayer2", "Quit", nullptr, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_TRUE(quit);
    g_variant_unref(quit);
    // The answer to Quit may arrive before the handler has run, so the count is awaited.
    EXPECT_TRUE(waitFor([&] { return quits == 1; }, 5));
}

TEST_F(DesktopServicesTest, DownloadNoticesFollowTheSettingAndTheFocusAndAClickOpensTheLesson) {
    std::vector<std::string> opened;
    // A click on a notice hands back the key of its lesson, collected here.
    auto notices = std::make_shared<DownloadNotices>([&](const std::string& key) { opened.push_back(key); });
    int raised = 0;
    // The first handler brings the window to the front and is counted. The second, for keeping the
    // screen awake, is not needed here.
    ui::Application::shared().setDesktopHandlers([&] { ++raised; }, nullptr);
    // Only "l1" gets a title. The table's "thumb" has none and must stay silent even when it
    // finishes behind another window.
    notices->setTitle("l1", "第一课 Lesson one");
    auto record = [](std::string key, std::int64_t state, std::string reason = {}) {
        HWDownloadModel model("http://127.0.0.1/x.mp4", "/tmp/x.mp4", std::move(key));
        model.setState(state);
        model.setFailureReason(std::move(reason));
        return model;
    };
    // One row is one state change under one setting and focus. "background" tells only while the
    // application is not active, "always" tells in front too, and "never" not even of a failure.
    struct Case {
        const char* when;
        bool active;
        HWDownloadModel model;
        const char* summary; // none: no notice
        const char* body;
    } cases[] = {
        {"background", true, record("l1", HWDownloadStateFinished), nullptr, ""},
        {"background", false, record("l1", HWDownloadStateFinished), "下载完成：第一课 Lesson one", ""},
        {"background", false, record("l1", HWDownloadStateFailed, "HTTP 404"), "下载失败：第一课 Lesson one",
         "HTTP 404"},
        {"background", false, record("l1", HWDownloadStateDownloading), nullptr, ""},
        {"background", false, record("thumb", HWDownloadStateFinished), nullptr,
         ""}, // not named by the script
        {"always", true, record("l1", HWDownloadStateFinished), "下载完成：第一课 Lesson one", ""},
        {"never", false, record("l1", HWDownloadStateFailed, "x"), nullptr, ""},
    };
    // The desktop keeps the notices of all rows, so each row is checked against the number shown
    // before it.
    std::size_t count = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.when) + (c.active ? " in front" : " behind") + " st " +
                     std::to_string(c.model.state()) + " " + c.model.vid());
        ASSERT_TRUE(notices->setWhen(std::string(c.when)));
        // Setting and focus are in place before the change is told, as they decide whether a
        // notice appears.
        ui::Application::shared().setActive(c.active);
        notices->stateChanged(c.model);
        // Told on the main queue, then over the bus: wait for it, or long enough for it.
        if (c.summary) {
            ASSERT_TRUE(waitFor([&] { return desktop->shown().size() == count + 1; }, 5));
            const auto shown = desktop->shown().back();
            EXPECT_EQ(shown.summary, c.summary);
            EXPECT_EQ(shown.body, c.body);
            EXPECT_EQ(shown.app, "qvplayer");
            EXPECT_EQ(shown.desktopEntry, "qvplayer");
            EXPECT_FALSE(shown.icon.empty());
            // Actions come as pairs of identifier and label. "default" is the identifier that the
            // notification standard uses for a click on the notice itself.
            EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "打开"}));
            ++count;
        } else {
            // There is nothing to wait for when no notice is due, so 0.3 passes and the number
            // must not have grown.
            waitFor([] { return false; }, 0.3);
            EXPECT_EQ(desktop->shown().size(), count);
        }
    }
    // A word outside the three known ones is refused.
    EXPECT_FALSE(notices->setWhen(std::string("sometimes")));

    // A click on the failure's notice: the window comes to the front with that lesson.
    desktop->click(desktop->shown().back().id);
    // The notice clicked is the last one shown, from the "always" row, and it carries the key
    // "l1".
    EXPECT_TRUE(waitFor([&] { return !opened.empty(); }, 5));
    EXPECT_EQ(opened, std::vector<std::string>{"l1"});
    EXPECT_EQ(raised, 1);
    // The handlers live in the shared application and refer to the local raised.
    ui::Application::shared().setDesktopHandlers(nullptr, nullptr);
}

// Without a session bus nothing is asked of the desktop: the window's own way holds the
// screen saver off while a lesson plays.
TEST(DesktopServicesWithoutABusTest, TheWindowHoldsTheScreenSaverOffInstead) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied, because the pointer from getenv need not stay valid once the variable is removed.
    const std::string kept = address ? address : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<bool> asked;
    // Notes each time the window is told to keep the screen awake (true) or to let it sleep
    // (false).
    ui::Application::shared().setDesktopHandlers(nullptr, [&](bool awake) { asked.push_back(awake); });
    {
        // The inner scope ends the services before the list is checked, since the expected entry
        // comes from their end.
        DesktopServices services([] {});
        EXPECT_FALSE(services.onBus());
        EXPECT_EQ(sys::DesktopNotifier::shared(), nullptr);
    }
    EXPECT_EQ(asked, std::vector<bool>{false}); // let go at the end
    ui::Application::shared().setDesktopHandlers(nullptr, nullptr);
    // The environment belongs to the whole test process, so later tests get their address back; if
    // there was none, it stays unset.
    if (!kept.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

} // namespace
