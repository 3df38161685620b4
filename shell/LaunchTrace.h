#pragma once
// Launch milestones for bench-launch: with QV_LAUNCH_TRACE set, each one is written to
// standard error as "launch-trace NAME NANOSECONDS" (the monotonic clock), and nothing
// otherwise.
//
// Thread: main thread.

void launchTrace(const char* milestone);
bool launchTracing();
