/*
 * Keeps page listeners per document and turns native events into scripts that call them. An
 * emission runs from an emit method into deliver, which walks the web views, finds the listeners
 * of each current document, filters their ids by target and posts a script. The registry takes no
 * lock itself and relies on the hub's mutex. Since deliver acquires that mutex inside the web view
 * walk, code already holding it must not start such a walk. Window events are first reduced to a
 * name and JSON payload by window_emission.
 */
#include "bridge/events.hpp"

#include <algorithm>

#include "acl/reserved_names.hpp"
#include "bridge/geometry.hpp"
#include "bridge/json_text.hpp"
#include "bridge/scripts.hpp"
#include "bridge/text.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kind_any = "Any";
constexpr std::string_view kind_any_label = "AnyLabel";
constexpr std::string_view kind_app = "App";
constexpr std::string_view kind_window = "Window";
constexpr std::string_view kind_webview = "Webview";
constexpr std::string_view kind_webview_window = "WebviewWindow";

// The one mapping between kinds and their JSON names, used for writing and for parsing. Its order
// is also the order in which unknown_kind_error lists the accepted names.
constexpr std::pair<EventTarget::Kind, std::string_view> kind_names[] = {
    {EventTarget::Kind::any, kind_any},
    {EventTarget::Kind::any_label, kind_any_label},
    {EventTarget::Kind::app, kind_app},
    {EventTarget::Kind::window, kind_window},
    {EventTarget::Kind::webview, kind_webview},
    {EventTarget::Kind::webview_window, kind_webview_window},
};

std::string_view kind_name(EventTarget::Kind kind) {
    for (const auto& [value, name] : kind_names) {
        if (value == kind) return name;
    }
    return kind_any;
}

std::string missing_field(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}

std::string field_type_error(std::string_view field, const json& value) {
    return "invalid type: " + std::string(value.type_name()) + " for field `" + std::string(field) +
           "`, expected a string";
}

std::string unknown_kind_error(std::string_view kind) {
    std::string text = "unknown variant `" + std::string(kind) + "`, expected one of ";
    bool first = true;
    for (const auto& [value, name] : kind_names) {
        if (!first) text += ", ";
        text += "`" + std::string(name) + "`";
        first = false;
    }
    return text;
}

ordered_json physical_size(const WindowEvent& event, int scale_factor) {
    // ordered_json keeps insertion order, so width is written before height; plain json would sort
    // the keys and put height first.
    return ordered_json{{"width", physical_length(event.width, scale_factor)},
                        {"height", physical_length(event.height, scale_factor)}};
}

// Drag positions are GTK's own numbers, written as floating-point JSON.
ordered_json drag_position(const WindowEvent& event) {
    return ordered_json{{"x", event.drag_x}, {"y", event.drag_y}};
}

}  // namespace

std::string shell_event_name(std::string_view suffix) {
    std::string name(names::event_prefix);
    name += suffix;
    return name;
}

bool is_valid_event_name(std::string_view name) { return text::is_name_text(name); }

std::string target_json(const EventTarget& target) {
    std::string text = "{\"kind\":\"" + std::string(kind_name(target.kind)) + "\"";
    // The label goes through js_string because parse_target accepts any string from the page, and
    // this text is later spliced into a script. A labelled Window target for main gives
    // {"kind":"Window","label":"main"}.
    if (target.has_label()) text += ",\"label\":" + js_string(target.label);
    text += "}";
    return text;
}

