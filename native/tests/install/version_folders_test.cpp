/*
 * Checks how the installed version is found: read_active_version_marker reads ".current" in the
 * install root, trims the whitespace around it and checks it, and falls back to ".version" only
 * when ".current" is absent. installed_version_dir then picks "versions/<version>" under the root,
 * or the root itself when the executable lies directly in it. Each case builds its own TempFolder,
 * so no marker or link is carried from one case to the next. Errors are compared as whole
 * LauncherError values, kind and sentence both.
 */
#include "install/version_folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::TempFolder;
using testing::write_text;

// A marker whose bytes cannot be read as text, or a ".current" that is not a readable file, gives
// this error rather than kInvalid.
const LauncherError kNotRead = launcher_error(ErrorKind::installation, "Installed version marker could not be read.");
const LauncherError kInvalid = launcher_error(ErrorKind::installation, "Installed version marker is invalid.");

TEST(ActiveVersionMarker, ReadsTheTrimmedVersion) {
    struct Case { std::string_view name; std::string content; std::optional<LauncherError> error; std::string_view version; };
    // Up to 100 characters of version pass and 101 fail; slashes, backslashes, "..", a drive
    // prefix and an empty file fail as invalid, while a byte that is not UTF-8 fails as
    // unreadable.
    const Case cases[] = {
        {"version and a line feed", "1.2.3\n", std::nullopt, "1.2.3"},
        {"spaces and line breaks around", "  1.2.3 \r\n\n", std::nullopt, "1.2.3"},
        {"100 bytes", std::string(100, '7'), std::nullopt, std::string_view()},
        {"101 bytes", std::string(101, '7'), kInvalid, ""},
        {"empty", "", kInvalid, ""},
        {"a slash", "1.2/3", kInvalid, ""},
        {"a backslash", "1.2\\3", kInvalid, ""},
        {"parent", "..", kInvalid, ""},
        {"drive-qualified", "C:1.2", kInvalid, ""},
        {"invalid UTF-8", "1.2\xFF", kNotRead, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        write_text(root / ".current", c.content);
        auto version = read_active_version_marker(root.path());
        if (c.error) {
            ASSERT_FALSE(version);
            EXPECT_EQ(version.error(), *c.error);
        } else {
            ASSERT_TRUE(version) << version.error().message;
            // An empty expected version means the content itself is the result, as in the 100-byte
            // case, which has nothing to trim.
            EXPECT_EQ(version->value(), c.version.empty() ? c.content : std::string(c.version));
        }
    }
}

TEST(ActiveVersionMarker, FallsBackToVersionOnlyWhenCurrentDoesNotExist) {
    TempFolder root;
    // With neither marker there is no version and no error: nullopt, not a failure.
    EXPECT_EQ(read_active_version_marker(root.path()).value(), std::nullopt);
    write_text(root / ".version", "0.9.0");
    EXPECT_EQ(read_active_version_marker(root.path()).value(), "0.9.0");
    // Once ".current" exists it wins over ".version": "1.0.0" replaces "0.9.0".
    write_text(root / ".current", "1.0.0\n");
    EXPECT_EQ(read_active_version_marker(root.path()).value(), "1.0.0");
}

TEST(ActiveVersionMarker, AMarkerThatCannotBeReadIsNotReplacedByTheFallback) {
    TempFolder root;
    write_text(root / ".version", "0.9.0");
    // A folder named ".current" exists but cannot be read, so the error is kept and ".version" is
    // not consulted.
    std::filesystem::create_directory(root / ".current");
    EXPECT_EQ(read_active_version_marker(root.path()).error(), kNotRead);
}

// The marker is read following links: a link names what its target names, and a dangling link is
// no marker at all, so ".version" is read.
TEST(ActiveVersionMarker, ALinkedCurrentCountsAsWhatItPointsTo) {
    struct Case { std::string_view name; void (*make)(const TempFolder&); std::optional<std::string> version; };
    const Case cases[] = {
        {"a link to a good marker",
         [](const TempFolder& r) {
             write_text(r / "elsewhere", "1.0.0\n");
             std::filesystem::create_symlink(r / "elsewhere", r / ".current");
         },
         "1.0.0"},
        {"a dangling link", [](const TempFolder& r) { std::filesystem::create_symlink(r / "gone", r / ".current"); },
         "0.9.0"},
        {"a link to a link to a good marker",
         [](const TempFolder& r) {
             write_text(r / "elsewhere", "1.1.0");
             std::filesystem::create_symlink(r / "elsewhere", r / "between");
             std::filesystem::create_symlink(r / "between", r / ".current");
         },
         "1.1.0"},
        {"dangling links for both names",
         [](const TempFolder& r) {
             // The ".version" written for every case is swapped for a dangling link, so neither
             // name leads to a file and the result is nullopt rather than an error.
             std::filesystem::remove(r / ".version");
             std::filesystem::create_symlink(r / "gone", r / ".version");
             std::filesystem::create_symlink(r / "gone", r / ".current");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        // Each case starts with ".version" holding "0.9.0", so a dangling ".current" shows up as
        // "0.9.0".
        write_text(root / ".version", "0.9.0");
        c.make(root);
        auto version = read_active_version_marker(root.path());
        ASSERT_TRUE(version) << version.error().message;
        EXPECT_EQ(*version, c.version);
    }
}

// Only a few hundred bytes are ever read: a longer file is not a marker, whatever it holds.
TEST(ActiveVersionMarker, AFileLongerThanTheReadLimitIsInvalid) {
    // Trailing spaces are trimmed, so only the file length decides: for "1.2.3", limit minus 5
    // spaces makes a file exactly the limit long, and 1 << 20 spaces makes one of 1048576 bytes
    // plus five.
    struct Case { std::string_view name; std::size_t spaces_after; std::optional<LauncherError> error; };
    const std::string version = "1.2.3";
    const Case cases[] = {
        {"exactly the limit", kMarkerReadLimit - version.size(), std::nullopt},
        {"one byte under the limit", kMarkerReadLimit - version.size() - 1, std::nullopt},
        {"one byte over the limit", kMarkerReadLimit - version.size() + 1, kInvalid},
        {"far over the limit", 1 << 20, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder root;
        write_text(root / ".current", version + std::string(c.spaces_after, ' '));
        auto read = read_active_version_marker(root.path());
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), *c.error);
        } else {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, version);
        }
    }
}

