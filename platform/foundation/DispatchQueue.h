#pragma once
// DispatchQueue: a serial queue. Tasks run one at a time, in the order they were
// submitted, on the queue's own thread; DispatchQueue::main() runs them on the main
// run loop instead. An operation queue that runs one operation at a time is one of these.
//
// Thread: async, asyncAfter and sync from any thread. sync() runs its task on the calling
// thread while the queue waits, after everything submitted before it (the main queue runs
// it on the main thread); sync() onto a queue the caller is already running on, or holds
// through an outer sync(), would wait on itself forever: it is a fatal error naming the
// queue. Owned through shared_ptr; when the last owner lets go, tasks already submitted
// still run, delayed ones that are not due yet are dropped.

#include "platform/foundation/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace foundation {

class DispatchQueue {
public:
    static std::shared_ptr<DispatchQueue> create(std::string label);
    static const std::shared_ptr<DispatchQueue>& main();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return m_label; }

    void async(std::function<void()> task);
    void asyncAfter(Duration delay, std::function<void()> task);
    void sync(const std::function<void()>& task);

    template <class F> auto syncResult(F&& f) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            sync(f);
        } else {
            std::optional<R> result;
            sync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }

    // Whether the calling thread is running a task of this queue.
    bool isCurrent() const;
    // Ends the process with a message naming this queue when not isCurrent().
    void assertCurrent() const;

    struct Worker; // the queue's thread and its task list (DispatchQueue.cpp)

private:
    DispatchQueue(std::string label, bool isMain);

    std::string m_label;
    bool m_isMain;
    std::shared_ptr<Worker> m_worker; // null for the main queue
};

} // namespace foundation