// Checks run from the outside in, and the first failure decides the error text: object, then kind,
// then label. Unknown fields are ignored, and so is a label given with a kind that doesn't carry
// one.
Expected<EventTarget, std::string> parse_target(const json& value) {
    if (!value.is_object()) {
        return unexpected("invalid type: " + std::string(value.type_name()) +
                          ", expected an event target");
    }
    const auto kind = value.find("kind");
    if (kind == value.end()) return unexpected(missing_field("kind"));
    if (!kind->is_string()) return unexpected(field_type_error("kind", *kind));
    const std::string& name = kind->get_ref<const std::string&>();
    const auto known = std::find_if(std::begin(kind_names), std::end(kind_names),
                                    [&](const auto& entry) { return entry.second == name; });
    if (known == std::end(kind_names)) return unexpected(unknown_kind_error(name));
    EventTarget target{known->first, {}};
    if (target.has_label()) {
        const auto label = value.find("label");
        if (label == value.end()) return unexpected(missing_field("label"));
        if (!label->is_string()) return unexpected(field_type_error("label", *label));
        target.label = label->get<std::string>();
    }
    return target;
}

// Decides whether an emission aimed at one target is heard by a listener registered with another.
// Any on either side matches at once. An emission to Window "main" reaches entries for Window
// "main" and AnyLabel "main", but not WebviewWindow "main" or Window "other".
bool target_reaches(const EventTarget& emitted, const EventTarget& entry) {
    using Kind = EventTarget::Kind;
    if (entry.kind == Kind::any || emitted.kind == Kind::any) return true;
    if (emitted.kind == Kind::app) return entry.kind == Kind::app;
    // The emitted target is neither Any nor App by now, so its label is what counts. Entries
    // without a label, such as App, drop out before labels are compared.
    if (!entry.has_label() || entry.label != emitted.label) return false;
    // Same label from here on: AnyLabel on either side matches every labelled
    // kind; otherwise the kinds must agree.
    return emitted.kind == Kind::any_label || entry.kind == Kind::any_label ||
           entry.kind == emitted.kind;
}

// Counts only listeners tied to this window by label. Any and AnyLabel entries don't qualify, even
// though either may still receive the event through another rule.
bool holds_window_open(std::string_view window_label, const EventTarget& entry) {
    return (entry.kind == EventTarget::Kind::window ||
            entry.kind == EventTarget::Kind::webview_window) &&
           entry.label == window_label;
}

// Narrower than target_reaches for a Window target: an AnyLabel entry with the same label is left
// out, while a WebviewWindow entry is let in.
bool window_rule_reaches(std::string_view window_label, const EventTarget& entry) {
    return entry.kind == EventTarget::Kind::any || holds_window_open(window_label, entry);
}

bool EventFilter::passes(const EventTarget& entry) const {
    switch (m_kind) {
        case Kind::none:
            return true;
        case Kind::target:
            return target_reaches(m_target, entry);
        case Kind::window:
            // The window filter has no field of its own for the label; it travels in m_target,
            // whose kind is not looked at here.
            return window_rule_reaches(m_target.label, entry);
    }
    return false;
}

// Returns false, with no listener stored, when the document is older than the one on record or
// when a new id would exceed the cap.
bool ListenerRegistry::insert(const DocumentRef& document, std::string_view event,
                              EventTarget target, EventId id) {
    auto webview = m_webviews.try_emplace(document.webview).first;
    WebviewListeners& listeners = webview->second;
    // Generations only move forward. With 5 on record, a late request from 4 is refused, while one
    // from 6 discards everything held for 5 and starts again with a count of zero.
    if (document.generation < listeners.generation) return false;
    if (document.generation > listeners.generation) {
        listeners = WebviewListeners{};
        listeners.generation = document.generation;
    }
    auto named = listeners.events.find(event);
    // Re-registering an id under the same event replaces its target and takes no extra slot. At
    // the cap, a known id therefore still succeeds while a new one is refused. The test precedes
    // the creation of the event's table, so a refusal leaves no empty table behind.
    const bool replaces = named != listeners.events.end() && named->second.contains(id);
    if (!replaces && listeners.count >= max_webview_listeners) return false;
    if (named == listeners.events.end()) {
        named = listeners.events.try_emplace(std::string(event)).first;
    }
    named->second.insert_or_assign(id, std::move(target));
    if (!replaces) ++listeners.count;
    return true;
}

