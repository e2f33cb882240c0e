#pragma once
// Z85, the ZeroMQ base-85 text encoding: every 4 bytes become 5 characters of
// a fixed alphabet that needs no escaping in JSON or script string literals.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvenor::z85 {

// Encodes data whose length is a multiple of 4; other lengths give nullopt.
std::optional<std::string> encode(std::span<const std::uint8_t> data);

// Decodes text whose length is a multiple of 5; invalid input gives nullopt.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace halvenor::z85
