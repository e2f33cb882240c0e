#pragma once
// Reads of a window, its display's monitors, the pointer and a web view, as
// plain records for the window queries, and the one change they may make.
// Main thread only; the window must still have its GTK window.

#include <optional>
#include <vector>

#include "bridge/windows/window_state.hpp"

namespace halvenor::shell {

class Window;
class Webview;

// Cached geometry and states with GTK's current switches and title.
bridge::WindowState read_window_state(const Window& window);

// The monitor GDK reports for the window, else the display's primary one.
std::optional<bridge::MonitorState> window_monitor(const Window& window);
std::optional<bridge::MonitorState> primary_monitor(const Window& window);
// Every monitor of the window's display, in GDK's order.
std::vector<bridge::MonitorState> display_monitors(const Window& window);
// The monitor GDK reports at a point in its own coordinates.
std::optional<bridge::MonitorState> monitor_at_point(const Window& window, int x, int y);

// The default seat's pointer on the default display, in physical pixels;
// (0, 0) on Wayland, where a client cannot learn it. None without a display,
// seat or pointer.
std::optional<bridge::PointerPosition> pointer_position();

void set_maximized(Window& window, bool maximized);

// The web view's allocated size with its window's scale factor. The web view
// must still have its WebKit view.
bridge::WebviewState read_webview_state(const Webview& webview);

}  // namespace halvenor::shell
