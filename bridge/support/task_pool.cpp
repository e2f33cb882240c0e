/*
 * Runs queued tasks on a set of worker threads. The first spawn starts the workers, which sleep on
 * m_wake and take tasks from the front of the queue; one mutex guards the queue, the worker list
 * and the stop flag. What a task throws goes to its failure handler, or else to m_uncaught.
 */
#include "bridge/support/task_pool.hpp"

#include <pthread.h>

#include <system_error>

#include "bridge/support/error.hpp"
#include "bridge/support/fatal.hpp"

namespace halvenor::bridge {
TaskPool::TaskPool(Uncaught uncaught) : m_uncaught(std::move(uncaught)) {
    if (!m_uncaught) {
        m_uncaught = [](std::string_view what) {
            fatal("a task of the program failed: " + std::string(what));
        };
    }
}

// Tasks already queued still run before the joins finish, since a worker leaves only once the
// queue is empty.
TaskPool::~TaskPool() {
    {
        // The flag is set under the mutex so that a worker between testing its condition and going
        // to sleep cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers) worker.join();
}

void TaskPool::spawn(std::function<void()> task, std::function<void(std::string_view)> on_failure) {
    {
        std::lock_guard lock(m_mutex);
        if (m_workers.empty()) start_locked();
        m_tasks.push_back(Task{std::move(task), std::move(on_failure)});
    }
    m_wake.notify_one();
}

std::size_t TaskPool::worker_count() const {
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

void TaskPool::start_locked() {
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    // A worker that cannot start leaves the ones that did; with none at all
    // the task stays queued, and the call that waits on it fails instead of
    // the program (std::system_error reaches the caller's barrier).
    for (unsigned i = 0; i < count; ++i) {
        try {
            m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            if (m_workers.empty()) throw;
            break;
        }
    }
}

// Runs without the mutex held, so a task may itself call spawn, and m_uncaught may be called on
// several workers at once.
void TaskPool::run(Task& task) const {
    try {
        task.run();
        return;
    } catch (...) {
        const std::string what = describe_exception(std::current_exception());
        if (task.on_failure) {
            try {
                task.on_failure(what);
                return;
            } catch (...) {
                m_uncaught(describe_exception(std::current_exception()));
                return;
            }
        }
        m_uncaught(what);
    }
}

void TaskPool::work() {
    // Linux limits thread names to 15 characters; this one has 13.
    pthread_setname_np(pthread_self(), task_worker_name);
    while (true) {
        Task task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // The wait ended with nothing queued, so the pool is stopping.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        run(task);
    }
}

}  // namespace halvenor::bridge
