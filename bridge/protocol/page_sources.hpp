#pragma once
// The scripts of bridge/page/, embedded at build time (see
// bridge/protocol/embed_page_sources.cmake): each file's text without its leading
// comment. Placeholders of the form @NAME@ are filled by render_script()
// (bridge/protocol/script_template.hpp); what goes into each is described at the top
// of its .js file.

#include <string_view>

namespace halvenor::bridge::page_source {

// Injected into every document of the main frame, in this order.
extern const std::string_view message_interface;  // window.ipc, the fallback transport
extern const std::string_view bootstrap;          // the shell flag and the bridge object
extern const std::string_view transport;          // bridge.postMessage, holding the invoke key
extern const std::string_view metadata;           // the window's and web view's labels
extern const std::string_view core;               // callbacks, invoke, listeners, parked bodies

// Evaluated in a document to record and deliver events.
extern const std::string_view register_listener;
extern const std::string_view deliver_event;

// Family init scripts.
extern const std::string_view event_internals;  // event family: unregisterListener
extern const std::string_view drag_region;      // window family: drag regions

// Evaluated for the back and forward mouse buttons.
extern const std::string_view side_button_press;
extern const std::string_view side_button_release;

}  // namespace halvenor::bridge::page_source
