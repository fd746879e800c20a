/*
 * Checks the two Ed25519 point checks against a table of 32-byte encodings, each expected to
 * decode or not and to have large order or not, and against freshly generated test keys, which
 * should all pass the large-order check. A local helper turns each hex string into a key for both
 * checks.
 */
#include "release/ed25519.hpp"

#include <gtest/gtest.h>

#include "test_signer.hpp"

namespace torvane::release {
namespace {

// Reads two hex digits per key byte, in order, so the text must hold at least twice the key's size
// in digits; a pair that is not hex makes std::stoul throw.
Ed25519PublicKey from_hex(std::string_view hex) {
    Ed25519PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return key;
}

TEST(Ed25519Point, DecodesAsTheRfcSays) {
    struct Case { std::string_view name; std::string_view hex; bool point; bool large_order; };
    const Case cases[] = {
        {"base point", "5866666666666666666666666666666666666666666666666666666666666666", true, true},
        {"neutral point", "0100000000000000000000000000000000000000000000000000000000000000", true, false},
        {"neutral point with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080",
         false, false},
        {"point of order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", true, false},
        {"point of order 4", "0000000000000000000000000000000000000000000000000000000000000000", true, false},
        {"point of order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true, false},
        {"y = 2 has no x", "0200000000000000000000000000000000000000000000000000000000000000", false, false},
        {"y = p is not below the prime", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false,
         false},
        {"y = p + 1 would reduce to the neutral point", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
         false, false},
    };
    for (const auto& c : cases) {
        // Adds the case name to any failure message, so a failing row of the table can be told
        // apart from the others.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_ed25519_curve_point(from_hex(c.hex)), c.point);
        EXPECT_EQ(is_ed25519_point_of_large_order(from_hex(c.hex)), c.large_order);
    }
}

TEST(Ed25519Point, GeneratedKeysHaveLargeOrder) {
    // Draws eight key pairs from the test signer, and every one of their public keys is expected
    // to have large order.
    for (int i = 0; i < 8; ++i) {
        const auto signer = testing::TestSigner::generate();
        EXPECT_TRUE(is_ed25519_point_of_large_order(signer.public_key()));
    }
}

}  // namespace
}  // namespace torvane::release
