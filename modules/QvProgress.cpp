/*
 * Sends watch records to the script, either when it asks through read or when a player has written
 * one. Both paths end in tell, which fetches the records from WatchRecorder and puts them into a
 * single event.
 */
#include "modules/QvProgress.h"

#include "player/WatchRecorder.h"

QvProgress::QvProgress() {
    m_observation = foundation::NotificationCenter::defaultCenter().addObserver(
        kWatchedProgressDidChangeNotification, {}, [this](const foundation::Notification& n) {
            auto lesson = n.userInfo.find("lesson");
            // The listener check applies to this path only; an explicit read is answered without
            // it.
            if (lesson != n.userInfo.end() && lesson->second.isText() && hasListeners())
                tell({lesson->second.text()}, true);
        });
}

QvProgress::~QvProgress() {
    // The handler holds a bare this, so the observation must end before the object does.
    foundation::NotificationCenter::defaultCenter().removeObserver(m_observation);
}

std::vector<std::pair<std::string, QvProgress::Method>> QvProgress::methods() {
    return {{"read", [this](const foundation::Value& options) { read(options); }}};
}

void QvProgress::read(const foundation::Value& options) {
    std::vector<std::string> lessons;
    const foundation::Value& asked = options["lessons"];
    // An empty array asks for no lessons and gets an empty answer; only a missing or non-array
    // value means all. Entries that are not text are skipped.
    if (asked.isArray()) {
        for (const auto& id : asked.array())
            if (id.isText())
                lessons.push_back(id.text());
    } else {
        lessons = WatchRecorder::lessons();
    }
    tell(lessons, false);
}

void QvProgress::tell(const std::vector<std::string>& lessons, bool written) {
    foundation::Dictionary body;
    for (const auto& lesson : lessons)
        body[lesson] = foundation::Value(WatchRecorder::read(lesson).describe());
    sendEventWithName("Progress", {{"lessons", foundation::Value(std::move(body))},
                                   {"written", foundation::Value(written)}});
}
