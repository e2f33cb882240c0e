/*
 * Runs queued functions on a fixed set of threads that the first spawn starts. One mutex guards
 * the queue, the thread list and the stop flag, but tasks run outside it. They are taken in queue
 * order and may overlap when there are several workers.
 */
#include "bridge/task_pool.hpp"

#include <pthread.h>

namespace halvenor::bridge {

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined without holding the mutex, which the workers need to drain the queue and leave.
    for (std::thread& worker : m_workers) worker.join();
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_workers.empty()) start_locked();
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

std::size_t TaskPool::worker_count() const {
    std::lock_guard lock(m_mutex);
    return m_workers.size();
}

void TaskPool::start_locked() {
    // hardware_concurrency may return 0 when the count is unknown; one worker is started then.
    const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) m_workers.emplace_back([this] { work(); });
}

void TaskPool::work() {
    pthread_setname_np(pthread_self(), task_worker_name);
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Stopping alone does not end a worker: tasks still queued at shutdown are run first.
            if (m_tasks.empty()) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

}  // namespace halvenor::bridge
