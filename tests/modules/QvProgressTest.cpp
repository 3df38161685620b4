// QvProgress: what a lesson with an identity played is told as it is written, and read.

#include "modules/ModulesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using foundation::Value;
using modules_test::ModulesTest;
using testing_support::ProbeLog;
using testing_support::TestHttpServer;

namespace {

// What a lesson with an identity played reaches the script as it is written, and on asking.
TEST_F(ModulesTest, WhatWasWatchedIsToldAndRead) {
    const std::string lesson = testing_support::MediaFiles::shared().silence(100);
    app("qv.events.addListener('QvProgress', 'Progress', (b) => qv.modules.Probe.report(b.lessons));"
        "const e = qv.ui.create('RNPlayerView', {src: {url: '" +
        lesson +
        "', lesson: 'L-watch'},"
        " style: {height: 200}}); root.add(e);");
    auto player = lastMView()->playerView();
    auto engine = player->player();
    ASSERT_TRUE(waitWithClock([&] { return engine->isPlaying() && engine->currentPlaybackTime() > 2.5; }));
    engine->pause(); // what played is written at the next look
    ASSERT_TRUE(waitWithClock([] { return ProbeLog::shared().size() >= 1; }));
    auto told = ProbeLog::shared().values();
    ASSERT_EQ(told.size(), 1u);
    const auto& watched = told[0]["L-watch"];
    EXPECT_GT(watched["watched"].doubleValue(), 1.5);
    EXPECT_LT(watched["watched"].doubleValue(), engine->currentPlaybackTime() + 0.01);
    EXPECT_NEAR(watched["duration"].doubleValue(), 100, 0.5);
    EXPECT_FALSE(watched["complete"].boolValue());
    EXPECT_EQ(watched["stretches"].array().size(), 1u);
    player->stop();

    ProbeLog::shared().clear();
    ASSERT_TRUE(run("qv.modules.QvProgress.read({lessons: ['L-watch', 'never played']});"));
    auto read = reports(1);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_DOUBLE_EQ(read[0]["L-watch"]["watched"].doubleValue(), watched["watched"].doubleValue());
    EXPECT_DOUBLE_EQ(read[0]["never played"]["watched"].doubleValue(), 0);
    EXPECT_EQ(read[0]["never played"]["stretches"].array().size(), 0u);
}

} // namespace
