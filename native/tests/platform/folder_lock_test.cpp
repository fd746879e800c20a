#include "platform/folder_lock.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace torvane::platform {
namespace {

using testing::TempFolder;

// flock belongs to the open descriptor, so a second lock of the same folder is refused even in
// the same process, exactly as in another one.
TEST(FolderLock, IsRefusedWhileHeldAndFreeOnceReleased) {
    TempFolder folder;
    {
        auto first = FolderLock::try_exclusive(folder.path());
        ASSERT_TRUE(first) << first.error().message();
        auto second = FolderLock::try_exclusive(folder.path());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), std::errc::resource_unavailable_try_again);
    }
    EXPECT_TRUE(FolderLock::try_exclusive(folder.path()));
}

TEST(FolderLock, AMissingFolderIsAnErrorOfItsOwn) {
    TempFolder folder;
    auto lock = FolderLock::try_exclusive(folder / "missing");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace torvane::platform
