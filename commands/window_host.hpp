#pragma once
// What the window and web-view families need from the windowing runtime, as
// plain values. The application implements it over the shell: every query
// runs on the event-loop thread, which owns the GTK objects, and the calling
// worker waits for the answer. Unit tests fake it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/support/expected.hpp"
#include "bridge/windows/window_state.hpp"

namespace halvenor::commands {

using bridge::MonitorState;
using bridge::PointerPosition;
using bridge::Rect;
using bridge::WebviewState;
using bridge::WindowState;

struct WebviewEntry {
    std::string window_label;
    std::string label;
};

// A host query that did not answer: the label named no window (or web
// view), or the shell's own error (the window was closed during the query,
// the event loop has ended), whose text the page receives.
struct HostError {
    bool not_found = false;
    std::string text;

    static HostError missing() { return {true, {}}; }
    static HostError shell(std::string message) { return {false, std::move(message)}; }
};

template <class T>
using HostResult = Expected<T, HostError>;

class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual HostResult<WindowState> window(std::string_view label) = 0;
    // The monitor GDK reports for the window, else the primary one, else none.
    virtual HostResult<std::optional<MonitorState>> current_monitor(std::string_view label) = 0;
    virtual HostResult<std::optional<MonitorState>> primary_monitor(std::string_view label) = 0;
    // Every monitor of the window's display, in GDK's order.
    virtual HostResult<std::vector<MonitorState>> available_monitors(std::string_view label) = 0;
    // The point is in GDK's own coordinates, unconverted.
    virtual HostResult<std::optional<MonitorState>> monitor_at_point(std::string_view label, int x,
                                                                     int y) = 0;
    // The window is only looked up. None when there is no display, seat or pointer.
    virtual HostResult<std::optional<PointerPosition>> cursor_position(std::string_view label) = 0;
    // Maximizes or restores the window as maximize_action() decides.
    virtual HostResult<void> toggle_maximize(std::string_view label) = 0;
    // The labels of the open windows, in the store's order.
    virtual HostResult<std::vector<std::string>> window_labels() = 0;

    virtual HostResult<WebviewState> webview(std::string_view label) = 0;
    virtual HostResult<std::vector<WebviewEntry>> webviews() = 0;

    // The desktop's colour scheme from the settings portal; light when it
    // cannot be read. Blocks the calling thread for up to the portal's
    // timeout, so it is never called on the event-loop thread.
    virtual bridge::ThemeChoice desktop_theme() = 0;
};

// What internal_toggle_maximize does to a window in the given state.
enum class MaximizeAction { none, maximize, unmaximize };

MaximizeAction maximize_action(bool resizable, bool maximized, bool maximizable);

}  // namespace halvenor::commands
