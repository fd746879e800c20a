#include "core/sha256.hpp"

#include <array>
#include <cstdlib>

#include <openssl/evp.h>

namespace torvane {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // EVP_Digest fails only when the library cannot allocate its context: there is no digest to
    // return then, and carrying on with a wrong one would be worse than stopping.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        std::abort();
    }
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned char byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

}  // namespace torvane
