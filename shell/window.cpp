/*
 * Creates a GTK application window from a record and turns its signals into the program's window
 * events. build() applies the attributes, shows the window, seeds the cached geometry and posts
 * wire_signals() to the loop, so close and focus handling start a turn later than geometry
 * tracking. The signal handlers are static functions that get the Window as user data; they update
 * the cached state first and then pass events to the runtime through emit(). Closing takes two
 * steps: a delete request is only forwarded to the runtime, and close() destroys the GTK window,
 * whose "destroy" signal reports the end by id.
 */
#include "shell/window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>

#include "shell/barrier.hpp"
#include "shell/menu_bar.hpp"
#include "shell/portal_theme.hpp"
#include "shell/runtime.hpp"
#include "shell/webview.hpp"

namespace halvenor::shell {
namespace {

// The colon splits the header bar's left side from its right side. The fixed layout leaves out the
// maximize button, because a window that cannot be resized has no use for it.
constexpr const char* layout_resizable = "menu:minimize,maximize,close";
constexpr const char* layout_fixed = "menu:minimize,close";

// Asks the display that was really opened, not just the build: a GTK with Wayland support can
// still run on X11. Without that support in the build the answer is false.
bool is_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
    return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
    return false;
#endif
}

}  // namespace

Window::Window(Runtime& runtime, WindowId id, std::string label)
    : m_runtime(runtime), m_id(id), m_label(std::move(label)) {}

// Signals are cut off first so that no handler runs on a half-destroyed Window. The web views hold
// a reference to this window, so they are dropped while its members still exist. After close() the
// pointer is already null and there is nothing to disconnect here; on_destroy() disconnects for
// itself.
Window::~Window() {
    if (m_window) g_signal_handlers_disconnect_by_data(m_window.get(), this);
    m_webviews.clear();
    m_menu_bar.reset();
}

void Window::set_menu_bar(std::unique_ptr<WindowMenuBar> bar) { m_menu_bar = std::move(bar); }

// Asks GTK while the window exists and falls back to the last cached factor once it is closed, so
// callers need no null check.
int Window::scale_factor() const {
    return m_window ? gtk_widget_get_scale_factor(GTK_WIDGET(m_window.get())) : m_scale_factor;
}

// Ids count up from 1 and are not reused after a removal: with listeners 1 and 2 added and 1
// removed, the next one gets 3. A stale id therefore cannot remove somebody else's listener.
std::uint64_t Window::add_listener(WindowListener listener) {
    const std::uint64_t id = m_next_listener_id++;
    m_listeners.emplace(id, std::move(listener));
    return id;
}

// An unknown or already removed id is ignored.
void Window::remove_listener(std::uint64_t listener_id) { m_listeners.erase(listener_id); }

