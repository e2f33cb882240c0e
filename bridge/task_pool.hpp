#pragma once
// The asynchronous task run time on which command handlers run: one named
// worker per available processor, started on first use.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvenor::bridge {

inline constexpr const char* task_worker_name = "halvenor-task";

class TaskPool {
public:
    TaskPool() = default;
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void spawn(std::function<void()> task);
    std::size_t worker_count() const;

private:
    void start_locked();
    void work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    bool m_stopping = false;
};

// Evaluates scripts in web views from any thread. Returns false when the
// request cannot be made (the web view is gone or the loop has closed).
class ScriptSink {
public:
    virtual ~ScriptSink() = default;
    virtual bool evaluate(std::string_view webview_label, std::string script) = 0;
};

}  // namespace halvenor::bridge
