/*
 * Takes snapshots of windows, monitors, the pointer and web views for the bridge, and switches a
 * window's maximized state. Window state is put together from two sources: the geometry and state
 * flags that Window caches from GTK events, and properties read from GTK at the time of the call.
 * Monitor lookups differ in how they pick a monitor and share one reader, which turns a missing
 * monitor into an empty result. The functions that take a window need its GTK window to exist, so
 * callers check for a closed one first.
 */
#include "shell/window_query.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "shell/webview.hpp"
#include "shell/window.hpp"

namespace halvenor::shell {
namespace {

bridge::Rect to_rect(const GdkRectangle& rectangle) {
    return {rectangle.x, rectangle.y, rectangle.width, rectangle.height};
}

// Accepts null so that callers can pass a GDK lookup straight in. A monitor without a model name
// keeps the default name. The work area is the geometry less the space that panels and docks
// reserve.
std::optional<bridge::MonitorState> read_monitor(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    bridge::MonitorState state;
    if (const char* model = gdk_monitor_get_model(monitor)) state.name = model;
    GdkRectangle rectangle{};
    gdk_monitor_get_geometry(monitor, &rectangle);
    state.geometry = to_rect(rectangle);
    gdk_monitor_get_workarea(monitor, &rectangle);
    state.work_area = to_rect(rectangle);
    state.scale_factor = gdk_monitor_get_scale_factor(monitor);
    return state;
}

// Needs an open window: after Window::close() there is no widget to ask.
GdkDisplay* display_of(const Window& window) {
    return gtk_widget_get_display(GTK_WIDGET(window.gtk_window()));
}

}  // namespace

// Position, size and the maximized, minimized, fullscreen and on-top flags come from the cache, so
// a change just requested shows up only after GTK has delivered its event. The other GTK
// properties are read live.
bridge::WindowState read_window_state(const Window& window) {
    GtkWindow* gtk = window.gtk_window();
    GtkWidget* widget = GTK_WIDGET(gtk);
    const WindowGeometry& geometry = window.geometry();
    bridge::WindowState state;
    state.inner = {geometry.inner_x, geometry.inner_y, geometry.inner_width, geometry.inner_height};
    state.outer = {geometry.outer_x, geometry.outer_y, geometry.outer_width, geometry.outer_height};
    state.scale_factor = gtk_widget_get_scale_factor(widget);
    state.maximized = geometry.maximized;
    state.minimized = geometry.minimized;
    state.fullscreen = geometry.fullscreen;
    state.always_on_top = geometry.always_on_top;
    state.focused = gtk_window_is_active(gtk);
    state.decorated = gtk_window_get_decorated(gtk);
    state.resizable = gtk_window_get_resizable(gtk);
    state.maximizable = window.maximizable();
    state.minimizable = window.minimizable();
    state.closable = gtk_window_get_deletable(gtk);
    state.visible = gtk_widget_is_visible(widget);
    state.enabled = gtk_widget_is_sensitive(widget);
    const char* title = gtk_window_get_title(gtk);
    // GTK returns null for a window without a title, and a string cannot be built from null.
    state.title = title ? title : "";
    state.theme = window.theme();
    return state;
}

// Falls back to the primary monitor when the window is not realized yet or GDK cannot place it.
// The result is empty if there is no primary monitor either.
std::optional<bridge::MonitorState> window_monitor(const Window& window) {
    GdkDisplay* display = display_of(window);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()))) {
        if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk)) {
            return read_monitor(monitor);
        }
    }
    return read_monitor(gdk_display_get_primary_monitor(display));
}

std::optional<bridge::MonitorState> primary_monitor(const Window& window) {
    return read_monitor(gdk_display_get_primary_monitor(display_of(window)));
}

std::vector<bridge::MonitorState> display_monitors(const Window& window) {
    GdkDisplay* display = display_of(window);
    std::vector<bridge::MonitorState> monitors;
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
        // An index for which GDK returns no monitor is skipped, so the list can be shorter than
        // the count. The order is GDK's own.
        if (auto monitor = read_monitor(gdk_display_get_monitor(display, index))) {
            monitors.push_back(std::move(*monitor));
        }
    }
    return monitors;
}

// For a point outside every monitor GDK picks a nearby one, so a result does not prove that the
// point is on it.
std::optional<bridge::MonitorState> monitor_at_point(const Window& window, int x, int y) {
    return read_monitor(gdk_display_get_monitor_at_point(display_of(window), x, y));
}

std::optional<bridge::PointerPosition> pointer_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
#ifdef GDK_WINDOWING_WAYLAND
    // Wayland does not tell clients where the pointer is on the screen, so the origin is reported
    // there. An empty result is kept for a missing display or pointer device.
    if (GDK_IS_WAYLAND_DISPLAY(display)) return bridge::PointerPosition{0.0, 0.0};
#endif
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    // GDK divides the server's position by the display's scale; multiplying
    // back gives the physical position, fractions included.
    GdkWindow* group = gdk_display_get_default_group(display);
    const int scale = group ? gdk_window_get_scale_factor(group) : 1;
    // For example, a GDK position of 100.5 at scale 2 becomes 201.
    return bridge::PointerPosition{x * scale, y * scale};
}

// This is a request to the window manager. The cached flag follows when the window-state event
// arrives, so a query made right after this call may still give the old value.
void set_maximized(Window& window, bool maximized) {
    if (maximized) {
        gtk_window_maximize(window.gtk_window());
    } else {
        gtk_window_unmaximize(window.gtk_window());
    }
}

// Needs a web view that the page has not closed, since view() is null after that. Width and height
// are the widget's current allocation, in GTK's unscaled units.
bridge::WebviewState read_webview_state(const Webview& webview) {
    GtkAllocation allocation{};
    gtk_widget_get_allocated_size(GTK_WIDGET(webview.view()), &allocation, nullptr);
    bridge::WebviewState state;
    // Every web view of this client fills its window's content below the
    // menu bar, so its position in the window is the origin.
    state.bounds = {0, 0, allocation.width, allocation.height};
    state.scale_factor = webview.window().scale_factor();
    return state;
}

}  // namespace halvenor::shell
