#include "platform/foundation/DispatchQueue.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace foundation {

// The queue's thread and everything it touches. The thread holds a reference, so a queue
// whose last owner lets go inside one of its own tasks can still finish that task.
struct DispatchQueue::Worker {
    std::string label;

    // All the following fields are protected by lock.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed;
    bool closing = false;
    bool running = false; // the thread runs a task
    bool held = false;    // a sync() caller runs a task on its own thread

    std::thread thread;

    void loop();
};

namespace {
thread_local const DispatchQueue::Worker* t_currentWorker = nullptr;
// Queues this thread holds through sync() (their task runs here while they wait).
thread_local std::vector<const DispatchQueue::Worker*> t_heldWorkers;
} // namespace

void DispatchQueue::Worker::loop() {
    setCurrentThreadName(label);
    t_currentWorker = this;
    std::unique_lock guard(lock);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        while (!delayed.empty() && delayed.begin()->first <= now) {
            tasks.push_back(std::move(delayed.begin()->second));
            delayed.erase(delayed.begin());
        }
        if (!tasks.empty() && !held) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            running = true;
            guard.unlock();
            task();
            task = nullptr; // release what the task captured before taking the lock again
            guard.lock();
            running = false;
            continue;
        }
        if (closing && tasks.empty() && !held)
            break;
        if (delayed.empty())
            changed.wait(guard);
        else {
            // A copy: the wait reads its deadline again after waking, when the entry may be
            // gone (a queue being destroyed clears what was delayed).
            const auto deadline = delayed.begin()->first;
            changed.wait_until(guard, deadline);
        }
    }
    t_currentWorker = nullptr;
}

DispatchQueue::DispatchQueue(std::string label, bool isMain)
    : m_label(std::move(label))
    , m_isMain(isMain) {
    if (m_isMain)
        return;
    m_worker = std::make_shared<Worker>();
    m_worker->label = m_label;
    m_worker->thread = std::thread([worker = m_worker] { worker->loop(); });
}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label) {
    return std::shared_ptr<DispatchQueue>(new DispatchQueue(std::move(label), false));
}

const std::shared_ptr<DispatchQueue>& DispatchQueue::main() {
    static const auto* queue = new std::shared_ptr<DispatchQueue>(new DispatchQueue("main", true));
    return *queue;
}

DispatchQueue::~DispatchQueue() {
    if (!m_worker)
        return;
    {
        std::lock_guard guard(m_worker->lock);
        m_worker->closing = true;
        m_worker->delayed.clear();
    }
    m_worker->changed.notify_one();
    if (t_currentWorker == m_worker.get())
        m_worker->thread.detach(); // we are inside its last task; it ends after that task
    else
        m_worker->thread.join();
}

void DispatchQueue::async(std::function<void()> task) {
    if (m_isMain) {
        RunLoop::main().post(std::move(task));
        return;
    }
    // Once the task is queued it may run and release this queue before we return, so
    // only the worker, held here, is touched after that.
    std::shared_ptr<Worker> worker = m_worker;
    {
        std::lock_guard guard(worker->lock);
        worker->tasks.push_back(std::move(task));
    }
    worker->changed.notify_one();
}

void DispatchQueue::asyncAfter(Duration delay, std::function<void()> task) {
    if (m_isMain) {
        // Delayed main-queue work follows the run loop's clock, so tests can move it.
        if (RunLoop::isMainThread())
            RunLoop::main().postAfter(delay, std::move(task));
        else
            RunLoop::main().post([delay, task = std::move(task)]() mutable {
                RunLoop::main().postAfter(delay, std::move(task));
            });
        return;
    }
    std::shared_ptr<Worker> worker = m_worker;
    {
        std::lock_guard guard(worker->lock);
        worker->delayed.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    worker->changed.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& task) {
    if (isCurrent())
        fatalError("sync onto queue '" + m_label + "' from a task already running on it would wait forever");
    if (m_isMain) {
        std::promise<void> done;
        async([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
        return;
    }
    // As libdispatch does, the task runs on the calling thread while the queue waits, after
    // everything submitted before it. When the queue is idle the caller simply takes it;
    // otherwise the queue's thread parks at this point of the queue until the task is done.
    std::shared_ptr<Worker> worker = m_worker;
    {
        std::unique_lock guard(worker->lock);
        if (!worker->running && !worker->held && worker->tasks.empty()) {
            worker->held = true;
            guard.unlock();
            t_heldWorkers.push_back(worker.get());
            task();
            t_heldWorkers.pop_back();
            guard.lock();
            worker->held = false;
            if (!worker->tasks.empty() || worker->closing)
                worker->changed.notify_one();
            return;
        }
    }
    std::promise<void> parked, release;
    auto released = release.get_future().share();
    async([&parked, released] {
        parked.set_value();
        released.wait();
    });
    parked.get_future().wait();
    t_heldWorkers.push_back(worker.get());
    task();
    t_heldWorkers.pop_back();
    release.set_value();
}

bool DispatchQueue::isCurrent() const {
    if (m_isMain)
        return RunLoop::isMainThread();
    if (t_currentWorker == m_worker.get())
        return true;
    return std::find(t_heldWorkers.begin(), t_heldWorkers.end(), m_worker.get()) != t_heldWorkers.end();
}

void DispatchQueue::assertCurrent() const {
    if (isCurrent())
        return;
    std::string where = !t_heldWorkers.empty() ? t_heldWorkers.back()->label
                        : t_currentWorker      ? t_currentWorker->label
                                               : currentThreadName();
    fatalError("expected to run on queue '" + m_label + "' but running on '" + where + "'");
}

} // namespace foundation
