/*
 * Writes timestamps for launch steps to standard error when an environment variable is set, and
 * otherwise returns early. Two of the steps come from playback notifications, watched by observers
 * meant to be registered once.
 */
#include "shell/LaunchTrace.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PlaybackEngine.h"
#include "platform/ui/HeadlessHost.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <utility>

bool launchTracing() {
    // Read at the first call and kept, so a later change of the environment has no effect.
    static const bool on = std::getenv("QV_LAUNCH_TRACE") != nullptr;
    return on;
}

void launchTrace(const char* milestone) {
    if (!launchTracing())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast widens the seconds before the multiplication, where a 32-bit count would overflow:
    // 12 s and 5 ns print as 12000000005.
    std::fprintf(stderr, "launch-trace %s %lld\n", milestone,
                 static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}

void traceFirstPicture() {
    if (!launchTracing())
        return;
    // Held for the process's life: the milestones are told once each.
    static auto owner = std::make_shared<int>(0);
    static bool opened = false, shown = false;
    auto& center = foundation::NotificationCenter::defaultCenter();
    center.addObserver(owner, media::kPlaybackIsPreparedToPlayDidChangeNotification, {}, [](const auto&) {
        if (!std::exchange(opened, true))
            launchTrace("engine-open");
    });
    center.addObserver(owner, media::kPlaybackFirstPictureNotification, {}, [](const auto&) {
        // Set before the drawing below, so a notification posted during it returns here.
        if (std::exchange(shown, true))
            return;
        ui::HeadlessHost::renderScreen(); // what a window would show now
        launchTrace("first-picture");
    });
}
