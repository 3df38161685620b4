#pragma once
// eventually: for tests whose work runs on other threads (a transfer, a queue, a server):
// looks at `holds` every 10 ms until it is true or `seconds` have passed. A wait that
// runs out is a test failure naming `what` (unless `what` is empty: the caller decides).
// Under a sanitizer everything runs several times slower, and so do the waits.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kSlowdown = 4;
#else
inline constexpr double kSlowdown = 1;
#endif

inline bool eventually(const std::function<bool()>& holds, double seconds, const std::string& what) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * kSlowdown);
    for (;;) {
        if (holds())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!what.empty())
        ADD_FAILURE() << "never: " << what << " (waited " << seconds * kSlowdown << " s)";
    return false;
}

} // namespace testing_support