void ListenerRegistry::release_except(std::string_view webview_label, std::uint64_t generation) {
    auto webview = m_webviews.find(webview_label);
    // An ended document has current generation 0, which differs from any live generation, so its
    // listeners are dropped as well.
    if (webview != m_webviews.end() && webview->second.generation != generation) {
        m_webviews.erase(webview);
    }
}

// No web view is named, so the id is removed from this event's table in every web view that has
// it.
void ListenerRegistry::remove(std::string_view event, EventId id) {
    for (auto& [label, listeners] : m_webviews) {
        auto named = listeners.events.find(event);
        if (named == listeners.events.end()) continue;
        // erase returns 1 or 0, which keeps the count exact when the id is unknown here. Empty
        // tables are dropped afterwards, so find returns null once the last listener for an event
        // is gone.
        listeners.count -= named->second.erase(id);
        if (named->second.empty()) listeners.events.erase(named);
    }
}

// The result points into the registry, so it may be used only while the caller's lock is held and
// before the next insert or removal. A document of another generation gets null, the same as one
// without listeners.
const ListenerRegistry::Listeners* ListenerRegistry::find(const DocumentRef& document,
                                                          std::string_view event) const {
    auto webview = m_webviews.find(document.webview);
    if (webview == m_webviews.end() || webview->second.generation != document.generation) {
        return nullptr;
    }
    auto named = webview->second.events.find(event);
    return named == webview->second.events.end() ? nullptr : &named->second;
}

bool ListenerRegistry::holds_window_open(std::string_view event, std::string_view window_label,
                                         const DocumentTracker& documents) const {
    for (const auto& [label, listeners] : m_webviews) {
        // Listeners of a replaced document may still be stored until they are released; skipping
        // them keeps a page that has gone from counting.
        if (listeners.generation != documents.current_generation(label)) continue;
        auto named = listeners.events.find(event);
        if (named == listeners.events.end()) continue;
        for (const auto& [id, target] : named->second) {
            // Qualified because the member function of the same name hides the free one.
            if (bridge::holds_window_open(window_label, target)) return true;
        }
    }
    return false;
}

std::size_t ListenerRegistry::count(std::string_view webview_label) const {
    auto webview = m_webviews.find(webview_label);
    return webview == m_webviews.end() ? 0 : webview->second.count;
}

std::string payload_text(const json* payload) {
    // A missing payload becomes the JSON literal null, so the delivery script always has a value
    // to splice in.
    if (!payload) return "null";
    return safe_dump(*payload);
}

std::string registration_script(std::string_view target_json, std::string_view event, EventId id,
                                std::uint32_t handler) {
    // The target is passed on unquoted because it is already JSON. Event "saved", id 5 and handler
    // 9 give the arguments "saved", 5, the target object and 9, in that order.
    return bridge_internal_call("listen", js_string(event) + ", " + std::to_string(id) + ", " +
                                              std::string(target_json) + ", " +
                                              std::to_string(handler));
}

std::string delivery_script(std::string_view event, std::string_view payload_json,
                            std::span<const EventId> ids) {
    // The name goes between single quotes as it is: the name rule keeps
    // quotes, backslashes and line breaks out of it.
    std::string script = "(function () { const fn = window['";
    // Eleven characters per id cover ten digits and a comma. This is only a size hint; the string
    // still grows if the text turns out longer.
    script.reserve(script.size() + event.size() + payload_json.size() + ids.size() * 11 + 64);
    script += names::listeners_function;
    script += "']; fn && fn({event: '";
    script += event;
    script += "', payload: ";
    script += payload_json;
    script += "}, [";
    // Ids 3 and 8 for event saved with no payload end up as fn({event: 'saved', payload: null},
    // [3,8]). The fn && guard makes the script do nothing in a page where the listener function
    // isn't defined.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) script += ',';
        script += std::to_string(ids[i]);
    }
    script += "]) })()";
    return script;
}

