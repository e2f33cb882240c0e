#include "shell/webview.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/protocol/page_sources.hpp"
#include "bridge/protocol/script_template.hpp"
#include "shell/barrier.hpp"
#include "shell/compat.hpp"
#include "shell/offline_page.hpp"
#include "shell/runtime.hpp"
#include "shell/uri_list.hpp"
#include "shell/web_context.hpp"
#include "shell/window.hpp"

namespace halvenor::shell {
namespace {

constexpr guint back_button = 8;
constexpr guint forward_button = 9;
constexpr const char* uri_list_target = "text/uri-list";

// Re-creates a side-button press or release in the page: a DOM MouseEvent on
// the element under the pointer, followed (for "mouseup", unless the page
// cancelled it) by the history step the button stands for
// (bridge/page/side_button_press.js and side_button_release.js).
std::string side_button_script(const GdkEventButton& event) {
    const bool release = event.type == GDK_BUTTON_RELEASE;
    const int dom_button = event.button == back_button ? 3 : 4;
    // DOM "buttons": 8 for the back button, 16 for the forward button, plus
    // the primary, secondary and middle buttons still held.
    int buttons = 0;
    if (event.state & GDK_BUTTON1_MASK) buttons |= 1;
    if (event.state & GDK_BUTTON3_MASK) buttons |= 2;
    if (event.state & GDK_BUTTON2_MASK) buttons |= 4;
    if (!release) buttons |= dom_button == 3 ? 8 : 16;
    const int detail = event.type == GDK_2BUTTON_PRESS   ? 2
                       : event.type == GDK_3BUTTON_PRESS ? 3
                                                         : 1;
    nlohmann::json init = {
        {"bubbles", true},
        {"cancelable", true},
        {"composed", true},
        {"clientX", event.x},
        {"clientY", event.y},
        {"screenX", event.x_root},
        {"screenY", event.y_root},
        {"button", dom_button},
        {"buttons", buttons},
        {"detail", detail},
        {"ctrlKey", (event.state & GDK_CONTROL_MASK) != 0},
        {"shiftKey", (event.state & GDK_SHIFT_MASK) != 0},
        {"altKey", (event.state & GDK_MOD1_MASK) != 0},
        {"metaKey", (event.state & GDK_META_MASK) != 0},
    };
    const std::string x = nlohmann::json(event.x).dump();
    const std::string y = nlohmann::json(event.y).dump();
    if (!release) {
        return bridge::render_script(bridge::page_source::side_button_press,
                                     {{"INIT", init.dump()}, {"X", x}, {"Y", y}});
    }
    return bridge::render_script(bridge::page_source::side_button_release,
                                 {{"INIT", init.dump()},
                                  {"X", x},
                                  {"Y", y},
                                  {"HISTORY_STEP", dom_button == 3 ? "back" : "forward"}});
}

}  // namespace

std::string origin_of(std::string_view url) {
    const std::string text(url);
    Handle<GUri, g_uri_unref> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return {};
    std::string origin = std::string(g_uri_get_scheme(parsed.get())) + "://";
    if (const char* host = g_uri_get_host(parsed.get())) origin += host;
    if (const int port = g_uri_get_port(parsed.get()); port >= 0) {
        origin += ':';
        origin += std::to_string(port);
    }
    return origin;
}

Webview::Webview(Window& window, std::string label) : m_window(window), m_label(std::move(label)) {}

Webview::~Webview() {
    if (m_drag.leave_source) g_source_remove(m_drag.leave_source);
    if (m_content_manager) g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
    if (m_network) g_signal_handlers_disconnect_by_data(m_network.get(), this);
    if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

Expected<void, Error> Webview::build(Runtime& runtime, const WebviewAttributes& attributes,
                                     const WebviewSetup& setup) {
    auto acquired = runtime.web_contexts().acquire(attributes);
    if (!acquired) return unexpected(acquired.error());
    WebKitWebContext* context = *acquired;
    m_page_origin = origin_of(attributes.url);
    m_on_message = setup.on_message;
    m_on_page_load = setup.on_page_load;
    m_on_document_end = setup.on_document_end;

    m_content_manager = ObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    ObjectPtr<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
    m_view = ObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_content_manager.get(),
        "is-controlled-by-automation", webkit_web_context_is_automation_allowed(context),
        "website-policies", policies.get(), "web-context", context, nullptr)));
    WebKitWebView* view = m_view.get();

    if (attributes.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else if (attributes.background_color) {
        const Rgba& color = *attributes.background_color;
        const GdkRGBA rgba{color.red / 255.0, color.green / 255.0, color.blue / 255.0,
                           color.alpha / 255.0};
        webkit_web_view_set_background_color(view, &rgba);
    }

    if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view)) {
        webkit_input_method_context_set_enable_preedit(im, FALSE);
    }
    compat::disable_system_scrollbars(context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    // Every navigation starts a new document, also Back and Forward: a page
    // restored from the back-forward cache would come back to a bridge that
    // ended its listeners, channels, parked bodies and replies with it, and
    // to a close request it no longer holds.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_user_agent(
        settings, attributes.user_agent ? attributes.user_agent->c_str() : nullptr);
    // The web inspector stays off whatever the record asks for.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, !attributes.javascript_disabled);

    g_signal_connect(view, "close", G_CALLBACK(guarded<&Webview::on_close>), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(guarded<&Webview::on_button>), this);
    g_signal_connect(view, "button-release-event", G_CALLBACK(guarded<&Webview::on_button>), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(guarded<&Webview::on_load_changed>), this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(guarded<&Webview::on_web_process_terminated>), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(guarded<&Webview::on_decide_policy>), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(guarded<&Webview::on_load_failed>), this);
    // When the network comes back, a page that could not load tries again.
    m_network = ObjectPtr<GNetworkMonitor>::ref(g_network_monitor_get_default());
    g_signal_connect(m_network.get(), "network-changed",
                     G_CALLBACK(guarded<&Webview::on_network_changed>), this);

    if (!setup.message_handler_name.empty()) {
        webkit_user_content_manager_register_script_message_handler(
            m_content_manager.get(), setup.message_handler_name.c_str());
        const std::string signal = "script-message-received::" + setup.message_handler_name;
        g_signal_connect(m_content_manager.get(), signal.c_str(),
                         G_CALLBACK(guarded<&Webview::on_script_message>), this);
    }

    if (attributes.drag_drop_enabled) connect_drag_and_drop();

    gtk_box_pack_start(m_window.box(), GTK_WIDGET(view), TRUE, TRUE, 0);

    for (const std::string& source : setup.init_scripts) {
        const Handle<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(m_content_manager.get(), script.get());
    }

    runtime.web_contexts().register_schemes(context, setup.schemes);

    webkit_web_view_load_uri(view, attributes.url.c_str());
    if (attributes.visible) gtk_widget_show(GTK_WIDGET(view));
    if (attributes.focus) gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

