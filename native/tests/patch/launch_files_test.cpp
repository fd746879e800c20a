// The launch check of the signed game files through the descriptors it keeps.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "patch/launch_files.hpp"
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
    struct stat folder {}, game {};
    ASSERT_EQ(::fstat(lease->folder(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    ASSERT_EQ(::fstat(lease->file(0), &game), 0);
    EXPECT_EQ(game.st_size, 4);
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
