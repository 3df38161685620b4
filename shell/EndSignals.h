#pragma once
// SIGTERM and SIGINT also stop a script that runs on and on. Call after the host has
// caught the signals: its handler still runs first, then the running script is asked to
// stop, so that the main loop gets to the end.
//
// Thread: main thread, once.

void interruptScriptsOnEndSignals();
