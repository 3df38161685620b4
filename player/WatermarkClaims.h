#pragma once
// WatermarkClaims: which player the process's one watermark movement (watermark_ctrl)
// works for. The newest claim holds it, except that a player shown under a full-screen
// player does not take it over: its watermark stands still until the full-screen player
// lets go. A player that lets go hands the movement back to the newest claim left.
//
// Thread: main thread only. One per process.

#include <functional>
#include <memory>
#include <vector>

class WatermarkClaims {
public:
    enum class Layer { Embedded, FullScreen };
    // A claimant: its layer, and how it starts the movement for itself.
    struct Claim {
        const void* owner = nullptr;
        Layer layer = Layer::Embedded;
        std::function<void()> start; // starts the movement with the claimant's label and area
    };

    static WatermarkClaims& shared();

    // Asks for the movement: started at once unless a full-screen claim covers this one
    // (it is then started when that one lets go). Replaces an earlier claim of `owner`.
    void claim(Claim claim);
    // `owner` no longer shows a watermark; the newest claim left gets the movement back
    // when `owner` held it.
    void release(const void* owner);
    // Whether `owner` holds the movement now.
    bool holds(const void* owner) const;

private:
    std::vector<Claim> m_claims; // oldest first; the last one holds the movement
};
