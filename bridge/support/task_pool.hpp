#pragma once
// The asynchronous task run time on which command handlers run: one named
// worker per available processor, started on first use.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvenor::bridge {

inline constexpr const char* task_worker_name = "halvenor-task";

class TaskPool {
  public:
    // Hears what a task without a failure handler threw (and what a failure
    // handler threw itself): nothing of a call is left to answer, so the
    // default gives the fatal report, which ends the process.
    using Uncaught = std::function<void(std::string_view what)>;

    explicit TaskPool(Uncaught uncaught = {});
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Runs `task` on a worker. If it throws, `on_failure` hears what it threw
    // (a task that answers a call answers it with that text); without one,
    // the uncaught handler does.
    void spawn(std::function<void()> task,
               std::function<void(std::string_view what)> on_failure = {});
    std::size_t worker_count() const;

  private:
    struct Task {
        std::function<void()> run;
        std::function<void(std::string_view)> on_failure;
    };

    void start_locked();
    void work();
    void run(Task& task) const;

    Uncaught m_uncaught;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
};

}  // namespace halvenor::bridge
