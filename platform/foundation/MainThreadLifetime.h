#pragma once
// MainThreadLifetime: for an object of the main thread that is not shared-owned (a member
// of another), whether it still exists when work it posted to the main queue runs. The
// object holds the lifetime; the work holds a watcher. Both are used on the main thread
// only (alive() asserts it), where the object is also destroyed: it cannot go away while
// the work runs, so a watcher that answers alive stays right for the whole call.
//
// Thread: made anywhere; watched on the main thread only.

#include "platform/foundation/RunLoop.h"

#include <memory>

namespace foundation {

class MainThreadLifetime {
public:
    class Watcher {
    public:
        bool alive() const {
            RunLoop::assertOnMainThread("MainThreadLifetime::Watcher::alive");
            return !m_mark.expired();
        }

    private:
        friend class MainThreadLifetime;
        explicit Watcher(std::weak_ptr<const int> mark)
            : m_mark(std::move(mark)) {}
        std::weak_ptr<const int> m_mark;
    };

    MainThreadLifetime() = default;
    // A copy is another object: it does not share the original's watchers.
    MainThreadLifetime(const MainThreadLifetime&)
        : MainThreadLifetime() {}
    MainThreadLifetime& operator=(const MainThreadLifetime&) { return *this; }

    Watcher watcher() const { return Watcher(m_mark); }

private:
    std::shared_ptr<const int> m_mark = std::make_shared<const int>(0);
};

} // namespace foundation
