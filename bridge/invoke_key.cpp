/*
 * Draws invoke_key_bytes random bytes from the kernel and returns them as Z85 text, or a
 * RandomSource error with the system's message.
 */
#include "bridge/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "bridge/z85.hpp"

namespace halvenor::bridge {

Expected<std::string, Error> make_invoke_key() {
    std::array<std::uint8_t, invoke_key_bytes> bytes{};
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each round requests only the rest; an
    // interrupted call is simply repeated.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return unexpected(Error("RandomSource", std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    return *z85::encode(bytes);
}

}  // namespace halvenor::bridge
