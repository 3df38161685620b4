#pragma once
// deliverKey: where a key goes, whichever way it came (the window, the automation host, a
// test): first to the application's key handlers (the player in front), then to the
// host's own keys: L, R and P turn the simulated device (a testing aid), PgUp, PgDn, Home
// and End page the front screen's main list, Escape closes the top presented controller.
// Answers whether anything took it.
//
// Thread: main thread only.

#include "platform/ui/KeyPress.h"

namespace ui {

bool deliverKey(const KeyPress& key);

} // namespace ui