// The property is defined without writable or configurable, and its object is frozen, so page code
// can neither replace nor alter it. unregisterListener frees the callback behind a listener but
// leaves the listener table entry in place; an unknown event or id is ignored.
std::string event_internals_script() {
    // Bound when the document starts, before any page script can run.
    return "const bridge = window[" + js_string(names::bridge_object) +
           "];\n"
           "Object.defineProperty(window, " +
           js_string(names::event_internals) +
           ", {\n"
           "  value: Object.freeze({\n"
           "    unregisterListener: function unregisterListener(event, eventId) {\n"
           "      (function () {\n"
           "        const table = window[" +
           js_string(names::listeners_object) +
           "];\n"
           "        const listeners = table ? table[event] : undefined;\n"
           "        const listener = listeners ? listeners[eventId] : undefined;\n"
           "        if (listener) bridge.unregisterCallback(listener.handlerId);\n"
           "      })();\n"
           "    }\n"
           "  })\n"
           "});";
}

Expected<void, std::string> EventHub::add_listener(const DocumentRef& document,
                                                   std::string_view event, EventTarget target,
                                                   EventId id) {
    std::lock_guard lock(m_mutex);
    // Checked under the registry's lock: a document replaced now has its
    // listeners released after this, or this one is refused.
    if (!m_documents.is_current(document)) {
        return unexpected(std::string(webview_unavailable_error));
    }
    // insert also refuses older documents, but generations grow and this one was current a moment
    // ago, so nothing newer can be on record. A refusal here therefore means the cap.
    if (!m_registry.insert(document, event, std::move(target), id)) {
        return unexpected(std::string(too_many_listeners_error));
    }
    return {};
}

void EventHub::remove_listener(std::string_view event, EventId id) {
    std::lock_guard lock(m_mutex);
    m_registry.remove(event, id);
}

bool EventHub::holds_window_open(std::string_view event, std::string_view window_label) const {
    std::lock_guard lock(m_mutex);
    return m_registry.holds_window_open(event, window_label, m_documents);
}

// Has an effect only after the tracker has moved on: call it once a new document has begun or the
// old one has ended. While the stored generation is still current, nothing is released.
void EventHub::release_stale(std::string_view webview_label) {
    std::lock_guard lock(m_mutex);
    m_registry.release_except(webview_label, m_documents.current_generation(webview_label));
}

Expected<void, std::string> EventHub::emit(std::string_view event, const json* payload) {
    // delivery_script inserts the name unescaped and deliver doesn't check it, so each public emit
    // method has to do so before calling deliver.
    if (!is_valid_event_name(event)) {
        return unexpected(std::string(native_event_name_error) + std::string(event));
    }
    return deliver(event, payload_text(payload), EventFilter::none());
}

Expected<void, std::string> EventHub::emit_to(const EventTarget& target, std::string_view event,
                                              const json* payload) {
    if (!is_valid_event_name(event)) {
        return unexpected(std::string(native_event_name_error) + std::string(event));
    }
    return deliver(event, payload_text(payload), EventFilter::to(target));
}

Expected<void, std::string> EventHub::emit_to_window(std::string_view window_label,
                                                     std::string_view event, const json* payload) {
    if (!is_valid_event_name(event)) {
        return unexpected(std::string(native_event_name_error) + std::string(event));
    }
    return deliver(event, payload_text(payload), EventFilter::to_window(std::string(window_label)));
}

