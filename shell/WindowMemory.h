#pragma once
// WindowMemory: where qvplayer's window was at the end of the last run (its normal size
// and position, and whether it was maximised), kept in the state folder, so the next run
// opens it there. A file that is missing or unreadable means the desktop's default.
//
// Thread: main thread, at the start and the end of a run.

#include "platform/ui/WindowHost.h"

namespace WindowMemory {

ui::WindowPlacement recall();
void keep(const ui::WindowPlacement& placement);

} // namespace WindowMemory
