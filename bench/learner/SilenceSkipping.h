#pragma once
// Skipping silence, measured: a generated lecture (a voice-like tone in bursts of 3–9 s,
// each followed by a quiet gap a third its length, 1–3 s: a quarter of it quiet) played
// to its end at 1x without and with skipping, wall time against wall time; the sound the
// engine put out (SDL's disk audio driver) read by FFmpeg's silencedetect, its loud time
// against the source's, so that no speech was skipped; and how soon a switch is heeded
// (on inside a gap: from the call to the skip asked).

#include <string>

// Run before anything opens the sound: it chooses SDL's audio driver. False on failure.
bool benchSilenceSkipping(const std::string& workDir, double seconds);
