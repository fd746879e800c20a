#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace torvane::release {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;

// Whether the 32 bytes decode, as RFC 8032 section 5.1.3 decodes them, to a point of the curve:
// y below the field prime, x^2 = (y^2 - 1) / (d y^2 + 1) has a root, and the sign bit is not set
// for x = 0. The verifier does not make this test itself: it takes any 32 bytes as a key.
bool is_ed25519_curve_point(const Ed25519PublicKey& key);

// A curve point whose multiple by the cofactor 8 is not the neutral point, so a signature by it
// says something. The built-in keys must pass this when the launcher is built.
bool is_ed25519_point_of_large_order(const Ed25519PublicKey& key);

// Pure Ed25519 (RFC 8032: no pre-hash, no context) through the library's EVP interface, which
// refuses an S that is not below the group order and compares the recomputed R byte for byte
// (the cofactorless equation). A signature that is not 64 bytes is refused.
bool verify_ed25519(const Ed25519PublicKey& key, std::string_view signature, std::string_view message);

}  // namespace torvane::release
