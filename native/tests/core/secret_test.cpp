#include "core/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace torvane {
namespace {

// A move hands the text on without a second copy of it: a long text keeps its one buffer, and the
// moved-from secret is left empty, whether it was short (inline) or long.
TEST(SecretString, AMoveTakesTheBufferAndLeavesTheSourceEmpty) {
    for (const std::string& text : {std::string("short"), std::string(4096, 'p')}) {
        SCOPED_TRACE(text.size());
        SecretString source(text);
        const char* buffer = source.view().data();
        SecretString moved(std::move(source));
        EXPECT_EQ(moved.view(), text);
        EXPECT_TRUE(source.empty());
        if (text.size() > 15) { EXPECT_EQ(moved.view().data(), buffer); }

        SecretString assigned("an older secret that is long enough to live on the heap");
        const char* moved_buffer = moved.view().data();
        assigned = std::move(moved);
        EXPECT_EQ(assigned.view(), text);
        EXPECT_TRUE(moved.empty());
        if (text.size() > 15) { EXPECT_EQ(assigned.view().data(), moved_buffer); }
    }
}

}  // namespace
}  // namespace torvane
