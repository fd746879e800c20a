#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/beneath.hpp"
#include "support/temp_folder.hpp"

namespace torvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

struct Removal {
    bool all_removed;
    int reported;
};

Removal remove_under(const fs::path& parent, std::string_view name) {
    auto base = open_folder_nofollow(parent);
    EXPECT_TRUE(base);
    int reported = 0;
    const bool removed = remove_tree_beneath(base->get(), name, [&] { ++reported; });
    return {removed, reported};
}

TEST(FolderListing, GivesEveryNameButTheDotsAndKeepsTheFolderOpen) {
    TempFolder folder;
    write_text(folder / "a", "1");
    fs::create_directory(folder / "b");
    fs::create_symlink("gone", folder / "c");
    auto base = open_folder_nofollow(folder.path());
    ASSERT_TRUE(base);
    for (int pass = 0; pass < 2; ++pass) {
        auto names = list_folder(base->get());
        ASSERT_TRUE(names);
        std::sort(names->begin(), names->end());
        EXPECT_EQ(*names, (std::vector<std::string>{"a", "b", "c"}));
    }
}

// Links inside the tree, and the tree's own name as a link, are removed themselves; what they
// point to stays.
TEST(FolderTreeRemoval, RemovesEverythingDeepestFirstAndFollowsNoLink) {
    TempFolder temp;
    write_text(temp / "outside" / "keep.txt", "kept");
    const fs::path tree = temp / "parent" / "tree";
    write_text(tree / "a" / "b" / "file", "x");
    write_text(tree / "top", "y");
    fs::create_directory_symlink(temp / "outside", tree / "a" / "linked-folder");
    fs::create_symlink(temp / "outside" / "keep.txt", tree / "linked-file");
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    const Removal removal = remove_under(temp / "parent", "tree");
    EXPECT_TRUE(removal.all_removed);
    EXPECT_EQ(removal.reported, 8);  // 5 entries that are not folders, 2 folders inside and the tree itself
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_text(temp / "outside" / "keep.txt"), "kept");

    fs::create_directory_symlink(temp / "outside", temp / "parent" / "link");
    EXPECT_TRUE(remove_under(temp / "parent", "link").all_removed);
    EXPECT_EQ(read_text(temp / "outside" / "keep.txt"), "kept");
    EXPECT_TRUE(remove_under(temp / "parent", "missing").all_removed);
}

// A folder inside the tree that is another mount (a bind mount of an outside folder) is never
// entered: it and the folders above it stay, and the outside files are whole.
TEST(FolderTreeRemoval, NeverEntersAnotherMount) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    TempFolder temp;
    write_text(temp / "outside" / "keep.txt", "kept");
    const fs::path tree = temp / "parent" / "tree";
    write_text(tree / "other", "removed");
    fs::create_directories(tree / "inner" / "mounted");
    if (::mount((temp / "outside").c_str(), (tree / "inner" / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "this machine cannot bind-mount: " << std::strerror(errno);

    const Removal removal = remove_under(temp / "parent", "tree");
    const bool still_mounted = fs::exists(tree / "inner" / "mounted" / "keep.txt");
    ::umount2((tree / "inner" / "mounted").c_str(), MNT_DETACH);
    EXPECT_FALSE(removal.all_removed);
    EXPECT_TRUE(still_mounted);
    EXPECT_FALSE(fs::exists(tree / "other"));
    EXPECT_EQ(read_text(temp / "outside" / "keep.txt"), "kept");
}

}  // namespace
}  // namespace torvane::platform
