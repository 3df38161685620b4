// What the picture thread does with its front picture, case by case.

#include "platform/media/internal/PictureVerdict.h"

#include <gtest/gtest.h>

#include <cmath>

using media::PictureFacts;
using media::PictureVerdict;
using A = PictureVerdict::Action;
using R = PictureVerdict::Reason;

namespace {

// Sets the two times and leaves the other facts at their defaults, so each case below spells out
// only what makes it special.
PictureFacts playing(double pts, double clock) {
    PictureFacts f;
    f.pts = pts;
    f.clock = clock;
    return f;
}

} // namespace

TEST(PictureVerdictTest, EachCaseHasItsVerdict) {
    struct Case {
        const char* name;
        PictureFacts facts;
        A action;
        R reason;
        double wait;
    };
    // Takes the facts by value and returns the changed copy, so due stays as it is for the cases
    // that start from it.
    auto with = [](PictureFacts f, auto change) {
        change(f);
        return f;
    };
    const PictureFacts due = playing(5.0, 5.0);
    // Several cases set more than one flag to fix the precedence: stale wins over all, a seek not
    // made yet comes before the first picture of a seek, and that picture ignores both a pause and
    // silent audio. Waits are real seconds: 16 ms early at rate 2 is 8 ms, and 11 ms early at
    // normal speed is cut to 10. Being late is not enough to be dropped; at clock 5.0 a picture
    // for 4.8 goes only if the next, at 4.85, is due too.
    const Case cases[] = {
        {"due on the clock", due, A::Show, R::Due, 0},
        {"within the threshold", playing(5.009, 5.0), A::Show, R::Due, 0},
        {"early: waits the delay, at most 10 ms", playing(5.004 + 0.011, 5.004), A::Wait, R::Early, 0.01},
        {"early at 2x: half the delay", with(playing(5.016, 5.0), [](auto& f) { f.rate = 2.0; }), A::Wait,
         R::Early, 0.008},
        {"late, the next one due too: dropped", with(playing(4.8, 5.0), [](auto& f) { f.nextPts = 4.85; }),
         A::Drop, R::Late, 0},
        {"late, the next one not due yet: shown", with(playing(4.8, 5.0), [](auto& f) { f.nextPts = 5.2; }),
         A::Show, R::Due, 0},
        {"late, alone: shown", playing(4.8, 5.0), A::Show, R::Due, 0},
        {"a little late: shown", with(playing(4.95, 5.0), [](auto& f) { f.nextPts = 4.98; }), A::Show, R::Due,
         0},
        {"stale beats everything", with(due, [](auto& f) { f.stale = f.holdFirst = f.beforeSeek = true; }),
         A::Drop, R::Stale, 0},
        {"from before a seek not made yet", with(due, [](auto& f) { f.beforeSeek = f.holdFirst = true; }),
         A::Wait, R::BeforeSeek, 0.005},
        {"the first of a seek: shown early and paused",
         with(playing(9.0, 2.0), [](auto& f) { f.holdFirst = f.held = f.waitingForAudio = true; }), A::Show,
         R::Due, 0},
        {"the sound has not started the clock", with(due, [](auto& f) { f.waitingForAudio = true; }), A::Wait,
         R::AudioNotStarted, 0.005},
        {"paused", with(due, [](auto& f) { f.held = true; }), A::Wait, R::Held, 0.25},
        {"stalled: watched more often", with(due, [](auto& f) { f.held = f.buffering = true; }), A::Wait,
         R::Held, 0.01},
        {"free run ignores the clock", with(playing(9.0, 2.0), [](auto& f) { f.freeRun = true; }), A::Show,
         R::Due, 0},
        {"free run still holds a pause", with(playing(9.0, 2.0), [](auto& f) { f.freeRun = f.held = true; }),
         A::Wait, R::Held, 0.25},
        {"no time: shown", playing(NAN, 5.0), A::Show, R::Due, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The verdict depends on the facts passed in and nothing else, so no clock, thread or
        // picture is needed here.
        const PictureVerdict v = PictureVerdict::judge(c.facts);
        EXPECT_EQ(v.action, c.action);
        EXPECT_EQ(v.reason, c.reason);
        // The waits come from subtracting and dividing doubles, so they are compared with a tiny
        // margin instead of exactly.
        EXPECT_NEAR(v.waitSeconds, c.wait, 1e-9);
    }
}
