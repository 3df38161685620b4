#pragma once
// CaptionMemory: the caption track a learner chose last in a course (its language, else
// its label; "" for captions off), so that the course's next lesson starts with the same
// choice. Kept in the application's settings ("QvCaptions": course → choice); lessons
// without a course (the script's "course") share one entry under "". Only the learner's
// choice in the overlay is kept; the script's own choice is its default.
//
// Thread: main thread only (the settings are the main thread's).

#include <optional>
#include <string>

class CaptionMemory {
public:
    explicit CaptionMemory(std::string course = {});
    // The choice last made in the course; none when the learner never chose there.
    std::optional<std::string> chosen() const;
    void setChosen(const std::string& name);

private:
    std::string m_course;
    bool m_usable = true; // a course name too long or with a NUL is not kept
};
