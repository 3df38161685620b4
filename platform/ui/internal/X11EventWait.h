#pragma once
// The window host's sleep on X11: in poll on the X connection and an eventfd of our own,
// so that a wake from another thread (a new video picture) costs one write and no trip
// through the X server, and a wake-up pumps SDL's X events only when the server sent some.
// Without X11 (Wayland, SDL's dummy driver) there is none and the host waits in SDL.
//
// Thread: wait() and hasXInput() on the main thread; wake() from any thread. Owned by the
// window host's state, made after its window and released before it.

#include "platform/foundation/FileDescriptor.h"

#include <memory>

struct SDL_Window;

namespace ui::internal {

class X11EventWait {
public:
    // Null unless `window` is an X11 window.
    static std::unique_ptr<X11EventWait> forWindow(SDL_Window* window);
    ~X11EventWait();
    X11EventWait(const X11EventWait&) = delete;
    X11EventWait& operator=(const X11EventWait&) = delete;

    void wake();
    // Sleeps up to `ms` until the X server has sent something or wake() was called; answers
    // whether X events wait to be pumped.
    bool wait(int ms);

private:
    X11EventWait(void* display, foundation::FileDescriptor wakeFd)
        : m_display(display)
        , m_wakeFd(std::move(wakeFd)) {}
    void* m_display;                     // the Display SDL's window lives on (SDL owns it)
    foundation::FileDescriptor m_wakeFd; // an eventfd: a write ends the wait
};

} // namespace ui::internal
