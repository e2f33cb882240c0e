#pragma once
// One top-level window: a GtkApplicationWindow holding a vertical box, with
// its cached geometry, its event listeners and its content.

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gobject.hpp"
#include "shell/types.hpp"

namespace halvenor::shell {

class Runtime;
class Webview;
class WindowMenuBar;

// A window that is closing: its entry is still in the store, its GTK window
// is already gone.
inline constexpr std::string_view window_gone_error = "the window is no longer available";

class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    WindowId id() const { return m_id; }
    const std::string& label() const { return m_label; }
    // Null once the window has been closed.
    GtkWindow* gtk_window() const { return m_window.get(); }
    GtkBox* box() const { return m_box; }
    Runtime& runtime() const { return m_runtime; }

    const WindowGeometry& geometry() const { return m_geometry; }
    bool maximizable() const { return m_maximizable; }
    bool minimizable() const { return m_minimizable; }
    // The theme the window's record fixes, if any.
    const std::optional<ThemeChoice>& theme() const { return m_theme; }
    int scale_factor() const;

    std::uint64_t add_listener(WindowListener listener);
    void remove_listener(std::uint64_t listener_id);

    // Releases and destroys the GTK window; "destroy" then removes the entry.
    void close();

    // Hands the event to the window's listeners and then to the application.
    void emit(const WindowEvent& event, const PreventSender* prevent = nullptr);

    // The web views inside the window, in creation order.
    const std::vector<std::unique_ptr<Webview>>& webviews() const { return m_webviews; }
    // True for a window whose content is exactly its own web view.
    bool is_webview_window() const { return m_webview_window; }

    // The window's menu bar, if any.
    WindowMenuBar* menu_bar() const { return m_menu_bar.get(); }
    void set_menu_bar(std::unique_ptr<WindowMenuBar> bar);

private:
    friend class Runtime;
    Window(Runtime& runtime, WindowId id, std::string label);

    void build(const WindowAttributes& attributes);
    void wire_signals();
    void refresh_geometry_from_gtk();
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure_event(GtkWidget*, GdkEventConfigure* event, gpointer self);
    static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_scale_factor(GObject*, GParamSpec*, gpointer self);
    static void on_resizable_changed(GObject*, GParamSpec*, gpointer header_bar);

    Runtime& m_runtime;
    WindowId m_id;
    std::string m_label;
    ObjectPtr<GtkWindow> m_window;
    GtkBox* m_box = nullptr;  // owned by the window
    WindowGeometry m_geometry;
    bool m_maximizable = true;
    bool m_minimizable = true;
    std::optional<ThemeChoice> m_theme;
    int m_scale_factor = 1;
    bool m_has_focus = false;
    std::map<std::uint64_t, WindowListener> m_listeners;
    std::uint64_t m_next_listener_id = 1;
    std::unique_ptr<WindowMenuBar> m_menu_bar;
    std::vector<std::unique_ptr<Webview>> m_webviews;
    bool m_webview_window = false;
};

}  // namespace halvenor::shell