TEST(InstalledVersionDir, FindsTheVersionFolderOrAFlatInstallation) {
    TempFolder root;
    EXPECT_EQ(installed_version_dir(root.path(), "1.0.0", "bin/game"), std::nullopt);

    write_text(root / "bin" / "game", "flat");
    EXPECT_EQ(installed_version_dir(root.path(), "1.0.0", "bin/game"), root.path());
    EXPECT_EQ(installed_version_dir(root.path(), std::nullopt, "bin/game"), root.path());

    // The folder is created empty, without "bin/game", and is still chosen over the flat
    // installation.
    std::filesystem::create_directories(root / "versions" / "1.0.0");
    EXPECT_EQ(installed_version_dir(root.path(), "1.0.0", "bin/game"), root / "versions" / "1.0.0");
}

TEST(InstalledVersionDir, FollowsNoLinkInsideTheInstallRoot) {
    TempFolder root;
    TempFolder elsewhere;
    write_text(elsewhere / "bin" / "game", "outside");
    std::filesystem::create_directories(elsewhere / "1.0.0");
    std::filesystem::create_directories(root / "versions");
    // A link at "versions/1.0.0" and one at "bin" are both refused, so no installation is found
    // although both targets exist.
    std::filesystem::create_directory_symlink(elsewhere / "1.0.0", root / "versions" / "1.0.0");
    std::filesystem::create_directory_symlink(elsewhere / "bin", root / "bin");
    EXPECT_EQ(installed_version_dir(root.path(), "1.0.0", "bin/game"), std::nullopt);

    // The install root itself may be a link.
    TempFolder holder;
    std::filesystem::create_directory_symlink(elsewhere.path(), holder / "root");
    // The result keeps the linked root path as given, unresolved.
    EXPECT_EQ(installed_version_dir(holder / "root", "1.0.0", "bin/game"), holder / "root");
}

}  // namespace
}  // namespace torvane
