#pragma once
// The client's own page for a main-frame load that could not reach its
// server: what failed in plain words, a Retry button, and no way past a
// certificate that does not verify. Display-free, so its rules are testable
// without a web view.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvenor::shell::offline {

enum class Reason {
    no_network,          // the machine has no network connection
    name_not_found,      // the server's name does not resolve
    connection_refused,  // nothing answers at the server's address
    tls,                 // the connection is not secure (certificate, handshake)
    server_error,        // the server broke off or did not answer in time
    other,               // any other failure to load
};

// The reason for a failed load, from the error's domain (the GLib quark's
// name, e.g. "g-io-error-quark") and code, and whether the machine has a
// network at all. nullopt leaves the failure to WebKit: a load that was
// cancelled or replaced, or a URL the web view cannot show.
std::optional<Reason> classify(std::string_view error_domain, int error_code,
                               bool network_available);

// The page's HTML. The failing URI and the error's own text come from
// outside and are escaped.
std::string render_page(Reason reason, std::string_view failing_uri, std::string_view detail);

// Replaces the five characters with a meaning in HTML by their references.
std::string escape_html(std::string_view text);

// Whether the document a web view shows is the offline page. The page is
// asked for when a load fails and is shown by the next commit, unless a load
// fails in between: a reload or another navigation that replaces the
// offline page before it commits cancels it, and WebKit reports that as a
// failed load. Only the main frame's loads count.
class Tracker {
  public:
    // A load failed or was cancelled (before the offline page is asked for).
    void load_failed() { m_requested = false; }
    // The offline page was asked for, after the failure of the load it
    // stands in for.
    void page_requested() { m_requested = true; }
    // A load committed: the offline page if it was the one asked for,
    // otherwise a real document.
    void committed() { m_shown = std::exchange(m_requested, false); }
    bool shown() const { return m_shown; }

  private:
    bool m_requested = false;
    bool m_shown = false;
};

}  // namespace halvenor::shell::offline
