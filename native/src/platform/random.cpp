/*
 * Fills the whole span from getrandom, asking again for the rest after a short read or an
 * interruption; any other failure stops the process with a message.
 */
#include "platform/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace torvane::platform {

void fill_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fputs("the system random source is unavailable\n", stderr);
            std::abort();
        }
        // A short read only advances the offset.
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace torvane::platform
