#pragma once
// DownloadHost: what the download manager needs of the program it runs in: a short
// message to the learner, an alert, the end of the background session's events, and the
// system's version (resume data written by some versions needs repair). The application
// gives one made of its views (modules' DownloadViewHost); a terminal tool may give its
// own. Without one, messages and alerts go to the log.
//
// Thread: a plain value; the manager calls it from its queue (each hook moves to the
// thread it needs itself).

#include <functional>
#include <string>

struct DownloadHost {
    std::function<void(const std::string& message, double seconds)> showMessage;
    std::function<void(const std::string& message)> showAlert;
    std::function<void()> backgroundEventsFinished;
    std::string systemVersion;
};
