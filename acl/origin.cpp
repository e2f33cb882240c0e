#include "acl/origin.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "acl/reserved_names.hpp"

namespace halvenor::acl {

namespace {

struct UriDeleter {
    void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// Scheme normalisation fills in the default port of the schemes that have one, so an omitted
// port and the default port spelled out compare equal. Path, query and fragment play no part
// in the decision, so they are taken as they stand: a stray '%' in a query must not make a
// page of the frontend's own origin unparsable.
constexpr auto parse_flags = static_cast<GUriFlags>(
    G_URI_FLAGS_PARSE_RELAXED | G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_ENCODED_PATH |
    G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT);

UriPtr parse_absolute(std::string_view text) {
    // The parser reads a NUL-terminated string; a URL with an embedded NUL would be judged by
    // its prefix alone, so it is not a URL at all here.
    if (text.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    const std::string terminated(text);
    return UriPtr(g_uri_parse(terminated.c_str(), parse_flags, nullptr));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return g_ascii_tolower(x) == g_ascii_tolower(y);
           });
}

std::string_view host_of(GUri* uri) {
    const char* host = g_uri_get_host(uri);
    return host ? std::string_view(host) : std::string_view();
}

std::string_view scheme_of(GUri* uri) { return g_uri_get_scheme(uri); }

// The domain of a URL is its host name; a URL without a host or with an IP address as its
// host has none.
std::optional<std::string_view> domain_of(GUri* uri) {
    const std::string_view host = host_of(uri);
    if (host.empty() || g_hostname_is_ip_address(g_uri_get_host(uri)) != FALSE) {
        return std::nullopt;
    }
    return host;
}

bool same_domain(GUri* a, GUri* b) {
    const auto domain_a = domain_of(a);
    const auto domain_b = domain_of(b);
    if (!domain_a || !domain_b) {
        return !domain_a && !domain_b;
    }
    return ascii_iequal(*domain_a, *domain_b);
}

bool same_origin(GUri* a, GUri* b) {
    return ascii_iequal(scheme_of(a), scheme_of(b)) && ascii_iequal(host_of(a), host_of(b)) &&
           g_uri_get_port(a) == g_uri_get_port(b);
}

bool is_local(GUri* request, GUri* base, std::span<const std::string> family_schemes) {
    static const UriPtr asset_address = parse_absolute(names::asset_address);
    if (asset_address && ascii_iequal(scheme_of(request), scheme_of(asset_address.get())) &&
        same_domain(request, asset_address.get())) {
        return true;
    }

    if (base && same_origin(request, base)) {
        return true;
    }

    const std::string_view scheme = scheme_of(request);
    return std::any_of(
        family_schemes.begin(), family_schemes.end(),
        [scheme](const std::string& family_scheme) { return ascii_iequal(scheme, family_scheme); });
}

}  // namespace

struct OriginClassifier::Parsed {
    UriPtr base;
    std::vector<std::string> family_schemes;
    // A page sends its calls from one URL, so the verdict on the last URL
    // answers nearly every call without parsing it again.
    std::mutex last_mutex;
    std::optional<std::string> last_url;
    bool last_local = false;
};

OriginClassifier::OriginClassifier(std::string_view base_url,
                                   std::vector<std::string> family_schemes)
    : m_parsed(std::make_unique<Parsed>()) {
    m_parsed->base = parse_absolute(base_url);
    m_parsed->family_schemes = std::move(family_schemes);
}

OriginClassifier::~OriginClassifier() = default;
OriginClassifier::OriginClassifier(OriginClassifier&&) noexcept = default;
OriginClassifier& OriginClassifier::operator=(OriginClassifier&&) noexcept = default;

RequestOrigin OriginClassifier::classify(std::string_view request_url) const {
    Parsed& parsed = *m_parsed;
    std::lock_guard lock(parsed.last_mutex);
    if (parsed.last_url != request_url) {
        const UriPtr request = parse_absolute(request_url);
        parsed.last_local =
            request && is_local(request.get(), parsed.base.get(), parsed.family_schemes);
        parsed.last_url.emplace(request_url);
    }
    if (parsed.last_local) return RequestOrigin{true, {}};
    return RequestOrigin{false, std::string(request_url)};
}

RequestOrigin classify_origin(std::string_view request_url, std::string_view base_url,
                              std::span<const std::string> family_schemes) {
    return OriginClassifier(base_url, std::vector<std::string>(family_schemes.begin(),
                                                               family_schemes.end()))
        .classify(request_url);
}

}  // namespace halvenor::acl
