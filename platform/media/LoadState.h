#pragma once
// LoadState: how much of the media is in hand, as the engine reports it (the values are
// flags, and the numbers are kept: players and logs test them as bits).
//
// Thread: a plain enum.

namespace media {

enum LoadState : int {
    LoadStateUnknown = 0,
    LoadStatePlayable = 1,
    LoadStatePlaythroughOK = 2,
    LoadStateStalled = 4
};

} // namespace media
