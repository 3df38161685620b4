// QvNavigation: back keys nothing else took go to the script that listens.

#include "modules/ModulesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using foundation::Value;
using modules_test::ModulesTest;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

// A back key goes to the script only when nothing before it wants it: the embedded
// player's full screen, a presented player, and a script that does not listen all come
// first, and then nothing changes from before.
TEST_F(ModulesTest, BackKeysNoOneTookGoToTheScriptThatListens) {
    EXPECT_FALSE(ui::deliverKey(ui::KeyPress::parse("escape"))); // no listener: untaken, as before
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    app("qv.events.addListener('QvNavigation', 'Back', () => qv.modules.Probe.report('back'));"
        "const e = qv.ui.create('RNPlayerView', {src: {url: '" +
        lesson + "'}, style: {height: 200}}); root.add(e);");
    auto player = lastMView()->playerView();
    ASSERT_TRUE(waitWithClock([&] { return player->player()->isPreparedToPlay(); }));
    const struct {
        const char* key;
        bool back;
    } keys[] = {{"escape", true},     {"backspace", true},     {"alt+left", true},
                {"ctrl+left", false}, {"shift+escape", false}, {"enter", false}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        ProbeLog::shared().clear();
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
    EXPECT_TRUE(ui::deliverKey(ui::KeyPress::parse("escape")));
    EXPECT_TRUE(waitWithClock([&] { return topMost() == root.get(); }));
    EXPECT_TRUE(ProbeLog::shared().values().empty());
}

} // namespace