void Webview::evaluate_script(std::string script) {
    if (m_pending_scripts) {
        m_pending_scripts->push_back(std::move(script));
        return;
    }
    run_script(script);
}

void Webview::run_script(const std::string& script) {
    if (!m_view) return;
    webkit_web_view_evaluate_javascript(m_view.get(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Webview::flush_pending_scripts() {
    if (!m_pending_scripts) return;
    std::vector<std::string> scripts = std::move(*m_pending_scripts);
    m_pending_scripts.reset();
    for (const std::string& script : scripts) run_script(script);
}

void Webview::on_close(WebKitWebView* view, gpointer self) {
    // Only the web view goes; the window stays open and empty.
    auto* webview = static_cast<Webview*>(self);
    g_signal_handlers_disconnect_by_data(view, self);
    ObjectPtr<WebKitWebView> gone = std::move(webview->m_view);
    gtk_widget_destroy(GTK_WIDGET(gone.get()));
    if (webview->m_on_document_end) webview->m_on_document_end(webview->m_label);
}

gboolean Webview::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    if (event->button != back_button && event->button != forward_button) return FALSE;
    static_cast<Webview*>(self)->evaluate_script(side_button_script(*event));
    return TRUE;
}

void Webview::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    webview->m_web_process_gone = true;
    if (webview->m_on_document_end) webview->m_on_document_end(webview->m_label);
    std::fprintf(
        stderr,
        "the web process of web view '%s' ended (%s); Navigate > Reload loads the page again\n",
        webview->m_label.c_str(),
        reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                             : "terminated");
}

void Webview::reload() {
    if (m_view) webkit_web_view_reload(m_view.get());
}

void Webview::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* committed = webkit_web_view_get_uri(view);
        webview->m_document_uri = committed ? committed : "";
        webview->m_web_process_gone = false;
        // Every commit either shows the offline page just asked for or a
        // real document, which ends the offline page.
        webview->m_offline.committed();
        webview->flush_pending_scripts();
    }
    if ((event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) &&
        webview->m_on_page_load) {
        const char* uri = webkit_web_view_get_uri(view);
        webview->m_on_page_load(webview->m_label, event == WEBKIT_LOAD_COMMITTED, uri ? uri : "");
    }
}

// A main-frame load that could not reach its server shows the client's own
// page instead of WebKit's one-line error. It is loaded as the failed URL's
// content, so Reload, the Retry button and Navigate > Reload try that URL
// again. Cancelled loads and URLs the web view cannot show stay WebKit's.
gboolean Webview::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri,
                                 GError* error, gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    // Whatever failed (this load, or an offline page asked for earlier that
    // a reload or navigation replaced), the offline page asked for so far
    // will not be the next document.
    webview->m_offline.load_failed();
    if (!error || !failing_uri) return FALSE;
    const bool online =
        !webview->m_network || g_network_monitor_get_network_available(webview->m_network.get());
    const auto reason = offline::classify(g_quark_to_string(error->domain), error->code, online);
    if (!reason) return FALSE;
    const std::string page = offline::render_page(*reason, failing_uri, error->message);
    webview->m_offline.page_requested();
    // The failed URL is the document's address too: without it the page
    // would be about:blank and reloading would not retry.
    webkit_web_view_load_alternate_html(view, page.c_str(), failing_uri, failing_uri);
    return TRUE;
}

