#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace torvane {

// SHA-256 over bytes given in pieces, written as 64 lowercase hexadecimal digits.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The pieces files are read in for hashing.
inline constexpr std::size_t kHashReadBytes = 65'536;

// Reads the open file from its current position to the end in 64 KiB reads and returns the
// digest, or nothing when a read fails.
std::optional<std::string> hash_open_file(int fd);

}  // namespace torvane
