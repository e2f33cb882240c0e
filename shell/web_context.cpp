#include "shell/web_context.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <glib/gstdio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "acl/reserved_names.hpp"
#include "shell/barrier.hpp"
#include "shell/runtime.hpp"

namespace halvenor::shell {
namespace {

// Website data holds the user's login cookies: directories are created for
// the user alone, and so is the cookie file when we create it.
constexpr int private_directory_mode = 0700;
constexpr int private_file_mode = 0600;

struct SchemeData {
    Runtime* runtime;
    SchemeHandler handler;
};

bridge::Headers read_headers(SoupMessageHeaders* headers) {
    bridge::Headers out;
    if (!headers) return out;
    out.reserve(16);
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<bridge::Headers*>(data)->emplace_back(name, value);
        },
        &out);
    return out;
}

// Reads the whole body. Most calls carry a few bytes, so the first read goes
// to a small buffer on the stack; large bodies (uploads, images) then grow one
// heap buffer geometrically and are never copied again.
bridge::Bytes read_body(GInputStream* stream) {
    bridge::Bytes body;
    if (!stream) return body;
    // Left uninitialised: zeroing it would touch 16 KiB of stack on every
    // call to read a few bytes.
    std::array<std::uint8_t, 16 * 1024> first;
    ErrorPtr error;
    gssize got = g_input_stream_read(stream, first.data(), first.size(), nullptr, error.out());
    if (got <= 0) return body;
    body.assign(first.data(), first.data() + got);
    std::size_t filled = body.size();
    while (true) {
        if (body.size() == filled) body.resize(filled * 2);
        got = g_input_stream_read(stream, body.data() + filled, body.size() - filled, nullptr,
                                  error.out());
        if (got <= 0) break;
        filled += static_cast<std::size_t>(got);
    }
    body.resize(filled);
    return body;
}

void finish(WebKitURISchemeRequest* request, bridge::HttpResponse response) {
    const std::size_t size = response.body.size();
    // The stream takes the body over without a copy.
    auto* owned = new bridge::Bytes(std::move(response.body));
    BytesPtr bytes(g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer data) { delete static_cast<bridge::Bytes*>(data); },
        owned));
    ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    ObjectPtr<WebKitURISchemeResponse> reply(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!response.content_type.empty()) {
        webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
        // The page only sees Content-Type when it is among the headers.
        soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    }
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// A request WebKit waits for until it is finished. The reference is taken
// out by the first answer and released on the main thread only: WebKit's
// objects must not be finished, nor finalized, on another thread.
struct PendingRequest {
    std::mutex mutex;
    ObjectPtr<WebKitURISchemeRequest> request;
    std::thread::id main_thread;
    std::weak_ptr<EventLoop> loop;

    ObjectPtr<WebKitURISchemeRequest> take() {
        std::lock_guard lock(mutex);
        return std::exchange(request, ObjectPtr<WebKitURISchemeRequest>());
    }
};

// Finishes the request with the response, on the main loop whichever thread
// answers; later answers are ignored.
void answer(const std::shared_ptr<PendingRequest>& pending, bridge::HttpResponse response) {
    ObjectPtr<WebKitURISchemeRequest> request = pending->take();
    if (!request) return;
    if (std::this_thread::get_id() == pending->main_thread) {
        finish(request.get(), std::move(response));
        return;
    }
    LoopEvent task = LoopTask([request, response = std::move(response)]() mutable {
        finish(request.get(), std::move(response));
    });
    request.reset();  // the task holds the only reference now
    auto loop = pending->loop.lock();
    if (!loop || !loop->post_or_keep(task)) {
        // The loop has closed and the process is ending: the request is
        // left unfinished and its last reference is kept, rather than
        // touch WebKit on this thread.
        (void)new LoopEvent(std::move(task));
    }
}

void on_scheme_request(WebKitURISchemeRequest* raw_request, gpointer data) {
    auto* scheme = static_cast<SchemeData*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(raw_request);
    if (!uri) {
        ErrorPtr error;
        g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_FAILED, "Could not get uri.");
        webkit_uri_scheme_request_finish_error(raw_request, error.get());
        return;
    }
    auto pending = std::make_shared<PendingRequest>();
    pending->request = ObjectPtr<WebKitURISchemeRequest>::ref(raw_request);
    pending->main_thread = std::this_thread::get_id();
    pending->loop = scheme->runtime->loop();
    try {
        bridge::HttpRequest request;
        request.url = uri;
        const char* method = webkit_uri_scheme_request_get_http_method(raw_request);
        request.method = method ? method : "GET";
        request.headers = read_headers(webkit_uri_scheme_request_get_http_headers(raw_request));
        // The body stream belongs to us (transfer full): released once read.
        const ObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(raw_request));
        request.body = read_body(body.get());

        std::string label;
        if (Webview* view = scheme->runtime->find_webview(
                webkit_uri_scheme_request_get_web_view(raw_request))) {
            label = view->label();
        }
        scheme->handler(label, std::move(request), [pending](bridge::HttpResponse response) {
            answer(pending, std::move(response));
        });
    } catch (...) {
        // A request that could not even be read (memory ran out) is still
        // answered, as every failure of the scheme is.
        answer(pending,
               bridge::HttpResponse::text(500, bridge::command_failed_error(
                                                   describe_exception(std::current_exception()))));
    }
}

