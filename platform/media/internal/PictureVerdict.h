#pragma once
// PictureVerdict: what the picture thread does with the picture at the front of its
// queue, decided from a few facts about it and the clock: show it, drop it, or wait (and
// for how long). Kept apart from the loop so that every case is named and can be tested
// on its own.
//
// Thread: pure functions, any thread.

#include <optional>

namespace media {

struct PictureFacts {
    bool stale = false;           // decoded before the newest flush (another serial)
    bool beforeSeek = false;      // a seek is asked for and not made yet
    bool holdFirst = false;       // the first picture, or the first of a seek: shown at once
    bool waitingForAudio = false; // the clock has not started, and the sound will start it
    bool held = false;            // paused by the owner, or stalled
    bool buffering = false;       // held because a stream ran dry
    bool freeRun = false;         // show each picture as soon as it is decoded (benchmarks)
    double pts = 0;               // the picture's time (NaN when it has none)
    double clock = 0;             // the master clock, started
    double rate = 1;
    std::optional<double> nextPts; // the next picture's time, when it is of the same serial
};

struct PictureVerdict {
    enum class Action { Wait, Drop, Show };
    enum class Reason { Stale, BeforeSeek, AudioNotStarted, Held, Early, Late, Due };
    Action action = Action::Show;
    Reason reason = Reason::Due;
    double waitSeconds = 0; // for Wait: the longest wait before judging again

    static PictureVerdict judge(const PictureFacts& facts);
};

// A picture is due within this of the clock; one this late is dropped when the next is
// due too.
inline constexpr double kSyncThreshold = 0.01;
inline constexpr double kLateDrop = 0.1;

} // namespace media
