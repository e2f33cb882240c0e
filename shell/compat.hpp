#pragma once
// API drift between WebKitGTK and GTK versions, kept in one place.

#include <webkit2/webkit2.h>

namespace halvenor::shell::compat {

// Deprecated since WebKitGTK 2.46 (scroll bars always follow the page there),
// still honoured by the 4.1 API we build against.
inline void disable_system_scrollbars(WebKitWebContext* context) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
#pragma GCC diagnostic pop
}

}  // namespace halvenor::shell::compat
