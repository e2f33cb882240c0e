#pragma once
// Classification of the URL a call comes from as local or remote.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl/authority.hpp"

namespace halvenor::acl {

// A request URL is local when, tested in this order:
//  1. its scheme and domain equal those of the shell's asset address (halvenor://localhost);
//     a URL whose host is an IP address, or that has no host, has no domain, and two URLs
//     without a domain count as having equal domains;
//  2. it has the same scheme, host and port as `base_url`, where an omitted port stands for
//     the scheme's default port and path, query, fragment and user information are ignored;
//  3. its scheme is one of `family_schemes` (custom schemes registered by command families).
// Otherwise it is remote and carries the request URL. A URL that does not parse as an
// absolute URL is remote; so is every URL when nothing above matches, including when
// `base_url` itself does not parse.
RequestOrigin classify_origin(std::string_view request_url, std::string_view base_url,
                              std::span<const std::string> family_schemes = {});

// The same rule with the base URL parsed once, for classifying every call.
class OriginClassifier {
public:
    OriginClassifier(std::string_view base_url, std::vector<std::string> family_schemes = {});
    ~OriginClassifier();
    OriginClassifier(OriginClassifier&&) noexcept;
    OriginClassifier& operator=(OriginClassifier&&) noexcept;

    RequestOrigin classify(std::string_view request_url) const;

private:
    struct Parsed;
    std::unique_ptr<Parsed> m_parsed;
};

}  // namespace halvenor::acl
