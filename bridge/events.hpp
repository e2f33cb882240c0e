#pragma once
// The event channel's display-free core: event names and targets, the page
// listener registry, the rules that decide which listeners an emission
// reaches, the scripts that register, deliver and remove listeners in a page,
// and the hub that walks the application's web views to deliver an emission.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/document.hpp"
#include "bridge/expected.hpp"
#include "bridge/window_event.hpp"

namespace halvenor::bridge {

// Names one page listener registration; unique across all web views.
using EventId = std::uint32_t;

// The inner text of the invalid-arguments failure for a bad event name.
inline constexpr std::string_view invalid_event_name_error =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
// A native emission with a bad name fails with this text followed by the name.
inline constexpr std::string_view native_event_name_error =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";

// A document holds at most this many page listeners: a page that registers
// without unlistening would otherwise grow the registry, and the work of
// every emission, without end.
inline constexpr std::size_t max_webview_listeners = 10000;
inline constexpr std::string_view too_many_listeners_error =
    "too many event listeners: a web view holds at most 10000; unlisten some first";

// Suffixes of the events the shell emits about its windows; each event name
// is the reserved event prefix followed by one of them.
namespace window_events {
inline constexpr std::string_view resize = "resize";
inline constexpr std::string_view move = "move";
inline constexpr std::string_view close_requested = "close-requested";
inline constexpr std::string_view destroyed = "destroyed";
inline constexpr std::string_view focus = "focus";
inline constexpr std::string_view blur = "blur";
inline constexpr std::string_view scale_change = "scale-change";
inline constexpr std::string_view theme_changed = "theme-changed";
inline constexpr std::string_view drag_enter = "drag-enter";
inline constexpr std::string_view drag_over = "drag-over";
inline constexpr std::string_view drag_drop = "drag-drop";
inline constexpr std::string_view drag_leave = "drag-leave";
inline constexpr std::string_view window_created = "window-created";
inline constexpr std::string_view webview_created = "webview-created";
}  // namespace window_events

// The reserved prefix followed by the suffix.
std::string shell_event_name(std::string_view suffix);

// Unicode letters and digits and "-", "/", ":", "_"; the empty name is valid.
// Quotes and backslashes can never pass, which lets the delivery script write
// the name between single quotes as it is.
bool is_valid_event_name(std::string_view name);

// Which emissions a listener wants, or where an emission goes.
struct EventTarget {
    enum class Kind { any, any_label, app, window, webview, webview_window };
    Kind kind = Kind::any;
    std::string label;  // the labelled kinds only

    static EventTarget any() { return {}; }
    static EventTarget app() { return {Kind::app, {}}; }
    static EventTarget any_label(std::string label) { return {Kind::any_label, std::move(label)}; }
    static EventTarget window(std::string label) { return {Kind::window, std::move(label)}; }
    static EventTarget webview(std::string label) { return {Kind::webview, std::move(label)}; }
    static EventTarget webview_window(std::string label) {
        return {Kind::webview_window, std::move(label)};
    }
    bool has_label() const { return kind != Kind::any && kind != Kind::app; }
    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// Compact JSON with `kind` first and `label` second, e.g.
// {"kind":"Window","label":"main"}.
std::string target_json(const EventTarget& target);

// Reads one of the six target forms. Members other than `kind` and `label`
// are ignored; the error is the reader's text for what is wrong.
Expected<EventTarget, std::string> parse_target(const nlohmann::json& value);

// emit_to: does an emission to `emitted` reach a listener registered with
// `entry`? An `Any` listener is reached by everything.
bool target_reaches(const EventTarget& emitted, const EventTarget& entry);

// Emission to a window: `Any` listeners and those registered for the window
// as `Window` or `WebviewWindow` with its label. `AnyLabel` ones are not.
bool window_rule_reaches(std::string_view window_label, const EventTarget& entry);

// A close-requested listener with this target holds the labelled window open.
bool holds_window_open(std::string_view window_label, const EventTarget& entry);

// Which listeners of the name an emission reaches.
class EventFilter {
  public:
    static EventFilter none() { return EventFilter(Kind::none, {}); }
    // emit_to; an `Any` target is the same as no filter.
    static EventFilter to(EventTarget target) {
        return target.kind == EventTarget::Kind::any ? none()
                                                     : EventFilter(Kind::target, std::move(target));
    }
    static EventFilter to_window(std::string label) {
        return EventFilter(Kind::window, EventTarget::window(std::move(label)));
    }
    bool passes(const EventTarget& entry) const;

  private:
    enum class Kind { none, target, window };
    EventFilter(Kind kind, EventTarget target) : m_kind(kind), m_target(std::move(target)) {}
    Kind m_kind;
    EventTarget m_target;
};

// Web-view label -> event name -> listeners (event id -> target), for the
// document each web view shows. Ids grow with each registration, so
// iterating a name's listeners by id visits them in registration order.
// Listeners belong to the document that registered them: a later document's
// first registration drops those of the earlier one, and nothing is ever
// delivered for a document other than the one asked for. Not locked:
// EventHub guards it.
class ListenerRegistry {
  public:
    using Listeners = std::map<EventId, EventTarget>;

    // False, and nothing changes, when the document is older than the one
    // whose listeners the web view holds, or when it holds
    // max_webview_listeners listeners already.
    bool insert(const DocumentRef& document, std::string_view event, EventTarget target,
                EventId id);
    // Removes the id from the name's listeners in every web view, and the
    // name's entry once it is empty. Unknown names and ids are ignored.
    void remove(std::string_view event, EventId id);
    // The document's listeners of the name, or null when it has none.
    const Listeners* find(const DocumentRef& document, std::string_view event) const;
    // Any listener of the name, registered by the document its web view
    // shows now (`documents`), that holds the window open.
    bool holds_window_open(std::string_view event, std::string_view window_label,
                           const DocumentTracker& documents) const;
    // Drops the web view's listeners unless they belong to `generation`.
    void release_except(std::string_view webview_label, std::uint64_t generation);
    // How many listeners the web view holds, over all names.
    std::size_t count(std::string_view webview_label) const;

  private:
    struct WebviewListeners {
        std::uint64_t generation = 0;
        std::map<std::string, Listeners, std::less<>> events;
        std::size_t count = 0;
    };
    std::map<std::string, WebviewListeners, std::less<>> m_webviews;
};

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

// The payload as JSON text: null when absent. Text that is not valid UTF-8
// is written with replacement characters rather than failing.
std::string payload_text(const nlohmann::json* payload);

// Registration script: records the listener under its id in the document's
// listener table, through the bridge's own function.
std::string registration_script(std::string_view target_json, std::string_view event, EventId id,
                                std::uint32_t handler);

// Delivery script: hands the event to the page's delivery function with the
// ids of the listeners it reaches, all in one evaluation.
std::string delivery_script(std::string_view event, std::string_view payload_json,
                            std::span<const EventId> ids);

// The event family's page object with `unregisterListener(event, eventId)`,
// which removes the listener's callback from the page (not its table entry,
// and not the native registration).
std::string event_internals_script();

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

// What the shell's window event becomes on the page: its name, its payload
// as JSON text, and whether it goes to the window (the window rule) or to
// everything labelled like the window.
struct WindowEmission {
    std::string name;
    std::string payload_json;
    bool to_any_label = false;
};

// Sizes and positions become physical pixels (logical times the scale
// factor, rounded, clamped to the payload's type); drag positions stay as
// GTK reports them. Drags over a window whose content is its own web view
// go to everything labelled like the window.
WindowEmission window_emission(const WindowEvent& event, bool webview_window);

}  // namespace halvenor::bridge
