/*
 * Checks sha256_hex against fixed digests for empty input, "abc" and one zero byte, which is
 * passed with an explicit length so the NUL is hashed.
 */
#include "core/sha256.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(Sha256Hex, GivesLowercaseDigitsOfTheKnownVectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string_view("\0", 1)),
              "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

}  // namespace
}  // namespace torvane
