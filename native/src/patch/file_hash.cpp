#include "patch/file_hash.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace torvane {

std::optional<std::string> hash_open_file(int fd) {
    Sha256Hasher hasher;
    std::vector<std::uint8_t> buffer(kHashReadBytes);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return hasher.finish_hex();
        hasher.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
}

}  // namespace torvane
