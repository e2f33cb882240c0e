#include "bridge/events/event_hub.hpp"

#include <vector>

#include "bridge/events/event_scripts.hpp"
#include "bridge/protocol/scripts.hpp"

namespace halvenor::bridge {

using nlohmann::json;

Expected<void, std::string> EventHub::add_listener(const DocumentRef& document,
                                                   std::string_view event, EventTarget target,
                                                   EventId id) {
    std::lock_guard lock(m_mutex);
    // Checked under the registry's lock: a document replaced now has its
    // listeners released after this, or this one is refused.
    if (!m_documents.is_current(document)) {
        return unexpected(std::string(webview_unavailable_error));
    }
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

void EventHub::release_stale(std::string_view webview_label) {
    std::lock_guard lock(m_mutex);
    m_registry.release_except(webview_label, m_documents.current_generation(webview_label));
}

Expected<void, std::string> EventHub::emit(std::string_view event, const json* payload) {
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
    // Made once for every web view the event reaches.
    const std::string payload = json_value_expression(payload_json);
    // The table's lock is held for the whole walk and the registry's is taken
    // inside it, once; both stay held while the scripts are queued, so no
    // registration or removal lands half way through an emission.
    std::unique_lock registry(m_mutex, std::defer_lock);
    m_webviews.for_each_webview([&](std::string_view webview_label) {
        if (!registry.owns_lock()) registry.lock();
        // Only the document shown now hears the event; the script is
        // dropped if another one commits before it runs.
        const DocumentRef document = m_documents.current(webview_label);
        const ListenerRegistry::Listeners* listeners = m_registry.find(document, event);
        if (!listeners) return true;
        ids.clear();
        for (const auto& [id, target] : *listeners) {
            if (filter.passes(target)) ids.push_back(id);
        }
        if (!m_webviews.post_script(document, delivery_script(event, payload, ids))) {
            failed = true;
            return false;
        }
        return true;
    });
    if (registry.owns_lock()) registry.unlock();
    if (failed) return unexpected(std::string(webview_unavailable_error));
    return {};
}

}  // namespace halvenor::bridge
