#pragma once
// The page listener registry: for each web view, the listeners the document
// it shows has registered, by event name and id.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "bridge/events/event_target.hpp"
#include "bridge/protocol/document.hpp"

namespace halvenor::bridge {

// Names one page listener registration; unique across all web views.
using EventId = std::uint32_t;

// A document holds at most this many page listeners: a page that registers
// without unlistening would otherwise grow the registry, and the work of
// every emission, without end.
inline constexpr std::size_t max_webview_listeners = 10000;
inline constexpr std::string_view too_many_listeners_error =
    "too many event listeners: a web view holds at most 10000; unlisten some first";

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

}  // namespace halvenor::bridge
