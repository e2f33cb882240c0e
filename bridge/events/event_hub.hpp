#pragma once
// The event hub: the listener registry under its lock, the event-id counter,
// and delivery of an emission to the application's web views.

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/events/event_names.hpp"
#include "bridge/events/event_target.hpp"
#include "bridge/events/listener_registry.hpp"
#include "bridge/protocol/document.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

// The application's table of live web views, as the event channel needs it.
class WebviewTable {
  public:
    virtual ~WebviewTable() = default;
    // Calls `visit` with the label of every live web view while holding the
    // table's lock; stops early when `visit` returns false.
    virtual void for_each_webview(const std::function<bool(std::string_view label)>& visit) = 0;
    // Queues a script for the document on the event loop. It never evaluates
    // on the calling thread and takes no lock of the table, so it may be
    // called inside for_each_webview. False when the request cannot be made.
    virtual bool post_script(const DocumentRef& document, std::string script) = 0;
};

// The listener registry under its lock, the event-id counter and delivery to
// the web views. Thread-safe; lock order is the web-view table, then the
// registry, then the document tracker.
class EventHub {
  public:
    EventHub(WebviewTable& webviews, const DocumentTracker& documents)
        : m_webviews(webviews), m_documents(documents) {}

    // The next event id; an id is used up even if its registration fails.
    EventId next_id() { return m_next_id.fetch_add(1, std::memory_order_relaxed); }

    // Fails with webview_unavailable_error when the web view no longer shows
    // the document, and with too_many_listeners_error when it is full.
    Expected<void, std::string> add_listener(const DocumentRef& document, std::string_view event,
                                             EventTarget target, EventId id);
    void remove_listener(std::string_view event, EventId id);
    bool holds_window_open(std::string_view event, std::string_view window_label) const;
    // The web view shows another document, or none: the listeners of
    // earlier documents go.
    void release_stale(std::string_view webview_label);

    // Native emissions: to every listener of the name, to those a target
    // reaches, and to a window. A bad name fails with the native name text.
    Expected<void, std::string> emit(std::string_view event, const nlohmann::json* payload);
    Expected<void, std::string> emit_to(const EventTarget& target, std::string_view event,
                                        const nlohmann::json* payload);
    Expected<void, std::string> emit_to_window(std::string_view window_label,
                                               std::string_view event,
                                               const nlohmann::json* payload);

    // Delivers a checked name and its serialized payload: one script per web
    // view whose current document has listeners of the name, carrying every
    // chosen id, for that document only. Stops at the first web view that
    // cannot take the request.
    Expected<void, std::string> deliver(std::string_view event, std::string_view payload_json,
                                        const EventFilter& filter);

  private:
    WebviewTable& m_webviews;
    const DocumentTracker& m_documents;
    mutable std::mutex m_mutex;
    ListenerRegistry m_registry;
    std::atomic<EventId> m_next_id{0};
};

}  // namespace halvenor::bridge
