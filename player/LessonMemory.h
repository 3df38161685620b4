#pragma once
// LessonMemory: what a lesson keeps under the identity the script gives it (its "lesson"
// option), whichever player shows it and whether it plays from the server or from its
// download: the position and the speed last chosen in it. The speed last chosen in any
// lesson is the "cruise speed", where a lesson without its own starts. Kept in the
// application's settings ("QvLessons": identity → {position, speed}; "QvCruiseSpeed").
// Without an identity it keeps and gives nothing: the players' own keys stay as they are.
//
// Thread: main thread only (the settings are the main thread's).

#include <cstdint>
#include <optional>
#include <string>

class LessonMemory {
public:
    explicit LessonMemory(std::string lesson = {});

    bool isActive() const { return !m_lesson.empty(); }
    // The identity as kept: empty when none was given or it was refused.
    const std::string& lesson() const { return m_lesson; }
    std::optional<std::int64_t> position() const;
    void setPosition(std::int64_t seconds);
    // The lesson's own speed, else the cruise speed; none when neither was ever chosen.
    std::optional<float> speed() const;
    // The learner chose `rate` in this lesson: the lesson's speed and the cruise speed.
    void setSpeed(float rate);

private:
    std::optional<double> read(const char* field) const;
    void write(const char* field, double value);
    std::string m_lesson;
};
