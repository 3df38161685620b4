#pragma once
// randomSeed: the seed of a test that draws random cases. Fresh each run unless
// QV_TEST_SEED names one; printed either way, so a failure can be run again as it was.

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace testing_support {

inline std::uint32_t randomSeed(const char* test) {
    std::uint32_t seed = 0;
    if (const char* fixed = std::getenv("QV_TEST_SEED"); fixed && *fixed)
        seed = static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10));
    else
        seed = std::random_device{}();
    std::printf("%s: random seed %u (QV_TEST_SEED=%u repeats it)\n", test, seed, seed);
    std::fflush(stdout);
    return seed;
}

} // namespace testing_support
