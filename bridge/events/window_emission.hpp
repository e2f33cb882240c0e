#pragma once
// What the shell's window events become on the page: the event's name and
// its payload, with sizes and positions converted to physical pixels.

#include <string>

#include "bridge/windows/window_event.hpp"

namespace halvenor::bridge {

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
