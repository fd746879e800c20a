/*
 * Hashes an open file from its current position to its end, in pieces that can also go to an
 * optional callback.
 */
#include "patch/file_hash.hpp"

#include "platform/files.hpp"

namespace torvane {

bool hash_rest_of_file(int fd, Sha256Hasher& hasher, std::size_t piece_bytes,
                       const std::function<bool(std::string_view)>& each) {
    const std::error_code error = platform::read_pieces(fd, piece_bytes, [&](std::string_view piece) {
        hasher.update(piece);
        return !each || each(piece);
    });
    return !error;
}

std::optional<std::string> hash_open_file(int fd) {
    Sha256Hasher hasher;
    // A failed read gives no digest at all, never one of the bytes read so far.
    if (!hash_rest_of_file(fd, hasher)) return std::nullopt;
    return hasher.finish_hex();
}

}  // namespace torvane
