/*
 * Turns SIGTERM and SIGINT into one process-wide flag, which the handler sets and takeEndSignal()
 * reads and clears in one step.
 */
#include "platform/ui/Host.h"

#include <atomic>
#include <csignal>

namespace ui {

namespace {

std::atomic<bool> g_endSignalled{false};

void onEndSignal(int) {
    g_endSignalled = true;
}

} // namespace

void Host::catchEndSignals() {
    std::signal(SIGTERM, onEndSignal);
    std::signal(SIGINT, onEndSignal);
}

bool Host::takeEndSignal() {
    return g_endSignalled.exchange(false);
}

} // namespace ui
