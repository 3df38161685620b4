/*
 * Decides which of several claimants drives one shared movement, by keeping a list whose last
 * entry is the holder. claim() and release() change the list and call the start function of the
 * entry that comes to hold it.
 */
#include "player/WatermarkClaims.h"

#include "platform/foundation/RunLoop.h"

#include <algorithm>

WatermarkClaims& WatermarkClaims::shared() {
    static WatermarkClaims claims;
    return claims;
}

void WatermarkClaims::claim(Claim claim) {
    foundation::RunLoop::assertOnMainThread("WatermarkClaims::claim");
    const void* owner = claim.owner;
    // Done before the covered test, so an owner claiming again is not held back by its own earlier
    // full-screen claim.
    std::erase_if(m_claims, [&](const Claim& c) { return c.owner == owner; });
    const bool covered =
        claim.layer == Layer::Embedded && !m_claims.empty() && m_claims.back().layer == Layer::FullScreen;
    if (covered) {
        // Waits under the full-screen claim, newest of those below it.
        m_claims.insert(m_claims.end() - 1, std::move(claim));
        return;
    }
    m_claims.push_back(std::move(claim));
    if (m_claims.back().start)
        m_claims.back().start();
}

void WatermarkClaims::release(const void* owner) {
    foundation::RunLoop::assertOnMainThread("WatermarkClaims::release");
    // Asked before the erase; otherwise releasing a waiting claim could not be told from releasing
    // the holder's.
    const bool held = holds(owner);
    std::erase_if(m_claims, [&](const Claim& c) { return c.owner == owner; });
    if (held && !m_claims.empty() && m_claims.back().start)
        m_claims.back().start();
}

bool WatermarkClaims::holds(const void* owner) const {
    return !m_claims.empty() && m_claims.back().owner == owner;
}
