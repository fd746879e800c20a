/*
 * Tests spread_over_folders, which returns an ordering of file indexes in which files handed out
 * one after another lie in different parent folders. The cases fix small orderings exactly. A
 * 10000-file release checks that the result is a permutation with any eight neighbours in eight
 * folders.
 */
#include "install/folder_spread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace torvane {
namespace {

std::vector<PlannedClientFile> files_at(const std::vector<std::string>& paths) {
    std::vector<PlannedClientFile> files;
    // Only the path matters here: every file gets the same 64-character hash and size 1.
    for (const std::string& path : paths) files.push_back({path, std::string(64, 'a'), 1});
    return files;
}

TEST(FolderSpread, FilesHandedOutOneAfterAnotherLieInDifferentFolders) {
    struct Case {
        std::string_view name;
        std::vector<std::string> paths;
        std::vector<std::size_t> order;
    };
    // In the fourth case game sits in the top folder, giving data/a.pak, game, data/b.pak. In the
    // fifth, small/1 goes between big/2 and big/3.
    const Case cases[] = {
        {"no files", {}, {}},
        {"one folder keeps the list order", {"a/1", "a/2", "a/3"}, {0, 1, 2}},
        {"two folders of a sorted list alternate", {"a/1", "a/2", "a/3", "b/1", "b/2", "b/3"}, {0, 3, 1, 4, 2, 5}},
        {"the top folder counts as a folder", {"game", "data/a.pak", "data/b.pak"}, {1, 0, 2}},
        {"a small folder goes in the middle of a large one's files",
         {"big/1", "big/2", "big/3", "big/4", "small/1"}, {0, 1, 4, 2, 3}},
        {"a file's folder is its whole parent path, not its first part",
         {"data/x/1", "data/x/2", "data/y/1", "data/y/2"}, {0, 2, 1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spread_over_folders(files_at(c.paths)), c.order);
    }
}

TEST(FolderSpread, ARealisticReleaseIsAPermutationWithNeighboursApart) {
    // 40 folders of 250 files, in sorted list order.
    std::vector<std::string> paths;
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < 250; ++file)
            paths.push_back("data" + std::to_string(100 + folder) + "/file" + std::to_string(1000 + file) + ".pak");
    const auto order = spread_over_folders(files_at(paths));
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, each place must hold its own index, so every file appears exactly once.
    for (std::size_t n = 0; n < sorted.size(); ++n) ASSERT_EQ(sorted[n], n);
    // Any eight files handed out in a row, as many as the lanes, lie in eight folders.
    for (std::size_t start = 0; start + 8 <= order.size(); ++start) {
        std::vector<std::size_t> folders;
        // Paths are generated folder by folder, so an index divided by 250 is its folder number:
        // index 260 is in folder 1.
        for (std::size_t k = start; k < start + 8; ++k) folders.push_back(order[k] / 250);
        std::sort(folders.begin(), folders.end());
        ASSERT_EQ(std::unique(folders.begin(), folders.end()), folders.end()) << "from place " << start;
    }
}

}  // namespace
}  // namespace torvane
