/*
 * Tests the checks made before a download starts. The version string must work as one folder name.
 * File sizes must add up without overflow and fit in the free space. The download folder must be
 * creatable and writable, and probing it must leave nothing behind. Tests that need a full or
 * read-only volume mount a small tmpfs through SmallVolume and skip when that cannot be done.
 * Errors are compared whole, kind and message, so the message text is part of what is checked.
 */
#include "download/preflight.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "support/child_process.hpp"
#include "support/small_volume.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::SmallVolume;
using testing::TempFolder;

TEST(DownloadPreflight, TheVersionMustBeOneSafeFolderName) {
    // Every refusal is expected as ErrorKind::invalidManifest. A dot-dot and a colon give the
    // unsafe-path message rather than the folder-name one, so only the text tells the two refusals
    // apart. The 100 and 101 byte cases mark the length limit from both sides.
    struct Case { std::string_view name; std::string version; std::optional<std::string_view> message; };
    const Case cases[] = {
        {"a dotted version", "1.4.2", std::nullopt},
        {"exactly 100 bytes", std::string(100, 'v'), std::nullopt},
        {"101 bytes", std::string(101, 'v'), "Patch version is not a safe directory name."},
        {"a slash", "1.4/2", "Patch version is not a safe directory name."},
        {"a backslash", "1.4\\2", "Patch version is not a safe directory name."},
        {"a dot-dot", "..", "Patch manifest contains an unsafe path."},
        {"a colon", "c:1", "Patch manifest contains an unsafe path."},
    };
    for (const auto& c : cases) {
        // All cases share one loop, so the trace labels any failure with the case that caused it.
        SCOPED_TRACE(c.name);
        const auto checked = check_version_folder_name(c.version);
        if (!c.message) {
            EXPECT_TRUE(checked);
        } else {
            // ASSERT ends this case before error() would be read from a success value.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind, ErrorKind::invalidManifest);
            EXPECT_EQ(checked.error().message, *c.message);
        }
    }
}

TEST(DownloadPreflight, TotalsAndRoom) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // 5 + 7 = 12. With max + 1 the unsigned sum would wrap to 0, so it must come back as an
    // overflow error instead.
    EXPECT_EQ(total_download_size({{"a", {"x"}, 5}, {"b", {"y"}, 7}}), 12u);
    EXPECT_EQ(total_download_size({{"a", {"x"}, max}, {"b", {"y"}, 1}}).error(),
              launcher_error(ErrorKind::invalidManifest, "Download size overflowed."));
    EXPECT_TRUE(check_download_room(1'000, 1'000));  // exactly the free bytes pass
    // The message gives the shortfall, 1,000 - 999 = 1, followed by the free bytes.
    EXPECT_EQ(check_download_room(1'000, 999).error(),
              launcher_error(ErrorKind::diskFull, "Download requires 1 additional bytes but only 999 are available."));
}

TEST(DownloadPreflight, TheProbeLeavesNothingBehind) {
    TempFolder temp;
    const auto folder = temp / "downloads" / "1.4.2";
    ASSERT_TRUE(create_download_folder(folder));
    EXPECT_TRUE(run_download_preflight(folder, 0));
    // The folder is still empty, so whatever the write probe created was removed again.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // A file where the folder should be is refused; a link the player put in the folder's place is
    // followed, as the download task follows it, and the probe leaves nothing there either.
    testing::write_text(temp / "file", "x");
    // A regular file in the path makes folder creation fail with the installation kind, not
    // writeDenied.
    EXPECT_EQ(create_download_folder(temp / "file" / "1.4.2").error(),
              launcher_error(ErrorKind::installation, "Download directory could not be created."));
    std::filesystem::create_directory_symlink(folder, temp / "link");
    EXPECT_TRUE(probe_download_folder(temp / "link"));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::filesystem::create_symlink(temp / "file", temp / "file-link");
    // A link that resolves to a regular file is reported as not writable.
    EXPECT_EQ(probe_download_folder(temp / "file-link").error(),
              launcher_error(ErrorKind::writeDenied, "Download location is not writable."));
    // For a path that does not exist, the free space cannot be read, and the disk kind is
    // returned.
    EXPECT_EQ(available_download_bytes(temp / "missing").error(),
              launcher_error(ErrorKind::disk, "Available download storage could not be determined."));
}

TEST(DownloadPreflight, AReadOnlyVolumeIsNotWritable) {
    TempFolder temp;
    // A read-only 64k tmpfs has room but must still fail the write probe.
    SmallVolume volume(temp / "ro", "ro,size=64k");
    if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    EXPECT_EQ(probe_download_folder(temp / "ro").error(),
              launcher_error(ErrorKind::writeDenied, "Download location is not writable."));
}

TEST(DownloadPreflight, AFullDiskGivesTheShortfallAndTheFreeBytes) {
    TempFolder temp;
    SmallVolume volume(temp / "small", "size=64k");
    if (!volume.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    const auto free = available_download_bytes(temp / "small");
    ASSERT_TRUE(free);
    // The empty 64k tmpfs is expected to report all 65,536 bytes free.
    EXPECT_EQ(*free, 65'536u);
    // 1,000,000 - 65,536 = 934,464 bytes short, the number the message carries.
    EXPECT_EQ(run_download_preflight(temp / "small", 1'000'000).error(),
              launcher_error(ErrorKind::diskFull,
                             "Download requires 934464 additional bytes but only 65536 are available."));
    // Asking for exactly the free bytes passes, matching the equality case in TotalsAndRoom.
    EXPECT_TRUE(run_download_preflight(temp / "small", 65'536));
}

}  // namespace
}  // namespace torvane