void Webview::on_network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    if (available && webview->m_offline.shown() && webview->m_view) {
        webkit_web_view_reload(webview->m_view.get());
    }
}

gboolean Webview::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // The navigation handler allows every URI, parsable or not.
    webkit_policy_decision_use(decision);
    return TRUE;
}

void Webview::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    if (!webview->m_on_message || !webview->m_view) return;
    CharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    // The sender is the committed document, whatever a provisional load says.
    webview->m_on_message(webview->m_label, text ? std::string(text.get()) : std::string(),
                          webview->m_document_uri);
}

// File drops: the shell takes URI-list drags away from WebKit, reports them as
// window events and finishes the drop itself, so the page's drop handlers
// never receive native files. Other drags (text within the page) stay WebKit's.
void Webview::connect_drag_and_drop() {
    GtkWidget* widget = GTK_WIDGET(m_view.get());
    g_signal_connect(widget, "drag-motion", G_CALLBACK(guarded<&Webview::on_drag_motion>), this);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(guarded<&Webview::on_drag_drop>), this);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(guarded<&Webview::on_drag_leave>), this);
    g_signal_connect(widget, "drag-data-received",
                     G_CALLBACK(guarded<&Webview::on_drag_data_received>), this);
}

namespace {

bool offers_uri_list(GdkDragContext* context) {
    const GdkAtom uri_list = gdk_atom_intern_static_string(uri_list_target);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
        if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
    }
    return false;
}

}  // namespace

void Webview::emit_drag(WindowEvent event) {
    event.kind = WindowEvent::Kind::drag_drop;
    m_window.emit(event);
}

// The drag is still over the web view: a leave that was pending is no leave.
void Webview::cancel_pending_leave() {
    if (m_drag.leave_source) {
        g_source_remove(m_drag.leave_source);
        m_drag.leave_source = 0;
    }
}

// A motion or drop at (x, y).
void Webview::drag_moved_to(gint x, gint y) {
    cancel_pending_leave();
    m_drag.x = x;
    m_drag.y = y;
}

// Asks the drag source for its URI list, once per drag in progress.
void Webview::request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
    if (m_drag.requested) return;
    m_drag.requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(uri_list_target), time);
}

void Webview::finish_drop(GdkDragContext* context, guint time) {
    m_drag.active = false;
    m_drag.dropping = false;
    emit_drag(WindowEvent{
        .drag = DragKind::drop, .paths = m_drag.paths, .drag_x = m_drag.x, .drag_y = m_drag.y});
    gtk_drag_finish(context, TRUE, FALSE, time);
}

gboolean Webview::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                 guint time, gpointer self) {
    if (!offers_uri_list(context)) return FALSE;
    auto* webview = static_cast<Webview*>(self);
    Drag& drag = webview->m_drag;
    webview->drag_moved_to(x, y);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    if (!drag.active) {
        webview->request_uris(widget, context, time);
    } else {
        webview->emit_drag(WindowEvent{.drag = DragKind::over, .drag_x = drag.x, .drag_y = drag.y});
    }
    return TRUE;
}

void Webview::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint time, gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    Drag& drag = webview->m_drag;
    if (!drag.requested) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    drag.requested = false;
    std::vector<std::string> uris;
    if (const StrvPtr list{gtk_selection_data_get_uris(data)}) {
        for (gchar** uri = list.get(); *uri; ++uri) uris.emplace_back(*uri);
    }
    drag.paths = paths_from_uris(uris);
    // The position is the one of the motion or drop that asked for the
    // data: GTK hands data fetched during a motion over at (0, 0).
    webview->cancel_pending_leave();
    if (!drag.active) {
        drag.active = true;
        webview->emit_drag(WindowEvent{
            .drag = DragKind::enter, .paths = drag.paths, .drag_x = drag.x, .drag_y = drag.y});
    }
    if (drag.dropping) webview->finish_drop(context, time);
}

gboolean Webview::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                               guint time, gpointer self) {
    if (!offers_uri_list(context)) return FALSE;
    auto* webview = static_cast<Webview*>(self);
    Drag& drag = webview->m_drag;
    // GTK announces "drag-leave" just before "drag-drop".
    webview->drag_moved_to(x, y);
    if (drag.active) {
        webview->finish_drop(context, time);
    } else {
        drag.dropping = true;
        webview->request_uris(widget, context, time);
    }
    return TRUE;
}

gboolean Webview::on_drag_left(gpointer self) {
    auto* view = static_cast<Webview*>(self);
    view->m_drag.leave_source = 0;
    if (view->m_drag.active) {
        view->m_drag.active = false;
        view->emit_drag(WindowEvent{.drag = DragKind::leave});
    }
    return G_SOURCE_REMOVE;
}

void Webview::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* webview = static_cast<Webview*>(self);
    if (!webview->m_drag.active || webview->m_drag.leave_source) return;
    // Decided on the next idle turn, because a drop follows a leave at once.
    webview->m_drag.leave_source = g_idle_add(guarded<&Webview::on_drag_left>, webview);
}

}  // namespace halvenor::shell
