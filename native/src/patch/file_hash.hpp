#pragma once

#include <optional>
#include <string>

#include "core/sha256.hpp"

namespace torvane {

// The pieces files are read in for hashing.
inline constexpr std::size_t kHashReadBytes = 65'536;

// Reads the open file from its current position to the end in 64 KiB reads and returns the
// digest, or nothing when a read fails.
std::optional<std::string> hash_open_file(int fd);

}  // namespace torvane
