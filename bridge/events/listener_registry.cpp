/*
 * Stores page listeners by web view label, then event name, then id, for one document generation
 * per web view. Insert discards the listeners of an older generation when a newer one registers,
 * and find returns nothing for a generation that differs, so a replaced document's listeners are
 * not delivered to even before release_except drops them. Nothing here locks; EventHub calls it
 * with its mutex held.
 */
#include "bridge/events/listener_registry.hpp"

namespace halvenor::bridge {

bool ListenerRegistry::insert(const DocumentRef& document, std::string_view event,
                              EventTarget target, EventId id) {
    auto webview = m_webviews.try_emplace(document.webview).first;
    WebviewListeners& listeners = webview->second;
    if (document.generation < listeners.generation) return false;
    if (document.generation > listeners.generation) {
        listeners = WebviewListeners{};
        listeners.generation = document.generation;
    }
    auto named = listeners.events.find(event);
    const bool replaces = named != listeners.events.end() && named->second.contains(id);
    // Registering an id again under the same event only replaces its target, so it is allowed at
    // the limit. Checking before the name is added means a refusal leaves no empty event entry.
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
    if (webview != m_webviews.end() && webview->second.generation != generation) {
        m_webviews.erase(webview);
    }
}

void ListenerRegistry::remove(std::string_view event, EventId id) {
    // An id comes without its web view, so every web view is searched.
    for (auto& [label, listeners] : m_webviews) {
        auto named = listeners.events.find(event);
        if (named == listeners.events.end()) continue;
        // Erase returns 0 or 1, so the count drops only where the id was present.
        listeners.count -= named->second.erase(id);
        // Dropping an emptied name lets find return null, and deliver then queues no script for
        // that web view.
        if (named->second.empty()) listeners.events.erase(named);
    }
}

const ListenerRegistry::Listeners* ListenerRegistry::find(const DocumentRef& document,
                                                          std::string_view event) const {
    auto webview = m_webviews.find(document.webview);
    if (webview == m_webviews.end() || webview->second.generation != document.generation) {
        return nullptr;
    }
    auto named = webview->second.events.find(event);
    // The pointer refers into the registry and must not outlive the caller's lock, since a later
    // removal can destroy the list.
    return named == webview->second.events.end() ? nullptr : &named->second;
}

bool ListenerRegistry::holds_window_open(std::string_view event, std::string_view window_label,
                                         const DocumentTracker& documents) const {
    for (const auto& [label, listeners] : m_webviews) {
        if (listeners.generation != documents.current_generation(label)) continue;
        auto named = listeners.events.find(event);
        if (named == listeners.events.end()) continue;
        for (const auto& [id, target] : named->second) {
            // The qualifier is needed because the member of the same name hides the free function.
            if (bridge::holds_window_open(window_label, target)) return true;
        }
    }
    return false;
}

std::size_t ListenerRegistry::count(std::string_view webview_label) const {
    auto webview = m_webviews.find(webview_label);
    return webview == m_webviews.end() ? 0 : webview->second.count;
}

}  // namespace halvenor::bridge
