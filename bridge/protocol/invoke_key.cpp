/*
 * Draws 16 random bytes and returns them as Z85 text, or a RandomSource error carrying the
 * system's message for the code fill_random returned.
 */
#include "bridge/protocol/invoke_key.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "bridge/support/random.hpp"
#include "bridge/support/z85.hpp"

namespace halvenor::bridge {

Expected<std::string, Error> make_invoke_key() {
    std::array<std::uint8_t, invoke_key_bytes> bytes{};
    if (const int error = fill_random(bytes)) {
        return unexpected(Error("RandomSource", std::strerror(error)));
    }
    return *z85::encode(bytes);
}

}  // namespace halvenor::bridge
