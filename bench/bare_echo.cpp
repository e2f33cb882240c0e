// The baseline of the bridge benchmark: one GTK window with one web view and
// the two transports the client's bridge uses, answering every call with what
// it was sent and doing nothing else.
//
//   ipc custom scheme   POST ipc://localhost/<anything> answers 200 with the
//                       request body and its Content-Type (and, when the
//                       request carries the bridge's key header, the
//                       client's reply-status header).
//   ipc message handler window.webkit.messageHandlers.ipc.postMessage(
//                       "<id> <JSON>") is answered by evaluating
//                       window.__bareReply(<id>, <JSON>) in the page.
//
// Usage: halvenor_bare_echo URL

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "acl/reserved_names.hpp"
#include "shell/gobject.hpp"

namespace {

using halvenor::shell::BytesPtr;
using halvenor::shell::CharPtr;
using halvenor::shell::ErrorPtr;
using halvenor::shell::Handle;
using halvenor::shell::ObjectPtr;

using HeadersPtr = Handle<SoupMessageHeaders, soup_message_headers_unref>;
using ByteArrayPtr = Handle<GByteArray, g_byte_array_unref>;

constexpr std::string_view scheme_name = "ipc";
constexpr std::string_view handler_name = "ipc";
constexpr guint read_chunk = 64 * 1024;

// The whole request body. WebKit hands it over complete, so reading never
// blocks; the bytes end up in one buffer that becomes the reply unchanged.
BytesPtr read_body(GInputStream* stream) {
    ByteArrayPtr buffer(g_byte_array_new());
    if (stream) {
        guint used = 0;
        while (true) {
            if (buffer->len - used < read_chunk) {
                g_byte_array_set_size(buffer.get(), std::max(buffer->len * 2, used + read_chunk));
            }
            ErrorPtr error;
            const gssize count = g_input_stream_read(stream, buffer->data + used,
                                                     buffer->len - used, nullptr, error.out());
            if (count <= 0) break;
            used += static_cast<guint>(count);
        }
        g_byte_array_set_size(buffer.get(), used);
    }
    return BytesPtr(g_byte_array_free_to_bytes(buffer.release()));
}

void finish(WebKitURISchemeRequest* request, guint status, BytesPtr body, const char* content_type,
            HeadersPtr headers) {
    gsize size = 0;
    g_bytes_get_data(body.get(), &size);
    ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
    ObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    if (content_type) {
        webkit_uri_scheme_response_set_content_type(response.get(), content_type);
        // Only a Content-Type among the headers is visible to the page.
        soup_message_headers_replace(headers.get(), "Content-Type", content_type);
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    HeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", "*");
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view verb = method ? method : "GET";
    if (verb == "OPTIONS") {
        soup_message_headers_append(headers.get(), "Access-Control-Allow-Headers", "*");
        finish(request, 200, BytesPtr(g_bytes_new(nullptr, 0)), nullptr, std::move(headers));
        return;
    }
    if (verb != "POST") {
        static constexpr std::string_view refusal = "method not allowed";
        finish(request, 405, BytesPtr(g_bytes_new_static(refusal.data(), refusal.size())),
               "text/plain", std::move(headers));
        return;
    }
    // The type the page sent is the type of the reply. A call that carries
    // the bridge's key header is answered with the client's reply-status
    // header, so the page can measure what the protocol's headers cost.
    const char* type = nullptr;
    if (SoupMessageHeaders* sent = webkit_uri_scheme_request_get_http_headers(request)) {
        type = soup_message_headers_get_one(sent, "Content-Type");
        if (soup_message_headers_get_one(sent, halvenor::names::invoke_key_header.data())) {
            soup_message_headers_append(headers.get(), halvenor::names::response_header.data(),
                                        "ok");
            soup_message_headers_append(headers.get(), "Access-Control-Expose-Headers",
                                        halvenor::names::response_header.data());
        }
    }
    const std::string content_type = type ? type : "application/octet-stream";
    const ObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    BytesPtr body = read_body(stream.get());
    finish(request, 200, std::move(body), content_type.c_str(), std::move(headers));
}

bool is_callback_id(std::string_view text) {
    return !text.empty() && text.size() <= 10 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

void evaluate(gpointer view, const std::string& script) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// The bridge's message envelope, which the page posts to measure what the
// protocol's message form costs: its payload comes back to its callback id
// as window.__bareProtocolReply(<callback>, <payload>). Anything else is
// dropped.
void reply_to_envelope(gpointer view, std::string_view message) {
    const nlohmann::json envelope = nlohmann::json::parse(message, nullptr, false);
    if (!envelope.is_object()) return;
    const auto callback = envelope.find("callback");
    const auto payload = envelope.find("payload");
    const auto key = envelope.find(halvenor::names::invoke_key_field);
    if (callback == envelope.end() || !callback->is_number_unsigned() ||
        payload == envelope.end() || key == envelope.end() || !key->is_string()) {
        return;
    }
    evaluate(view,
             "window.__bareProtocolReply(" + std::to_string(callback->get<std::uint32_t>()) + ", " +
                 payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")");
}

// "<id> <JSON>" comes back as window.__bareReply(<id>, <JSON>). Only text that
// parses as JSON is spliced into the script; anything else is dropped.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view) {
    CharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
    if (!text) return;
    const std::string_view message(text.get());
    if (message.starts_with('{')) {
        reply_to_envelope(view, message);
        return;
    }
    const std::size_t space = message.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view id = message.substr(0, space);
    const std::string_view value = message.substr(space + 1);
    if (!is_callback_id(id) || !nlohmann::json::accept(value)) return;
    std::string script = "window.__bareReply(";
    script.reserve(script.size() + message.size() + 2);
    script.append(id).append(", ").append(value).append(")");
    evaluate(view, script);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s URL\n", argc > 0 ? argv[0] : "halvenor_bare_echo");
        return 2;
    }

    // HALVENOR_BARE_SANDBOX, when set, gives the web processes a process per
    // site, as the client's, and WebKit's sandbox when it is "1": the
    // baselines of the client's own confined start-up.
    ObjectPtr<WebKitWebContext> context;
    if (const char* sandbox = std::getenv("HALVENOR_BARE_SANDBOX")) {
        ObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
        context = ObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                         "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr)));
        if (std::string_view(sandbox) == "1") {
            webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
        }
    } else {
        context = ObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
    }
    webkit_web_context_register_uri_scheme(context.get(), scheme_name.data(), &on_scheme_request,
                                           nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context.get()), scheme_name.data());

    ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    ObjectPtr<WebKitWebView> view = ObjectPtr<WebKitWebView>::ref(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                     "user-content-manager", content.get(), nullptr)));
    webkit_user_content_manager_register_script_message_handler(content.get(), handler_name.data());
    const std::string signal = "script-message-received::" + std::string(handler_name);
    g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&on_script_message), view.get());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare echo");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(&gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view.get()));

    webkit_web_view_load_uri(view.get(), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();

    g_signal_handlers_disconnect_by_data(content.get(), view.get());
    return 0;
}
