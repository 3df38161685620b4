#pragma once
// SessionBus: the desktop's session bus (GIO's GDBus) with a thread of its own that runs
// every callback of the services made on it: method calls, property reads, signals from
// other peers and the replies to our own calls. GDBus hands a callback to the main
// context that was the thread's default when it was set up, so all set-up happens on the
// bus thread too (post()).
//
// Thread: connect() and post() from any thread; connection() only on the bus thread.
// Owned through shared_ptr by the services on it; the thread and the connection end
// with the last owner (after the tasks already posted).

#include <functional>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace sys {

class SessionBus {
public:
    // The bus at `address` (empty: the session bus the environment names). None, after one
    // information line in the debug log, when there is no address or nothing answers: the
    // application then goes on without the desktop's services.
    static std::shared_ptr<SessionBus> connect(const std::string& address = {});
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    GDBusConnection* connection() const;
    // Runs `task` on the bus thread, after everything posted before it.
    void post(std::function<void()> task);
    // Waits until everything posted before this call ran (a no-op on the bus thread).
    void flush();
    bool isCurrent() const;
    // Ends the process with a message when not on the bus thread.
    void assertCurrent(const char* what) const;

    struct Loop; // the thread, its main context and the connection (SessionBus.cpp)

private:
    explicit SessionBus(std::shared_ptr<Loop> loop);
    std::shared_ptr<Loop> m_loop;
};

} // namespace sys
