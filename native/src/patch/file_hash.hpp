#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/sha256.hpp"

namespace torvane {

// The pieces files are read in for hashing.
inline constexpr std::size_t kHashReadBytes = 65'536;

// Reads the open file from its current position to the end in pieces of `piece_bytes` and adds
// each to `hasher`, handing it to `each` too when one is given. False when a read fails or `each`
// answers false.
[[nodiscard]] bool hash_rest_of_file(int fd, Sha256Hasher& hasher, std::size_t piece_bytes = kHashReadBytes,
                                     const std::function<bool(std::string_view)>& each = {});

// Reads the open file from its current position to the end in 64 KiB reads and returns the
// digest, or nothing when a read fails.
std::optional<std::string> hash_open_file(int fd);

}  // namespace torvane