// A context whose documents of different sites never share a web process:
// a navigation to another site (scheme and host) starts the new document in
// a process of its own. Without a data manager, WebKitGTK's default one.
ObjectPtr<WebKitWebContext> new_context(WebKitWebsiteDataManager* manager) {
    if (!manager) {
        return ObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_new(
            WEBKIT_TYPE_WEB_CONTEXT, "process-swap-on-cross-site-navigation-enabled", TRUE,
            nullptr)));
    }
    return ObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                     "process-swap-on-cross-site-navigation-enabled", TRUE, nullptr)));
}

// Web processes run in WebKit's sandbox: namespaces of their own and a root
// that holds only what WebKit mounts for them (the system's libraries,
// fonts, the display's socket), nothing of the user's home.
void confine(WebKitWebContext* context) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    // The Wayland compositor's socket, when WAYLAND_DISPLAY names it by an
    // absolute path: WebKit mounts the socket only when it is named relative
    // to XDG_RUNTIME_DIR, and a web process that cannot reach the display
    // ends at once (and takes the client with it). Read-only is enough to
    // connect to a socket.
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) {
        const char* socket = g_getenv("WAYLAND_DISPLAY");
        if (socket && g_path_is_absolute(socket)) {
            webkit_web_context_add_path_to_sandbox(context, socket, TRUE);
        }
    }
#endif
}

}  // namespace

Expected<void, Error> create_private_directory(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), private_directory_mode) != 0) {
        const int error = errno;
        return unexpected(Error("Io", std::string(std::strerror(error)) + " (os error " +
                                          std::to_string(error) + "): " + path));
    }
    return {};
}

Expected<WebKitWebContext*, Error> WebContextStore::acquire(const WebviewAttributes& attributes) {
    std::lock_guard lock(m_mutex);
    const std::optional<std::string>& directory = attributes.data_directory;
    if (auto found = m_entries.find(directory); found != m_entries.end()) {
        found->second.labels.insert(attributes.label);
        return found->second.context.get();
    }
    if (directory) {
        if (auto created = create_private_directory(*directory); !created) {
            return unexpected(created.error());
        }
    }

    if (!m_created_any && m_decide_sandbox) m_sandbox = m_decide_sandbox();

    ObjectPtr<WebKitWebContext> context;
    if (attributes.incognito) {
        ObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new_ephemeral());
        context = new_context(manager.get());
    } else if (directory) {
        // One directory for base data and cache alike.
        ObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
            g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                         directory->c_str(), "base-cache-directory", directory->c_str(), nullptr)));
        const std::string cookies = *directory + "/" + std::string(cookie_file_name);
        // Create the cookie file for the user alone before WebKit opens it.
        if (const int fd = ::open(cookies.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                                  private_file_mode);
            fd >= 0) {
            ::close(fd);
        }
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
        context = new_context(manager.get());
    } else {
        context = new_context(nullptr);
    }
    // Before any web view uses the context, so before any of its web
    // processes starts.
    if (m_sandbox) confine(context.get());

    // Automation (WebDriver) only on the first context of the process, and
    // only when the switch is exactly "true".
    const char* automation = std::getenv(std::string(names::automation_variable).c_str());
    if (!m_created_any && automation && std::string_view(automation) == "true") {
        webkit_web_context_set_automation_allowed(context.get(), TRUE);
        g_signal_connect(context.get(), "automation-started",
                         G_CALLBACK(guarded<&Runtime::on_automation_started>), &m_runtime);
    }
    m_created_any = true;

    if (attributes.proxy_url) {
        const Handle<WebKitNetworkProxySettings, webkit_network_proxy_settings_free> proxy(
            webkit_network_proxy_settings_new(attributes.proxy_url->c_str(), nullptr));
        webkit_website_data_manager_set_network_proxy_settings(
            webkit_web_context_get_website_data_manager(context.get()),
            WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy.get());
    }

    WebKitWebContext* raw = context.get();
    Entry entry{std::move(context), {attributes.label}, {}};
    m_entries.emplace(directory, std::move(entry));
    return raw;
}

void WebContextStore::register_schemes(WebKitWebContext* context,
                                       const std::vector<SchemeRegistration>& schemes) {
    std::lock_guard lock(m_mutex);
    Entry* entry = nullptr;
    for (auto& [directory, candidate] : m_entries) {
        if (candidate.context.get() == context) entry = &candidate;
    }
    if (!entry) return;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const SchemeRegistration& scheme : schemes) {
        if (!entry->schemes.insert(scheme.scheme).second) continue;
        webkit_web_context_register_uri_scheme(
            context, scheme.scheme.c_str(), guarded<&on_scheme_request>,
            new SchemeData{&m_runtime, scheme.handler},
            [](gpointer data) { delete static_cast<SchemeData*>(data); });
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.scheme.c_str());
    }
}

void WebContextStore::clear() {
    std::map<std::optional<std::string>, Entry> entries;
    {
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
}

}  // namespace halvenor::shell
