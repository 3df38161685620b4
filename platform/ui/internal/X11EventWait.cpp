#include "platform/ui/internal/X11EventWait.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace ui::internal {

std::unique_ptr<X11EventWait> X11EventWait::forWindow(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 ||
        !info.info.x11.display)
        return nullptr;
    foundation::FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return nullptr;
    return std::unique_ptr<X11EventWait>(new X11EventWait(info.info.x11.display, std::move(wake)));
#else
    (void)window;
    return nullptr;
#endif
}

X11EventWait::~X11EventWait() = default;

void X11EventWait::wake() {
    const std::uint64_t one = 1;
    // A full counter already wakes the wait; nothing else can go wrong here.
    [[maybe_unused]] ssize_t n = write(m_wakeFd.get(), &one, sizeof one);
}

bool X11EventWait::wait(int ms) {
#if defined(SDL_VIDEO_DRIVER_X11)
    auto* display = static_cast<Display*>(m_display);
    // Sends what is buffered, and sees events already read off the connection (replies
    // waited for bring events along), which poll would not see.
    if (XPending(display) > 0)
        return true;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {m_wakeFd.get(), POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0)
        return false;
    if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(m_wakeFd.get(), &count, sizeof count);
    }
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
#else
    (void)ms;
    return true;
#endif
}

} // namespace ui::internal
