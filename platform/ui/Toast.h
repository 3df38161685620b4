#pragma once
// Toast: a short message at the bottom of a view, shown for three seconds; a tap on it
// dismisses it at once. A new toast on the same view replaces the one showing. Whenever a
// toast comes or goes, kToastDidChangeNotification is posted (no sender): what keeps
// clear of toasts looks again.
//
// Thread: main thread only.

#include "platform/ui/View.h"

#include <string>

namespace ui {

class Label;

inline constexpr const char* kToastDidChangeNotification = "ToastDidChangeNotification";

class Toast {
public:
    static constexpr double kDuration = 3.0;
    // Answers the toast's own view (already added to `view`).
    static std::shared_ptr<View> show(const std::shared_ptr<View>& view, const std::string& message,
                                      double duration = kDuration);
    // The toast showing on `view`, or null.
    static std::shared_ptr<View> current(const View& view);
    static std::string messageOf(const View& toast);
};

} // namespace ui
