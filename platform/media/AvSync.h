#pragma once
// AvSync: how far the pictures shown were from the sound's time (seconds), for benchmarks.
//
// Thread: a plain value.

namespace media {

struct AvSync {
    long pictures = 0;
    double meanAbs = 0;
    double maxAbs = 0;
};

} // namespace media
