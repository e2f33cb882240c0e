/*
 * Scans the headers in order; the result points into the caller's list, so it must not outlive it.
 */
#include "bridge/protocol/call.hpp"

#include <strings.h>

namespace halvenor::bridge {

const std::string* find_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        // Equal sizes are required first, or "Content" would match "Content-Type".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

}  // namespace halvenor::bridge
