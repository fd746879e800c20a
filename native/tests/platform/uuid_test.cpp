/*
 * Generates 200 identifiers and checks that each is 32 lowercase hex digits with UUID version 4 at
 * index 12, and that all differ.
 */
#include "platform/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(Identifier, IsAVersion4UuidIn32LowercaseHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_identifier();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '4') << id;
        // Variant nibble: only 8 to b give top bits 10.
        EXPECT_NE(std::string_view("89ab").find(id[16]), std::string_view::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace torvane
