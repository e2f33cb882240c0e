/*
 * Maps dropped URIs to paths in one pass, one result per input in order.
 */
#include "shell/uri_list.hpp"

#include "bridge/support/text.hpp"

namespace halvenor::shell {

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
    constexpr std::string_view file_prefix = "file://";
    std::vector<std::string> paths;
    paths.reserve(uris.size());
    for (std::string_view uri : uris) {
        if (uri.starts_with(file_prefix)) uri.remove_prefix(file_prefix.size());
        paths.push_back(text::percent_decode_lossy(uri));
    }
    return paths;
}

}  // namespace halvenor::shell
