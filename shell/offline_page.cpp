/*
 * Decides whether a failed page load gets a page of the application's own, and builds that page's
 * HTML. Classification maps the error's domain and code to a reason, or to nothing when the
 * failure should be left alone. Rendering then picks the wording for the reason, puts the server's
 * name into it and fills the page template with the results. Outside text is escaped before it is
 * filled in, because filling copies values unchanged. No state is kept between calls.
 */
#include "shell/offline_page.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <utility>

namespace halvenor::shell::offline {
namespace {

// Domains are compared by name, so these strings must match the quark names exactly; a mismatch
// makes the failure count as unknown and no page is offered.
constexpr std::string_view io_error_domain = "g-io-error-quark";
constexpr std::string_view resolver_error_domain = "g-resolver-error-quark";
constexpr std::string_view tls_error_domain = "g-tls-error-quark";
constexpr std::string_view webkit_network_error_domain = "WebKitNetworkError";
constexpr std::string_view webkit_policy_error_domain = "WebKitPolicyError";
// WebKit's code for a load the web view itself cancelled (a newer load
// replaced it); WebKit's own headers are not visible from here.
constexpr int webkit_network_error_cancelled = 302;

// Both views point at string literals, so a returned value stays valid without owning any text.
struct Wording {
    std::string_view title;
    std::string_view explanation;  // "@HOST@" stands for the server's name
};

// The texts are plain text, not HTML: the caller escapes them, then replaces the host placeholder.
// The switch has no default, and the general wording after it serves the remaining reason.
Wording wording(Reason reason) {
    switch (reason) {
        case Reason::no_network:
            return {"No network connection",
                    "This computer is not connected to a network, so Halvenor Private Hire "
                    "cannot reach @HOST@. The page opens by itself as soon as the connection is "
                    "back."};
        case Reason::name_not_found:
            return {"Server not found",
                    "The name @HOST@ could not be found. Check that this computer is online; "
                    "if it is, the service may be having trouble."};
        case Reason::connection_refused:
            return {"The service is not answering",
                    "The server at @HOST@ refused the connection. The service may be down for "
                    "maintenance; please try again in a few minutes."};
        case Reason::tls:
            return {"The connection is not secure",
                    "The identity of @HOST@ could not be verified, so the connection could be "
                    "intercepted. To protect your account and your rides, Halvenor Private Hire "
                    "will not open this page."};
        case Reason::server_error:
            return {"The service had a problem",
                    "The server at @HOST@ broke off the connection or did not answer in time. "
                    "Please try again in a few minutes."};
        case Reason::other:
            break;
    }
    return {"The page could not be loaded",
            "Halvenor Private Hire could not load the page from @HOST@."};
}

std::string host_of(std::string_view uri) {
    // The copy supplies the terminating null that the GLib parser needs and a string view does not
    // promise.
    const std::string text(uri);
    const std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(
        g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
    const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    // The host belongs to the parsed URI, so it is copied before that is freed on return. A URI
    // that does not parse, or has no host, as with "about:blank", gives "the server", which still
    // reads properly in every sentence of the wording.
    return host && *host ? std::string(host) : std::string("the server");
}

// Shown as it is: no outside text, no script beyond the Retry button.
constexpr std::string_view page_template = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="color-scheme" content="light dark">
<title>@TITLE@ - Halvenor Private Hire</title>
<style>
  :root { color-scheme: light dark; --accent: #0f7c7c; }
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         font: 16px/1.5 system-ui, sans-serif; background: Canvas; color: CanvasText; }
  main { max-width: 34em; padding: 2em; }
  h1 { font-size: 1.5em; margin: 0 0 .5em; }
  .mark { width: 3em; height: 3em; border-radius: 50%; background: var(--accent); color: #fff;
          display: flex; align-items: center; justify-content: center; font-size: 1.4em;
          margin-bottom: 1em; }
  button { font: inherit; padding: .5em 1.6em; border: 0; border-radius: .4em; cursor: pointer;
           background: var(--accent); color: #fff; }
  button:focus-visible { outline: 3px solid #f0b429; outline-offset: 2px; }
  .detail { margin-top: 2em; font-size: .85em; opacity: .7; overflow-wrap: anywhere; }
</style>
</head>
<body>
<main>
  <div class="mark" aria-hidden="true">!</div>
  <h1 id="title">@TITLE@</h1>
  <p id="explanation">@EXPLANATION@</p>
  <p>@RETRY@</p>
  <p class="detail">@DETAIL@</p>
</main>
</body>
</html>
)HTML";

// This is markup and goes into the template unescaped, so it must stay a constant without outside
// text.
constexpr std::string_view retry_button =
    "<button id=\"retry\" type=\"button\" onclick=\"location.reload()\" autofocus>Retry</button>";

// Replaces each "@NAME@" of the template by its value in one pass; inserted
// values (which hold outside text) are never scanned again.
std::string fill(std::string_view source,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = source.find('@', at);
        // When no opening "@" is left, the closing position is set to "not found" as well, so the
        // single check below ends the loop in both cases.
        const std::size_t close =
            open == std::string_view::npos ? open : source.find('@', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = source.substr(open + 1, close - open - 1);
        const auto* value = std::find_if(values.begin(), values.end(),
                                         [&](const auto& entry) { return entry.first == name; });
        // An unknown name is copied as text, but the search resumes at its closing "@", since that
        // may open a real placeholder. In "a@b@HOST@", the name "b" is unknown, so "a@b" is copied
        // and the next round finds "HOST".
        if (value == values.end()) {
            out.append(source.substr(at, close - at));
            at = close;
            continue;
        }
        out.append(source.substr(at, open - at));
        out.append(value->second);
        at = close + 1;
    }
    // Copies what follows the last placeholder, including an unpaired "@".
    out.append(source.substr(at));
    return out;
}

}  // namespace

// Where the network flag is consulted, a missing network takes precedence over the more specific
// reason, since it explains the failure better. A host that is not found gives the name reason
// with a network and the no-network reason without one.
std::optional<Reason> classify(std::string_view error_domain, int error_code,
                               bool network_available) {
    if (error_domain == io_error_domain) {
        switch (error_code) {
            // Checked regardless of the network flag, so a cancelled load never brings up the
            // page, even offline.
            case G_IO_ERROR_CANCELLED:
                return std::nullopt;
            // A refusal means that something answered, so the network flag is not consulted.
            case G_IO_ERROR_CONNECTION_REFUSED:
                return Reason::connection_refused;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return network_available ? Reason::other : Reason::no_network;
            case G_IO_ERROR_HOST_NOT_FOUND:
                return network_available ? Reason::name_not_found : Reason::no_network;
            case G_IO_ERROR_PARTIAL_INPUT:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_INVALID_DATA:
                return Reason::server_error;
            default:
                return network_available ? Reason::other : Reason::no_network;
        }
    }
    if (error_domain == resolver_error_domain) {
        return network_available ? Reason::name_not_found : Reason::no_network;
    }
    // The network flag plays no part here, so a failed verification is always reported as such and
    // never as a missing network.
    if (error_domain == tls_error_domain) return Reason::tls;
    if (error_domain == webkit_network_error_domain) {
        // Must come before the network check; otherwise a load replaced by a newer one while
        // offline would bring up the page.
        if (error_code == webkit_network_error_cancelled) return std::nullopt;
        return network_available ? Reason::other : Reason::no_network;
    }
    // Policy failures (a URL the web view cannot show, a download) and
    // anything else stay WebKit's.
    if (error_domain == webkit_policy_error_domain) return std::nullopt;
    return std::nullopt;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Calling it
// twice on the same text would escape them, so each text must pass through once. Multi-byte UTF-8
// characters pass unchanged, because none of their bytes equals one of the five ASCII characters.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string render_page(Reason reason, std::string_view failing_uri, std::string_view detail) {
    const Wording words = wording(reason);
    const std::string host = "<strong>" + escape_html(host_of(failing_uri)) + "</strong>";
    // The wording is escaped before the host goes in; the other way round, the emphasis tags
    // around the host would show as text. Escaping leaves "@" alone, so the placeholder is still
    // there to be found.
    const std::string explanation = fill(escape_html(words.explanation), {{"HOST", host}});
    const std::string title = escape_html(words.title);
    // The URI and the error text are joined first and escaped together, once.
    const std::string details =
        escape_html(std::string(failing_uri) + " \u2014 " + std::string(detail));
    // The explanation already holds finished markup and is passed as it is. The title appears
    // twice in the template and both places are filled. A failing URI that happens to contain
    // "@TITLE@" is shown literally.
    return fill(page_template, {{"TITLE", title},
                                {"EXPLANATION", explanation},
                                {"RETRY", retry_button},
                                {"DETAIL", details}});
}

}  // namespace halvenor::shell::offline
