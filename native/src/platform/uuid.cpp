/*
 * Makes a random identifier: 16 random bytes with the version and variant bits forced, written as
 * 32 lowercase hex digits.
 */
#include "platform/uuid.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/random.hpp"

namespace torvane {

std::string new_identifier() {
    std::array<std::uint8_t, 16> bytes{};
    platform::fill_random(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (auto byte : bytes) {
        // The high nibble comes first, so the byte 0x4f becomes "4f".
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

}  // namespace torvane
