#pragma once
// WatchRecorder: the stretches of a lesson the learner actually played, kept under the
// lesson's identity (the script's "lesson" option) whichever player plays it. The player
// tells it twice a second where the media is; a move forward with no seek asked or under
// way in between is a stretch played. What was played is written every
// kWriteEverySeconds of it, when playing stops and at the end, merged with what is stored
// (a crash loses at most the last few seconds; nothing is counted twice), in the
// application's settings: "QvWatched": identity → {stretches: [[start, end]...],
// duration}. Each write posts kWatchedProgressDidChangeNotification (userInfo: lesson).
// A lesson is complete once kCompleteShare of its duration was played.
//
// Thread: a recorder on the main thread only; read() and lessons() from any thread (the
// settings serialise them). Owned by its player's session.

#include "player/WatchedStretches.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kWatchedProgressDidChangeNotification = "QvWatchedProgressDidChangeNotification";

class WatchRecorder {
public:
    static constexpr double kCompleteShare = 0.9;
    static constexpr double kWriteEverySeconds = 5;

    // An empty identity records nothing.
    explicit WatchRecorder(std::string lesson = {});
    bool isActive() const { return !m_lesson.empty(); }

    // Where the media is (NaN while a seek is under way: the position then is not where
    // it will be), whether it plays, how many seeks its engine was asked so far, and its
    // duration (0 when unknown).
    void observe(double position, bool playing, std::uint64_t seeks, double duration);
    // Writes what was played and not yet written.
    void flush();

    // What is kept of a lesson: its stretches and duration.
    struct Progress {
        WatchedStretches stretches;
        double duration = 0;
        double watched() const { return stretches.watched(); }
        bool complete() const { return duration > 0 && watched() >= kCompleteShare * duration; }
        // {watched, duration, share, complete, stretches}, as the script reads it.
        foundation::Dictionary describe() const;
    };
    static Progress read(const std::string& lesson);
    // Every lesson with a record, by identity.
    static std::vector<std::string> lessons();

private:
    std::string m_lesson;
    WatchedStretches m_unwritten;
    double m_unwrittenSeconds = 0;
    double m_duration = 0;
    std::optional<double> m_last; // where the media was at the last look
    std::uint64_t m_seeks = 0;
};
