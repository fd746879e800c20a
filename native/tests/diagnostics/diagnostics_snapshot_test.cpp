#include "diagnostics/diagnostics_snapshot.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "settings/settings.hpp"
#include "support/poll.hpp"
#include "support/temp_folder.hpp"

namespace torvane::diagnostics {
namespace {

using testing::DataHome;
using testing::write_text;

constexpr auto kPreview = ReleaseChannel::preview;

class Diagnostics : public ::testing::Test {
protected:
    std::filesystem::path install_root() const { return home.path() / "Torvane" / "Game-Preview"; }
    std::filesystem::path logs() const { return home.launcher_data() / "logs"; }
    DataHome home;
};

TEST_F(Diagnostics, InstallationStateFromTheMarker) {
    struct Case { std::string_view name; std::optional<std::string> marker; std::string_view state; std::optional<std::string> version; };
    const Case cases[] = {
        {"version and a line break", "1.4.0+build.7\n", "installed", "1.4.0+build.7"},
        {"a blank inside", "1.4 0", "needsAttention", std::nullopt},
        {"a slash inside", "1.4/0", "needsAttention", std::nullopt},
        {"empty", "", "needsAttention", std::nullopt},
        {"101 bytes", std::string(101, '1'), "needsAttention", std::nullopt},
        {"invalid UTF-8", "1.\xFF", "needsAttention", std::nullopt},
        {"no marker", std::nullopt, "configured", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(install_root());
        std::filesystem::create_directories(install_root());
        if (c.marker) write_text(install_root() / ".current", *c.marker);
        auto snapshot = diagnostics_snapshot(kPreview, true);
        ASSERT_TRUE(snapshot) << snapshot.error().message;
        EXPECT_EQ(snapshot->installationState, c.state);
        EXPECT_EQ(snapshot->installedVersion, c.version);
    }
}

TEST_F(Diagnostics, AFreshMachineIsNotInstalledAndAMarkerFolderIsIgnored) {
    auto fresh = diagnostics_snapshot(kPreview, false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(json::dump_compact(serialize_diagnostics_snapshot(*fresh)),
              R"({"channel":"preview","launcherVersion":"1.0.1","installationState":"notInstalled",)"
              R"("installedVersion":null,"loggingState":"unavailable","logFileCount":0})");
    std::filesystem::create_directories(install_root() / ".current");
    EXPECT_EQ(diagnostics_snapshot(kPreview, true)->installationState, "configured");
}

TEST_F(Diagnostics, CountsOnlyLogFilesByName) {
    for (auto name : {"launcher.log", "launcher.1.log", "launcher.2.log", "launcher.3.log", "launcher..log",
                      "Launcher.log", "launcher.x.log", "notes.txt", "launcher.log.bak"})
        write_text(logs() / name, "x");
    std::filesystem::create_directories(logs() / "launcher.4.log");
    std::filesystem::create_symlink(logs() / "launcher.log", logs() / "launcher.5.log");
    EXPECT_EQ(diagnostics_snapshot(kPreview, true)->logFileCount, 5u);
}

TEST_F(Diagnostics, SettingsThatCannotBeLoadedFailTheSnapshot) {
    write_text(home.launcher_data() / "settings.json", "{}");
    EXPECT_EQ(diagnostics_snapshot(kPreview, true).error(),
              launcher_error(ErrorKind::settings, "Launcher settings are invalid."));
}

// A stand-in for the desktop's xdg-open that records the arguments it was given.
class FakeOpener {
public:
    explicit FakeOpener(bool present) : path_("PATH", (bin_.path()).string()) {
        if (!present) return;
        write_text(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" + (bin_ / "args.tmp").string() +
                                          "\"\n/bin/mv \"" + (bin_ / "args.tmp").string() + "\" \"" +
                                          (bin_ / "args").string() + "\"\n");
        ::chmod((bin_ / "xdg-open").c_str(), 0755);
    }
    // The arguments once the opener has recorded them; empty when it never ran.
    std::string wait_for_arguments() const {
        (void)testing::eventually([&] { return std::filesystem::exists(bin_ / "args"); });
        return testing::read_text(bin_ / "args");
    }

private:
    testing::TempFolder bin_;
    testing::ScopedEnv path_;
};

TEST_F(Diagnostics, OpenLogFolderCreatesItAndHandsItToTheFileManager) {
    std::filesystem::path with_blank = home.path() / "data home";
    testing::ScopedEnv xdg("XDG_DATA_HOME", with_blank.string());
    FakeOpener opener(true);
    auto snapshot = open_log_folder(kPreview, true);
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    const auto folder = with_blank / "Torvane" / "Launcher-Preview" / "logs";
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(opener.wait_for_arguments(), "1\n" + folder.string() + "\n");
}

TEST_F(Diagnostics, WithoutAFileManagerTheFolderIsStillCreated) {
    FakeOpener opener(false);
    EXPECT_EQ(open_log_folder(kPreview, true).error(),
              launcher_error(ErrorKind::diagnostics, "Launcher log folder could not open."));
    EXPECT_TRUE(std::filesystem::is_directory(logs()));
}

TEST_F(Diagnostics, ALogFolderThatCannotBeCreated) {
    write_text(logs(), "a file");
    FakeOpener opener(true);
    EXPECT_EQ(open_log_folder(kPreview, true).error(),
              launcher_error(ErrorKind::diagnostics, "Launcher log directory could not be created."));
}

}  // namespace
}  // namespace torvane::diagnostics
