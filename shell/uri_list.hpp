#pragma once
// Paths from a dropped URI list.

#include <string>
#include <string_view>
#include <vector>

namespace halvenor::shell {

// Each URI with a leading "file://" removed and the rest percent-decoded
// (byte sequences that are not UTF-8 become U+FFFD).
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

}  // namespace halvenor::shell
