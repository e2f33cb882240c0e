#pragma once
// The windowing runtime: GTK initialisation, the GTK application, the event
// loop, the window store and the colour-scheme listener. Everything here runs
// on the main thread except EventLoop::post and friends.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"
#include "shell/event_loop.hpp"
#include "shell/gobject.hpp"
#include "shell/menu_bar.hpp"
#include "shell/types.hpp"
#include "shell/window_label.hpp"

namespace halvenor::shell {

class Window;
class Webview;
class WebContextStore;
struct WebviewAttributes;
struct WebviewSetup;

// What the application hears from the runtime; every call is on the main thread.
class RuntimeDelegate {
public:
    virtual ~RuntimeDelegate() = default;
    virtual void on_ready() = 0;
    virtual void on_menu_event(const std::string& id) = 0;
    // Window events after the window's own listeners have seen them; `prevent`
    // is set for close requests only.
    virtual void on_window_event(WindowId id, const std::string& label, const WindowEvent& event,
                                 const PreventSender* prevent) = 0;
    virtual void on_exit_requested(const PreventSender& prevent) = 0;
    virtual void on_main_events_cleared() = 0;
    virtual void on_exit() = 0;
};

inline constexpr std::string_view gtk_init_failed = "Failed to initialize gtk backend!";
inline constexpr std::string_view gtk_init_error_message = "Failed to initialize GTK";
inline constexpr std::string_view no_display_error =
    "GdkDisplay not found. This usually means `gkt_init` hasn't called yet.";
inline constexpr std::string_view window_create_error = "failed to create window";

class Runtime {
public:
    // Initialises GTK with the argument vector (GTK consumes its own options)
    // and creates the GTK application. `program_name` names the process's
    // windows to the desktop (see create); `application_name` is the name a
    // person reads, on the accessibility bus among others. A failure carries
    // the fatal message line.
    static Expected<std::unique_ptr<Runtime>, std::string> create(
        int& argc, char**& argv, const std::string& program_name,
        const std::string& application_name, const std::optional<std::string>& application_id);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    const std::shared_ptr<EventLoop>& loop() const { return m_loop; }
    GtkApplication* gtk_application() const { return m_application.get(); }

    // Runs the event loop until the last window is gone; returns the exit code.
    int run(RuntimeDelegate& delegate);

    // Creates a window (and, through `populate`, its content) from its
    // attributes. Main thread only.
    using Populate = std::function<Expected<void, Error>(Window&)>;
    Expected<Window*, Error> create_window(const WindowAttributes& attributes,
                                           const Populate& populate);

    // Creates a web view in the window and packs it below the menu bar.
    Expected<Webview*, Error> add_webview(Window& window, const WebviewAttributes& attributes,
                                          const WebviewSetup& setup);
    // Puts a menu bar built from `menu` at the top of the window, replacing
    // the one it had; detach_menu takes the window's menu bar away.
    void attach_menu(Window& window, menu::ObjectRef menu, bool app_wide);
    void detach_menu(Window& window);
    // Shows `menu` as a context menu over the window, at `at` or at the
    // pointer. False when GTK could not show it.
    bool popup_menu(Window& window, menu::ObjectRef menu, std::optional<PopupPoint> at);

    // The window's close path, as if the user had asked to close it: its
    // close-requested listeners may still hold it open.
    void request_close(WindowId id) { on_close_requested(id); }

    // The process-wide menu-activation forwarder every realised item calls.
    void set_menu_forwarder(MenuForwarder forwarder) { m_menu_forwarder = std::move(forwarder); }
    const MenuForwarder* menu_forwarder() const { return &m_menu_forwarder; }

    WebContextStore& web_contexts() { return *m_contexts; }

    Window* find_window(WindowId id) const;
    Window* find_window_by_label(std::string_view label) const;
    Window* find_window_by_gtk_id(guint gtk_id) const;
    std::vector<Window*> windows() const;
    Webview* find_webview(std::string_view label) const;
    Webview* find_webview(const WebKitWebView* view) const;

    // A WebDriver session attached: report the application and hand it the
    // main web view.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer runtime);

    // Applies a colour scheme to GTK's application-wide dark preference.
    static void apply_theme(ThemeChoice theme);

private:
    Runtime() = default;
    void handle(LoopEvent& event);
    void on_close_requested(WindowId id);
    void on_destroyed(WindowId id);
    void on_theme_changed(ThemeChoice theme);
    void dispatch_window_event(Window& window, const WindowEvent& event,
                               const PreventSender* prevent);
    // A predefined item's action in the window, run on the next loop turn,
    // when GTK has finished with the menu.
    PredefinedAction predefined_action(WindowId id);

    friend class Window;

    std::shared_ptr<EventLoop> m_loop;
    ObjectPtr<GtkApplication> m_application;
    RuntimeDelegate* m_delegate = nullptr;
    std::map<WindowId, std::unique_ptr<Window>> m_windows;
    std::map<guint, WindowId> m_gtk_ids;
    WindowId m_next_window_id = 1;
    std::unique_ptr<WebContextStore> m_contexts;
    MenuForwarder m_menu_forwarder;
    // Context menus being shown, until they close.
    std::map<std::uint64_t, std::unique_ptr<MenuPopup>> m_popups;
    std::uint64_t m_next_popup_id = 1;
};

}  // namespace halvenor::shell