// Runs once, after construction and before other code uses the GTK window. The order matters:
// visual, size limits, title bar and content are set before the window is shown, and the geometry
// is read after it.
void Window::build(const WindowAttributes& attributes) {
    m_maximizable = attributes.maximizable;
    m_minimizable = attributes.minimizable;
    m_theme = attributes.theme;

    // The window belongs to the GTK application; we keep our own reference so
    // the object outlives "destroy" until the entry is gone.
    GtkWidget* widget = gtk_application_window_new(m_runtime.gtk_application());
    m_window = ObjectPtr<GtkWindow>::ref(GTK_WINDOW(widget));
    GtkWindow* window = m_window.get();
    gtk_window_set_accept_focus(window, attributes.focused);
    // A parent label that is unknown, or whose GTK window is already closed, is skipped and the
    // window is built without a parent.
    if (attributes.parent) {
        if (Window* parent = m_runtime.find_window_by_label(*attributes.parent);
            parent && parent->gtk_window()) {
            gtk_window_set_transient_for(window, parent->gtk_window());
        }
    }

    // Client-side title bar on Wayland only; X11 window managers draw their own.
    if (is_wayland()) {
        GtkWidget* header = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
        g_object_set(header, "title", attributes.title.c_str(), "decoration-layout",
                     attributes.resizable ? layout_resizable : layout_fixed, nullptr);
        // The user data here is the header bar, not this Window, so the destructor's disconnect
        // does not cover this handler. The object connection does: GLib drops it when the header
        // bar goes away.
        g_signal_connect_object(window, "notify::resizable",
                                G_CALLBACK(guarded<&Window::on_resizable_changed>), header,
                                static_cast<GConnectFlags>(0));
        GtkWidget* event_box = gtk_event_box_new();
        gtk_event_box_set_above_child(GTK_EVENT_BOX(event_box), TRUE);
        gtk_widget_set_can_focus(event_box, FALSE);
        gtk_container_add(GTK_CONTAINER(event_box), header);
        gtk_window_set_titlebar(window, event_box);
    }

    // A 1 x 1 default size and then a resize: the default size would otherwise
    // become a floor that GTK refuses to shrink below.
    gtk_window_set_default_size(window, 1, 1);
    gtk_window_resize(window, static_cast<int>(std::lround(attributes.width)),
                      static_cast<int>(std::lround(attributes.height)));

    if (attributes.maximized) {
        // Maximizing waits for an idle turn, after the size set above has been requested. The
        // source holds its own reference to the window and releases it when done, so the pointer
        // stays valid even if the window is closed first.
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            [](gpointer data) -> gboolean {
                gtk_window_maximize(GTK_WINDOW(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(window), g_object_unref);
    } else {
        gtk_window_set_resizable(window, attributes.resizable);
    }
    gtk_window_set_deletable(window, attributes.closable);

    GdkGeometry hints{};
    int mask = 0;
    // On Wayland, GTK 3 sends the compositor a minimum from these hints with
    // its client-side shadows subtracted and its header bar ignored (a
    // minimum of 360 x 600 becomes 308 x 548, and the box 308 x 501). There
    // the box itself asks for the minimum (below), and GTK derives the
    // window's minimum from it, header bar included.
    const bool has_minimum = attributes.min_width || attributes.min_height;
    const bool minimum_by_hints = !is_wayland();
    if (has_minimum && minimum_by_hints) {
        // A side without a minimum becomes 0, which limits nothing: a record with only a minimum
        // width of 360 gives 360 x 0.
        hints.min_width = static_cast<int>(std::lround(attributes.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(attributes.min_height.value_or(0)));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (attributes.max_width || attributes.max_height) {
        // The hint covers both sides at once, so a missing side gets the largest 16-bit value: a
        // maximum width of 800 alone gives 800 x 32767.
        hints.max_width = static_cast<int>(std::lround(attributes.max_width.value_or(G_MAXINT16)));
        hints.max_height =
            static_cast<int>(std::lround(attributes.max_height.value_or(G_MAXINT16)));
        mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));

    // An explicit position wins over centring; with neither, placement is left to the window
    // manager.
    if (attributes.position) {
        gtk_window_move(window, static_cast<int>(std::lround(attributes.position->first)),
                        static_cast<int>(std::lround(attributes.position->second)));
    } else if (attributes.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    }

    // The visual has to be chosen before the window is realized. Without an RGBA visual the
    // default one stays. App-paintable stops GTK from drawing the theme's background, which would
    // otherwise cover the transparent area.
    if (attributes.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
    }

    m_box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    if (has_minimum && !minimum_by_hints) {
        // Here a missing side is -1, GTK's value for "no request", unlike the 0 used in the hints:
        // a minimum width of 360 alone requests 360 x -1.
        gtk_widget_set_size_request(
            GTK_WIDGET(m_box), static_cast<int>(std::lround(attributes.min_width.value_or(-1))),
            static_cast<int>(std::lround(attributes.min_height.value_or(-1))));
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(m_box));

    gtk_window_set_title(window, attributes.title.c_str());
    // The states from here to the sticky flag may be requested before the window is shown; GTK
    // applies them when it is mapped.
    if (attributes.fullscreen) gtk_window_fullscreen(window);
    // Shown below with all its children, header bar included: showing it
    // before them would size it without the header bar, which on Wayland
    // then takes its height out of the window's content.
    gtk_window_set_decorated(window, attributes.decorations);
    if (attributes.always_on_bottom) gtk_window_set_keep_below(window, TRUE);
    if (attributes.always_on_top) gtk_window_set_keep_above(window, TRUE);
    if (attributes.visible_on_all_workspaces) gtk_window_stick(window);

    // Follow the desktop's colour scheme from the first frame unless the
    // record fixes a theme.
    if (attributes.theme) {
        // The theme is applied through a static call that takes no window, so it is not tied to
        // this one. If the portal gives no answer either, the current theme stays.
        Runtime::apply_theme(*attributes.theme);
    } else if (const auto scheme = read_portal_color_scheme()) {
        Runtime::apply_theme(*scheme);
    }

    if (attributes.visible) {
        gtk_widget_show_all(widget);
    } else {
        gtk_widget_hide(widget);
    }

    // Geometry and state are tracked from the start; the remaining signals
    // are wired on the next loop turn.
    g_signal_connect(window, "configure-event", G_CALLBACK(guarded<&Window::on_configure_event>),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(guarded<&Window::on_window_state_event>), this);
    // Seeds the value that on_scale_factor() compares against, so only a later change is reported.
    m_scale_factor = gtk_widget_get_scale_factor(widget);
    refresh_geometry_from_gtk();
    // The task carries the id and looks the window up again, because the Window may be gone by the
    // time the loop runs it; a captured pointer would then dangle.
    m_runtime.m_loop->post(LoopTask([runtime = &m_runtime, id = m_id] {
        if (Window* self = runtime->find_window(id)) self->wire_signals();
    }));

    if (!attributes.icon.rgba.empty()) {
        ObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
            attributes.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
            static_cast<int>(attributes.icon.width), static_cast<int>(attributes.icon.height),
            static_cast<int>(attributes.icon.width * 4), nullptr, nullptr));
        gtk_window_set_icon(window, icon.get());
    }
    // Copied into the task because the attributes are only borrowed for this call. The window may
    // also be closed before the task runs, so both the entry and its GTK window are checked.
    const bool skip = attributes.skip_taskbar;
    m_runtime.m_loop->post(LoopTask([runtime = &m_runtime, id = m_id, skip] {
        if (Window* self = runtime->find_window(id); self && self->gtk_window()) {
            gtk_window_set_skip_taskbar_hint(self->gtk_window(), skip);
            gtk_window_set_skip_pager_hint(self->gtk_window(), skip);
        }
    }));
}

// Does nothing if the window was closed before this turn. It must run only once per window, since
// a second run would connect each handler twice and repeat the events.
void Window::wire_signals() {
    GtkWindow* window = m_window.get();
    if (!window) return;
    g_signal_connect(window, "delete-event", G_CALLBACK(guarded<&Window::on_delete_event>), this);
    g_signal_connect(window, "destroy", G_CALLBACK(guarded<&Window::on_destroy>), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(guarded<&Window::on_focus_in>), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(guarded<&Window::on_focus_out>), this);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(guarded<&Window::on_scale_factor>),
                     this);
}

