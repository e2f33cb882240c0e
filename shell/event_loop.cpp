#include "shell/event_loop.hpp"

#include <glib.h>

#include "shell/barrier.hpp"

#if defined(__SANITIZE_THREAD__)
#define HALVENOR_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HALVENOR_TSAN 1
#endif
#endif

#ifdef HALVENOR_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace halvenor::shell {
namespace {

// GLib hands a source's data to the loop's thread under a lock of its own,
// which ThreadSanitizer cannot see; these two tell it of that handoff.
void handing_over(void* data) {
#ifdef HALVENOR_TSAN
    __tsan_release(data);
#else
    (void)data;
#endif
}

void taking_over(void* data) {
#ifdef HALVENOR_TSAN
    __tsan_acquire(data);
#else
    (void)data;
#endif
}

}  // namespace

std::shared_ptr<EventLoop> EventLoop::create() {
    return std::shared_ptr<EventLoop>(new EventLoop());
}

EventLoop::EventLoop() : m_main_thread(std::this_thread::get_id()) {}

EventLoop::~EventLoop() = default;

bool EventLoop::post(LoopEvent event) { return post_or_keep(event); }

bool EventLoop::post_or_keep(LoopEvent& event) {
    bool schedule = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_exiting) return false;
        m_queue.push_back(std::move(event));
        schedule = !m_wakeup_pending;
        m_wakeup_pending = true;
    }
    if (schedule) schedule_dispatch();
    return true;
}

void EventLoop::schedule_dispatch() {
    // One dispatch source at a time drains the whole queue in order. The
    // source keeps the loop alive until it has run.
    auto* keep = new std::shared_ptr<EventLoop>(shared_from_this());
    handing_over(keep);
    g_idle_add_full(G_PRIORITY_DEFAULT, guarded<&EventLoop::on_dispatch>, keep,
                    [](gpointer data) { delete static_cast<std::shared_ptr<EventLoop>*>(data); });
}

gboolean EventLoop::on_dispatch(gpointer self) {
    taking_over(self);
    (*static_cast<std::shared_ptr<EventLoop>*>(self))->drain();
    return G_SOURCE_REMOVE;
}

void EventLoop::drain() {
    while (true) {
        std::optional<LoopEvent> event;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty() || m_handler == nullptr) {
                m_wakeup_pending = false;
                break;
            }
            event.emplace(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        // A queued event belongs to no call that could still be answered
        // with what it throws (calls answer their own failures further in).
        barrier("the event loop", [&] { (*m_handler)(*event); });
        if (m_exit_code) break;
    }
    // Events posted from here on schedule a dispatch of their own.
    if (!m_exit_code && m_cleared) (*m_cleared)();
}

void EventLoop::run(const std::function<void(LoopEvent&)>& handler,
                    const std::function<void()>& cleared, const std::function<void()>& finished) {
    {
        std::lock_guard lock(m_mutex);
        m_handler = &handler;
        m_cleared = &cleared;
    }
    // Anything queued before the loop started is delivered on the first
    // turn, behind the same barrier as every later turn (on_dispatch's).
    barrier("the event loop", [this] { drain(); });
    while (!m_exit_code) g_main_context_iteration(nullptr, TRUE);
    {
        std::lock_guard lock(m_mutex);
        m_handler = nullptr;
        m_cleared = nullptr;
    }
    if (finished) barrier("the end of the event loop", finished);
}

void EventLoop::exit(int code) {
    std::deque<LoopEvent> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_exit_code) return;
        m_exit_code = code;
        m_exiting = true;
        dropped.swap(m_queue);
    }
    // Tasks that never run break their promises, so waiting threads fail
    // instead of hanging. They go after the lock is released: a task may
    // hold a call whose answer, sent as it goes, posts to this loop.
    dropped.clear();
}

std::optional<int> EventLoop::exit_code() const {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

}  // namespace halvenor::shell
