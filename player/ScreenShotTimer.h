#pragma once
// ScreenShotTimer: the snapshot allowance of the whole process: at most three snapshots
// within any 60 whole seconds. Accepted snapshots are remembered by their second (since
// 1970, fraction cut off) for as long as the process runs; a refusal changes nothing, and
// a snapshot whose picture could not be saved gives its place back.
//
// Thread: main thread only, like the snapshot buttons that ask it; only the creation of
// the single instance is safe from any thread.

#include <cstdint>
#include <vector>

class ScreenShotTimer {
public:
    static ScreenShotTimer& shareTimer();

    // Asks for a new snapshot now: true when accepted (and recorded), false when refused.
    bool caputerNew();
    const std::vector<std::int64_t>& shotTimeStamps() const { return m_shotTimeStamps; }
    // Gives back the place of a snapshot accepted at `stamp` that was not saved.
    void forgetShot(std::int64_t stamp);

    static constexpr std::size_t kShotsPerWindow = 3;
    static constexpr std::int64_t kWindowSeconds = 60;

    // Forgets every accepted snapshot; for tests.
    void resetForTesting() { m_shotTimeStamps.clear(); }

private:
    ScreenShotTimer() = default;
    std::vector<std::int64_t> m_shotTimeStamps; // oldest first
};
