#pragma once
// Launch milestones for bench-launch: with QV_LAUNCH_TRACE set, each one is written to
// standard error as "launch-trace NAME NANOSECONDS" (the monotonic clock), and nothing
// otherwise.
//
// Thread: main thread.

void launchTrace(const char* milestone);
bool launchTracing();
// When tracing: "engine-open" when the first playback engine is prepared, and
// "first-picture" once the screen with its first picture is drawn (off-screen).
void traceFirstPicture();
