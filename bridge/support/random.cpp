/*
 * Asks getrandom for the bytes still missing until the span is full; an empty span returns 0
 * without a system call.
 */
#include "bridge/support/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace halvenor::bridge {

int fill_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        filled += static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace halvenor::bridge
