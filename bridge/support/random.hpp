#pragma once
// Bytes from the kernel's random source.

#include <cstddef>
#include <span>

namespace halvenor::bridge {

// Fills `bytes` from getrandom(2), retrying short reads and interruptions.
// Returns 0, or the errno of the failure.
int fill_random(std::span<unsigned char> bytes);

}  // namespace halvenor::bridge
