#pragma once
// The transcript's search as the course application runs it: its own scripts (base.js,
// transcript.js from `appDir`) in a script runtime over a headless window, a 2-hour
// transcript of 1,500 cues in its list, and queries typed one after another; each timed
// from the call into the script to the list restyled and laid out. Prints the median and
// the slowest per query beside the same search done in C++ over the same texts.

#include <string>

// False when the scripts could not be run.
bool benchTranscriptSearch(const std::string& appDir);
