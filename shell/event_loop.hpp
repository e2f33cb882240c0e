#pragma once
// The event loop of the main thread. Other threads hand it work through a
// queue; it delivers queued events one at a time in arrival order and sleeps in
// GTK's main iteration in between.

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>

#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::shell {

// The event that GTK's application activation queues first.
struct StartEvent {};
// A menu item was activated; carries the item's identifier.
struct MenuEvent {
    std::string id;
};
// Work sent from another thread (or deferred to the next loop turn).
using LoopTask = std::function<void()>;

using LoopEvent = std::variant<StartEvent, MenuEvent, LoopTask>;

inline constexpr std::string_view event_loop_closed_error = "the event loop has closed";

class EventLoop : public std::enable_shared_from_this<EventLoop> {
  public:
    static std::shared_ptr<EventLoop> create();
    ~EventLoop();

    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Thread-safe. Returns false when the loop has already decided to exit.
    bool post(LoopEvent event);
    // The same, but `event` is taken only when it is posted; otherwise it
    // stays with the caller (whose thread then decides where it ends).
    bool post_or_keep(LoopEvent& event);

    // Runs `work` on the main thread and waits for its result. On the main
    // thread it runs at once; after exit it fails with the closed-loop error.
    template <class F>
    auto run_on_main(F work) -> Expected<std::invoke_result_t<F>, Error>;

    bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

    // Main thread only: runs until an exit is decided, handing every queued
    // event to `handler`; `cleared` runs each time the queue has drained,
    // and `finished` once, after the loop has ended. All three run behind
    // the exception barrier: what they throw ends the process with the
    // fatal report.
    void run(const std::function<void(LoopEvent&)>& handler, const std::function<void()>& cleared,
             const std::function<void()>& finished = {});

    // Decides to exit with the code; an exit decision is never undone.
    void exit(int code);
    std::optional<int> exit_code() const;

  private:
    EventLoop();
    void schedule_dispatch();
    static gboolean on_dispatch(gpointer self);
    void drain();

    std::thread::id m_main_thread;
    mutable std::mutex m_mutex;
    std::deque<LoopEvent> m_queue;
    bool m_wakeup_pending = false;
    std::atomic<bool> m_exiting = false;
    std::optional<int> m_exit_code;
    const std::function<void(LoopEvent&)>* m_handler = nullptr;
    const std::function<void()>* m_cleared = nullptr;
};

template <class F>
auto EventLoop::run_on_main(F work) -> Expected<std::invoke_result_t<F>, Error> {
    using Result = std::invoke_result_t<F>;
    if (on_main_thread()) {
        if constexpr (std::is_void_v<Result>) {
            work();
            return {};
        } else {
            return work();
        }
    }
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    const bool posted = post(LoopTask([promise, work = std::move(work)]() mutable {
        // What the work throws belongs to the waiting thread, whose call
        // answers with it; it must not end the loop.
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise->set_value();
            } else {
                promise->set_value(work());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }));
    if (!posted) return unexpected(Error("EventLoop", std::string(event_loop_closed_error)));
    try {
        if constexpr (std::is_void_v<Result>) {
            future.get();
            return {};
        } else {
            return future.get();
        }
    } catch (const std::future_error&) {
        // The loop ended with the task still queued.
        return unexpected(Error("EventLoop", std::string(event_loop_closed_error)));
    }
}

}  // namespace halvenor::shell
