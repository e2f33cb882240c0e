#pragma once
// The web view inside a window: WebKitGTK view, its web context and website
// data, its signal handlers and the queue of scripts that wait for the first
// committed page load.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/protocol/http.hpp"
#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"
#include "shell/gobject.hpp"
#include "shell/offline_page.hpp"
#include "shell/types.hpp"

namespace halvenor::shell {

class Window;
class Runtime;

// Web-view attributes derived from a window record.
struct WebviewAttributes {
    std::string label;
    std::string url;  // absolute
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool incognito = false;
    std::optional<std::string> proxy_url;
    bool browser_extensions_enabled = false;
    std::optional<Rgba> background_color;
    bool javascript_disabled = false;
    std::optional<std::string> data_directory;
    bool transparent = false;
    bool visible = true;
    bool focus = true;
};

using SchemeHandler = std::function<void(const std::string& webview_label, bridge::HttpRequest,
                                         bridge::HttpResponder)>;

struct SchemeRegistration {
    std::string scheme;
    SchemeHandler handler;
};

// What the bridge installs in every web view.
struct WebviewSetup {
    // Injected at document start into the main frame only, in this order.
    std::vector<std::string> init_scripts;
    // Registered on the web context once, in this order; taken names are skipped.
    std::vector<SchemeRegistration> schemes;
    // Name of the script message handler and its receiver: (label, posted text, page URL).
    std::string message_handler_name;
    std::function<void(const std::string&, std::string, std::string)> on_message;
    // Page-load notifications: (label, started (commit) or finished, URL).
    std::function<void(const std::string&, bool, const std::string&)> on_page_load;
    // The web view shows no document any more: the page closed it, or its
    // web process ended (label).
    std::function<void(const std::string&)> on_document_end;
};

class Webview {
  public:
    ~Webview();
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;

    const std::string& label() const { return m_label; }
    Window& window() const { return m_window; }
    // Null once the page closed the web view.
    WebKitWebView* view() const { return m_view.get(); }
    // The document's origin at creation: scheme://host[:port].
    const std::string& page_origin() const { return m_page_origin; }

    // Before the first committed load the script waits in the queue; after it,
    // it runs at once. Results and script errors are not reported.
    void evaluate_script(std::string script);

    // True while the web view shows the client's own page for a load that
    // could not reach its server. That page has the failed URL's origin but
    // is granted nothing.
    bool showing_offline_page() const { return m_offline.shown(); }

    // True from the end of the web process until the next load commits. A
    // script cannot run then (there is no page to run it), so the
    // navigation items reach the web view itself instead.
    bool web_process_gone() const { return m_web_process_gone; }
    // Loads the current URL again, starting a new web process if needed.
    void reload();

  private:
    friend class Runtime;
    Webview(Window& window, std::string label);

    Expected<void, Error> build(Runtime& runtime, const WebviewAttributes& attributes,
                                const WebviewSetup& setup);
    void connect_drag_and_drop();
    void run_script(const std::string& script);
    void flush_pending_scripts();
    void emit_drag(WindowEvent event);
    void cancel_pending_leave();
    void drag_moved_to(gint x, gint y);
    void request_uris(GtkWidget* widget, GdkDragContext* context, guint time);
    void finish_drop(GdkDragContext* context, guint time);

    static void on_close(WebKitWebView*, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                   GError* error, gpointer self);
    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer self);
    static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                   gpointer self);
    static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time,
                                 gpointer self);
    static void on_drag_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    // The idle turn after a drag-leave: the drag really left.
    static gboolean on_drag_left(gpointer self);
    static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint x, gint y,
                                      GtkSelectionData* data, guint info, guint time,
                                      gpointer self);

    Window& m_window;
    std::string m_label;
    ObjectPtr<WebKitWebView> m_view;
    ObjectPtr<WebKitUserContentManager> m_content_manager;
    std::string m_page_origin;
    ObjectPtr<GNetworkMonitor> m_network;
    offline::Tracker m_offline;
    bool m_web_process_gone = false;
    std::optional<std::vector<std::string>> m_pending_scripts = std::vector<std::string>{};
    std::function<void(const std::string&, std::string, std::string)> m_on_message;
    std::function<void(const std::string&, bool, const std::string&)> m_on_page_load;
    std::function<void(const std::string&)> m_on_document_end;
    // The address of the document the web view last committed. While a
    // navigation is still provisional the web view's own URI already names
    // its target; the document that is running is this one.
    std::string m_document_uri;

    // File drag state: paths of the drag in progress, and where it is.
    struct Drag {
        bool active = false;
        bool requested = false;
        bool dropping = false;
        std::vector<std::string> paths;
        double x = 0, y = 0;
        guint leave_source = 0;
    } m_drag;
};

// The page origin of a URL: scheme "://" host, and ":" port when one is named.
std::string origin_of(std::string_view url);

}  // namespace halvenor::shell
