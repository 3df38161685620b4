#pragma once
// The diagnostic lines both players write about their engine's notifications, and the
// finish reason read from a finish notification.
//
// Thread: any; no state.

#include <string>

namespace foundation {
struct Notification;
}

namespace player_log {

// The integer value of the finish-reason entry (0 when there is none).
int finishReason(const foundation::Notification& notification);
std::string finishReasonName(int reason);
std::string loadStateLine(int loadState);
std::string playbackStateLine(int playbackState);

} // namespace player_log