Expected<void, std::string> EventHub::deliver(std::string_view event, std::string_view payload_json,
                                              const EventFilter& filter) {
    bool failed = false;
    std::vector<EventId> ids;
    // The table's lock is held for the whole walk and the registry's is taken
    // inside it, once; both stay held while the scripts are queued, so no
    // registration or removal lands half way through an emission.
    std::unique_lock registry(m_mutex, std::defer_lock);
    m_webviews.for_each_webview([&](std::string_view webview_label) {
        // Taken at the first web view, not before the walk, to keep the order table first,
        // registry second. With no web views it is never taken, which is why the unlock below asks
        // first.
        if (!registry.owns_lock()) registry.lock();
        // Only the document shown now hears the event; the script is
        // dropped if another one commits before it runs.
        const DocumentRef document = m_documents.current(webview_label);
        const ListenerRegistry::Listeners* listeners = m_registry.find(document, event);
        if (!listeners) return true;
        // The buffer is reused between web views, so ids of the previous one must go. If the
        // filter passes none, the script is still posted, with an empty id list.
        ids.clear();
        for (const auto& [id, target] : *listeners) {
            if (filter.passes(target)) ids.push_back(id);
        }
        // The first failed post ends the walk with an error. Scripts already posted to earlier web
        // views are not taken back, so an error doesn't mean that nobody hears the event.
        if (!m_webviews.post_script(document, delivery_script(event, payload_json, ids))) {
            failed = true;
            return false;
        }
        return true;
    });
    if (registry.owns_lock()) registry.unlock();
    if (failed) return unexpected(std::string(webview_unavailable_error));
    return {};
}

// Each kind other than drag_drop returns straight from the first switch. Drag events leave it by
// break and are named by the second switch, according to their phase.
WindowEmission window_emission(const WindowEvent& event, bool webview_window) {
    using Kind = WindowEvent::Kind;
    namespace suffix = window_events;
    const std::string null = "null";
    switch (event.kind) {
        case Kind::resized:
            return {shell_event_name(suffix::resize),
                    safe_dump(physical_size(event, event.scale_factor))};
        case Kind::moved:
            return {
                shell_event_name(suffix::move),
                safe_dump(ordered_json{{"x", physical_coordinate(event.x, event.scale_factor)},
                                       {"y", physical_coordinate(event.y, event.scale_factor)}})};
        case Kind::close_requested:
            return {shell_event_name(suffix::close_requested), null};
        case Kind::destroyed:
            return {shell_event_name(suffix::destroyed), null};
        case Kind::focused:
            // One native kind covers both directions: gaining focus and losing it go out under
            // different event names, with no payload.
            return {shell_event_name(event.focused ? suffix::focus : suffix::blur), null};
        case Kind::scale_factor_changed:
            // A scale factor below 1 is reported as 1, and the cast stores it as a floating-point
            // number instead of an integer.
            return {shell_event_name(suffix::scale_change),
                    safe_dump(ordered_json{
                        {"scaleFactor", static_cast<double>(std::max(1, event.scale_factor))},
                        {"size", physical_size(event, event.scale_factor)}})};
        case Kind::theme_changed:
            // The payload is already JSON text, hence the quotes inside the literals. Any theme
            // other than dark is reported as light.
            return {shell_event_name(suffix::theme_changed),
                    event.theme == ThemeChoice::dark ? "\"dark\"" : "\"light\""};
        case Kind::drag_drop:
            break;
    }
    WindowEmission emission;
    // Set for drag events alone, and true only when the caller says the window is a webview
    // window.
    emission.to_any_label = webview_window;
    // Enter and drop carry the paths and the position. Over carries just the position, and leave
    // has nothing to report, so its payload is null.
    switch (event.drag) {
        case DragKind::enter:
            emission.name = shell_event_name(suffix::drag_enter);
            emission.payload_json =
                safe_dump(ordered_json{{"paths", event.paths}, {"position", drag_position(event)}});
            break;
        case DragKind::over:
            emission.name = shell_event_name(suffix::drag_over);
            emission.payload_json = safe_dump(ordered_json{{"position", drag_position(event)}});
            break;
        case DragKind::drop:
            emission.name = shell_event_name(suffix::drag_drop);
            emission.payload_json =
                safe_dump(ordered_json{{"paths", event.paths}, {"position", drag_position(event)}});
            break;
        case DragKind::leave:
            emission.name = shell_event_name(suffix::drag_leave);
            emission.payload_json = null;
            break;
    }
    return emission;
}

}  // namespace halvenor::bridge
