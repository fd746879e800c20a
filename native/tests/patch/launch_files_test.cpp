// The launch check of the signed game files through the descriptors it keeps.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "patch/launch_files.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::write_text;
namespace fs = std::filesystem;

ClientFileEntry entry(std::string path, std::string_view content) {
    return {std::move(path), "files/x", content.size(), sha256_hex(content), {}};
}

class LaunchFiles : public ::testing::Test {
protected:
    LaunchFiles() {
        write_text(version / "Torvane.x86_64", "game");
        write_text(version / "data" / "a.pak", "pack a");
    }
    std::vector<ClientFileEntry> entries() const { return {entry("Torvane.x86_64", "game"), entry("data\\a.pak", "pack a")}; }

    std::string outcome(const std::vector<ClientFileEntry>& list, const fs::path& folder) {
        auto lease = verify_signed_launch_files(list, folder);
        return lease ? "" : lease.error().message;
    }

    testing::TempFolder temp;
    fs::path version = temp.path() / "versions" / "2.0";
};

TEST_F(LaunchFiles, AVerifiedReleaseKeepsTheFolderAndEveryFileOpen) {
    auto upper = entries();
    upper[1].sha256 = sha256_hex("pack a");
    for (auto& c : upper[1].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto lease = verify_signed_launch_files(upper, version);
    ASSERT_TRUE(lease) << lease.error().message;
    ASSERT_EQ(lease->descriptors.size(), 3u);
    const auto folder = platform::file_status(lease->folder());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_folder());
    const auto game = platform::file_status(lease->file(0));
    ASSERT_TRUE(game);
    EXPECT_EQ(game->size, 4u);
}

TEST_F(LaunchFiles, EachWayAFileCanDifferIsRefused) {
    struct Case { std::string_view name; std::function<void(const fs::path&)> change; std::string message; };
    const Case cases[] = {
        {"a file replaced by a link", [](const fs::path& v) {
             fs::remove(v / "data" / "a.pak");
             write_text(v / "elsewhere", "pack a");
             fs::create_symlink(v / "elsewhere", v / "data" / "a.pak");
         }, "A signed launch path is not a trusted regular path."},
        {"a folder on the way replaced by a link", [](const fs::path& v) {
             fs::rename(v / "data", v / "real-data");
             fs::create_directory_symlink(v / "real-data", v / "data");
         }, "A signed launch path is not a trusted regular path."},
        {"a FIFO in a file's place", [](const fs::path& v) {
             fs::remove(v / "data" / "a.pak");
             ::mkfifo((v / "data" / "a.pak").c_str(), 0600);
         }, "A signed launch path is not a trusted regular path."},
        {"a folder in a file's place", [](const fs::path& v) {
             fs::remove(v / "data" / "a.pak");
             fs::create_directories(v / "data" / "a.pak");
         }, "A signed launch path is not a trusted regular path."},
        {"one byte shorter", [](const fs::path& v) { write_text(v / "data" / "a.pak", "pack "); },
         "A signed game file changed during launch verification."},
        {"same size, other bytes", [](const fs::path& v) { write_text(v / "data" / "a.pak", "pack b"); },
         "A signed game file changed during launch verification."},
        {"missing", [](const fs::path& v) { fs::remove(v / "data" / "a.pak"); },
         "A signed launch path could not be leased."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder fresh;
        const fs::path v = fresh.path() / "2.0";
        fs::copy(version, v, fs::copy_options::recursive);
        c.change(v);
        EXPECT_EQ(outcome(entries(), v), c.message);
    }
}

// Enough files for four lanes to check them out of list order; the first is large, so the other
// lanes have checked most of the rest by the time it is hashed.
class ManyLaunchFiles : public ::testing::Test {
protected:
    ManyLaunchFiles() {
        for (int i = 0; i < 40; ++i) {
            list.push_back(entry("data/p" + std::to_string(10 + i) + ".pak", content(i)));
            write_text(version / list.back().path, content(i));
        }
    }

    static std::string content(int i) {
        return std::string(i == 0 ? 32u << 20 : 1000u + i, static_cast<char>('a' + i % 26));
    }

    void restore() {
        for (int i = 0; i < 40; ++i) write_text(version / list[i].path, content(i));
    }

    std::string outcome() {
        auto lease = verify_signed_launch_files(list, version, {&pool, 4});
        return lease ? "" : lease.error().message;
    }

    testing::TempFolder temp;
    fs::path version = temp.path() / "2.0";
    std::vector<ClientFileEntry> list;
    asio::thread_pool pool{3};
};

TEST_F(ManyLaunchFiles, OnLanesTheLeaseKeepsListOrder) {
    auto lease = verify_signed_launch_files(list, version, {&pool, 4});
    ASSERT_TRUE(lease) << lease.error().message;
    ASSERT_EQ(lease->descriptors.size(), list.size() + 1);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto info = platform::file_status(lease->file(i));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size, list[i].size) << list[i].path;
    }
}

TEST_F(ManyLaunchFiles, OnLanesTheFirstFailureInListOrderIsTheRefusal) {
    struct Case { std::string_view name; std::function<void()> change; std::string message; };
    const auto damage = [&](int i) { write_text(version / list[i].path, std::string(list[i].size, '#')); };
    const auto remove = [&](int i) { fs::remove(version / list[i].path); };
    const Case cases[] = {
        {"the large first one damaged, a late one missing", [&] { damage(0); remove(37); },
         "A signed game file changed during launch verification."},
        {"damaged early, missing late", [&] { damage(3); remove(37); }, "A signed game file changed during launch verification."},
        {"missing early, damaged late", [&] { remove(3); damage(37); }, "A signed launch path could not be leased."},
        {"only the last damaged", [&] { damage(39); }, "A signed game file changed during launch verification."},
        {"every second one missing from the tenth on", [&] {
             for (int i = 10; i < 40; i += 2) remove(i);
             damage(9);
         }, "A signed game file changed during launch verification."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore();
        c.change();
        EXPECT_EQ(outcome(), c.message);
    }
    restore();
    EXPECT_EQ(outcome(), "");
}

TEST_F(LaunchFiles, TheVersionFolderAsALinkIsRefusedBeforeAnyFileIsOpened) {
    fs::create_directory_symlink(version, temp.path() / "linked");
    EXPECT_EQ(outcome(entries(), temp.path() / "linked"), "A signed launch path is not a trusted regular path.");
}

TEST_F(LaunchFiles, AnUnsafePathFailsBeforeTheFolderIsOpened) {
    auto list = entries();
    list.push_back(entry("../outside", "x"));
    EXPECT_EQ(outcome(list, temp.path() / "no-such-folder"), "Patch manifest contains an unsafe path.");
}

}  // namespace
}  // namespace torvane