// Fills the cache without waiting for a configure event. A window that is not realized yet, such
// as one built hidden, has no GdkWindow; its outer rectangle then simply equals the inner one.
void Window::refresh_geometry_from_gtk() {
    GtkWindow* window = m_window.get();
    if (!window) return;
    gtk_window_get_position(window, &m_geometry.inner_x, &m_geometry.inner_y);
    gtk_window_get_size(window, &m_geometry.inner_width, &m_geometry.inner_height);
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        // gtk_window_get_position reports where the window manager's frame
        // is; the inner position is the window's own origin on the screen,
        // as configure events report it later.
        gdk_window_get_origin(gdk, &m_geometry.inner_x, &m_geometry.inner_y);
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        m_geometry.outer_x = frame.x;
        m_geometry.outer_y = frame.y;
        m_geometry.outer_width = frame.width;
        m_geometry.outer_height = frame.height;
    } else {
        m_geometry.outer_x = m_geometry.inner_x;
        m_geometry.outer_y = m_geometry.inner_y;
        m_geometry.outer_width = m_geometry.inner_width;
        m_geometry.outer_height = m_geometry.inner_height;
    }
}

void Window::emit(const WindowEvent& event, const PreventSender* prevent) {
    m_runtime.dispatch_window_event(*this, event, prevent);
}

// The pointer is moved out before the destroy call, so handlers running during it already see
// gtk_window() as null, and a second close() does nothing. The local reference keeps the object
// alive until the call returns.
void Window::close() {
    if (ObjectPtr<GtkWindow> window = std::move(m_window)) {
        gtk_widget_destroy(GTK_WIDGET(window.get()));
        m_box = nullptr;
    }
}

