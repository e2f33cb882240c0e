#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvenor::config {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty when absent
    std::string build;        // empty when absent
    std::string to_string() const;
    bool operator==(const Version&) const = default;
};

// Strict parse: numeric parts without leading zeros, dot-separated identifiers
// of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
std::optional<Version> parse_version(std::string_view text);

}  // namespace halvenor::config
