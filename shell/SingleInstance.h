#pragma once
// SingleInstance: one qvplayer per home. The first run on a home holds the home's lock
// file (state/qvplayer.lock) while it runs; a later start on the same home hands what it
// was given (a file or address; nothing: only the window to the front) to that run over
// the session bus and ends, and with --new-instance, or when the running one cannot be
// reached, it is refused with a message: two runs never share one download store and
// settings.
//
// Thread: the main thread, at the start, before the window opens.

#include "platform/foundation/FileDescriptor.h"

#include <string>

class SingleInstance {
public:
    enum class Outcome { First, HandedOver, Refused };
    // `held` keeps the lock when this run is the first.
    static Outcome claim(const std::string& address, bool newInstance, foundation::FileDescriptor& held);
    // The bus name this run answers under (for the home in use).
    static std::string busName();
};
