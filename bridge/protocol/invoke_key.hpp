#pragma once
// The per-run invoke key: proof that a call comes from a document into which
// the bridge scripts were injected.

#include <string>

#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

inline constexpr std::size_t invoke_key_bytes = 16;

// 16 bytes from the operating system's random source, Z85-encoded (20 characters).
Expected<std::string, Error> make_invoke_key();

}  // namespace halvenor::bridge