// The request is posted rather than handled inside the signal, and carries the id so that it stays
// valid if the window disappears in between.
gboolean Window::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->m_runtime.m_loop->post(LoopTask(
        [runtime = &window->m_runtime, id = window->m_id] { runtime->on_close_requested(id); }));
    // GTK never destroys the window by itself; the close request decides.
    return TRUE;
}

// Disconnects here because close() has already emptied m_window, so the destructor could no longer
// do it. The runtime is told last, since it may drop this Window in response.
void Window::on_destroy(GtkWidget* widget, gpointer self) {
    auto* window = static_cast<Window*>(self);
    g_signal_handlers_disconnect_by_data(widget, self);
    window->m_runtime.on_destroyed(window->m_id);
}

gboolean Window::on_configure_event(GtkWidget* widget, GdkEventConfigure* event, gpointer self) {
    auto* window = static_cast<Window*>(self);
    WindowGeometry& geometry = window->m_geometry;
    // Compared before the cache is overwritten. With a cached 800 x 600 at (10, 20), an event of
    // 1024 x 600 at (10, 20) counts as resized but not as moved; an event that changes nothing
    // emits nothing.
    const bool moved = geometry.inner_x != event->x || geometry.inner_y != event->y;
    const bool resized =
        geometry.inner_width != event->width || geometry.inner_height != event->height;
    geometry.inner_x = event->x;
    geometry.inner_y = event->y;
    geometry.inner_width = event->width;
    geometry.inner_height = event->height;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        geometry.outer_x = frame.x;
        geometry.outer_y = frame.y;
        geometry.outer_width = frame.width;
        geometry.outer_height = frame.height;
    }
    // The cache is complete by now, so a listener that reads geometry() sees the new values. When
    // both changed, the resize is sent before the move.
    const int scale_factor = window->scale_factor();
    if (resized) {
        window->emit(WindowEvent{.kind = WindowEvent::Kind::resized,
                                 .width = event->width,
                                 .height = event->height,
                                 .scale_factor = scale_factor});
    }
    if (moved) {
        window->emit(WindowEvent{.kind = WindowEvent::Kind::moved,
                                 .x = event->x,
                                 .y = event->y,
                                 .scale_factor = scale_factor});
    }
    // FALSE lets GTK's own handler run too; it needs the configure event to lay out the content.
    return FALSE;
}

// The event carries the full new state, so a flag is cleared as well as set here. Nothing is
// emitted; the flags are kept for later queries.
gboolean Window::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    WindowGeometry& geometry = static_cast<Window*>(self)->m_geometry;
    const GdkWindowState state = event->new_window_state;
    geometry.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    geometry.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    geometry.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    geometry.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    return FALSE;
}

// The flag filters repeats: a second focus-in without a focus-out between them emits nothing. It
// starts false, so a focus-out before the first focus-in is silent too.
gboolean Window::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (!window->m_has_focus) {
        window->m_has_focus = true;
        window->emit(WindowEvent{.kind = WindowEvent::Kind::focused, .focused = true});
    }
    return FALSE;
}

gboolean Window::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    if (window->m_has_focus) {
        window->m_has_focus = false;
        window->emit(WindowEvent{.kind = WindowEvent::Kind::focused, .focused = false});
    }
    return FALSE;
}

// Notifications that leave the factor unchanged are dropped. The event carries the cached inner
// size, which a configure event may still update afterwards.
void Window::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    const int factor = window->scale_factor();
    if (factor == window->m_scale_factor) return;
    window->m_scale_factor = factor;
    window->emit(WindowEvent{.kind = WindowEvent::Kind::scale_factor_changed,
                             .width = window->m_geometry.inner_width,
                             .height = window->m_geometry.inner_height,
                             .scale_factor = factor});
}

// Keeps the maximize button in step with later changes of the resizable property; build() only
// sets the starting layout.
void Window::on_resizable_changed(GObject* window, GParamSpec*, gpointer header_bar) {
    g_object_set(header_bar, "decoration-layout",
                 gtk_window_get_resizable(GTK_WINDOW(window)) ? layout_resizable : layout_fixed,
                 nullptr);
}

}  // namespace halvenor::shell
