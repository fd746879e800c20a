/*
 * Converts between bytes and padded standard Base64. The encoder packs each three bytes into four
 * alphabet characters and pads a short tail with "=". The decoder reverses this and refuses every
 * text that is not exactly what the encoder would write for its bytes.
 */
#include "core/base64.hpp"

#include <cstdint>

namespace torvane {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) noexcept {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string text;
    // Four characters are reserved per started group of three bytes, so five bytes reserve (5 + 2)
    // / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        const std::uint32_t group = (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 16) |
                                    (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 8) |
                                    std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])};
        for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 0x3F]);
    }
    // A tail of one byte gives two characters and "==", and a tail of two bytes gives three
    // characters and "=". For example, the single byte 0x4D becomes group 0x4D0000 and the text
    // "TQ==".
    const std::size_t left = bytes.size() - at;
    if (left > 0) {
        std::uint32_t group = std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 16;
        if (left == 2) group |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + 1])} << 8;
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    return text;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters are looked at for padding; a "=" further in stays in the data
    // range and is refused by sextet below.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_length = text.size() - padding;

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    // Each sextet adds six bits. In "TQ==" the twelve bits give one byte plus four leftover zero
    // bits, while "TR==" leaves 0001 and is refused after the loop.
    for (std::size_t i = 0; i < data_length; ++i) {
        const int value = sextet(text[i]);
        if (value < 0) return std::nullopt;  // also any "=" before the final padding
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        // A byte is emitted once eight bits have gathered, so fewer than eight bits stay pending
        // after each step; bits pushed above them were already emitted and are masked off.
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
        }
    }
    // What is left over must be zero, or two texts would decode to the same bytes.
    if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
    return bytes;
}

}  // namespace torvane
