/*
 * Tests the diagnostics snapshot and the action that opens the log folder, against a temporary
 * data home. The snapshot derives the installation state and version from the installation's
 * marker file, counts log files by name, and fails when the settings cannot be loaded. Opening the
 * log folder runs in a forked child under a private GIO desktop setup. Its handler for folders
 * either records its arguments, is absent, or cannot be started, so the test can see whether the
 * folder actually reached a handler.
 */
#include "diagnostics/diagnostics_snapshot.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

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
    // The preview game's installation, placed under the temporary data home.
    std::filesystem::path install_root() const { return home.path() / "Torvane" / "Game-Preview"; }
    std::filesystem::path logs() const { return home.launcher_data() / "logs"; }
    DataHome home;
};

TEST_F(Diagnostics, InstallationStateFromTheMarker) {
    // A marker holding one token gives "installed" with that version, a trailing line break
    // dropped. Blanks, slashes, empty text, 101 bytes or invalid UTF-8 give "needsAttention", and
    // a missing marker gives "configured".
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
        // Each case starts from an empty installation folder, so the previous case's marker cannot
        // linger.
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
    // The serialised snapshot has these six keys in this order. With no installation and no logs
    // folder, installedVersion is null and loggingState is "unavailable".
    EXPECT_EQ(json::dump_compact(serialize_diagnostics_snapshot(*fresh)),
              R"({"channel":"preview","launcherVersion":"1.0.1","installationState":"notInstalled",)"
              R"("installedVersion":null,"loggingState":"unavailable","logFileCount":0})");
    // A folder named .current does not count as a marker, so the state stays "configured".
    std::filesystem::create_directories(install_root() / ".current");
    EXPECT_EQ(diagnostics_snapshot(kPreview, true)->installationState, "configured");
}

TEST_F(Diagnostics, CountsOnlyLogFilesByName) {
    for (auto name : {"launcher.log", "launcher.1.log", "launcher.2.log", "launcher.3.log", "launcher..log",
                      "Launcher.log", "launcher.x.log", "notes.txt", "launcher.log.bak"})
        write_text(logs() / name, "x");
    std::filesystem::create_directories(logs() / "launcher.4.log");
    std::filesystem::create_symlink(logs() / "launcher.log", logs() / "launcher.5.log");
    // Of these eleven entries (nine files, a folder and a symlink), the test expects exactly five
    // to be counted.
    EXPECT_EQ(diagnostics_snapshot(kPreview, true)->logFileCount, 5u);
}

TEST_F(Diagnostics, SettingsThatCannotBeLoadedFailTheSnapshot) {
    // An empty JSON object is not valid settings, so the whole snapshot fails with the settings
    // error.
    write_text(home.launcher_data() / "settings.json", "{}");
    EXPECT_EQ(diagnostics_snapshot(kPreview, true).error(),
              launcher_error(ErrorKind::settings, "Launcher settings are invalid."));
}

// A desktop of the test's own for GIO: its data and configuration folders in a temporary folder, no
// GIO modules and no session bus, and, when asked for, a handler for folders that records the
// arguments it was started with.
class TestDesktop {
public:
    // none leaves no application for folders; recording installs the script handler; cannot_start
    // installs it but points GIO at a launch helper that does not exist.
    enum class Handler { none, recording, cannot_start };

    // Each variable GIO consults for data files, configuration, modules, VFS and the session bus
    // points into the temporary folder, so the desktop under test is the one built here.
    explicit TestDesktop(Handler handler)
        : data_dirs_("XDG_DATA_DIRS", (folder_.path() / "share").string()),
          config_home_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
          config_dirs_("XDG_CONFIG_DIRS", (folder_.path() / "config-dirs").string()),
          modules_("GIO_MODULE_DIR", (folder_.path() / "no-modules").string()),
          vfs_("GIO_USE_VFS", "local"),
          bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string()),
          // GIO starts a handler through GLib's launch helper, named by this variable when set: a
          // missing helper makes the start itself fail.
          helper_("GIO_LAUNCH_DESKTOP", handler == Handler::cannot_start ? std::optional<std::string>((folder_.path() / "no-helper").string())
                                                                          : std::nullopt) {
        // With no handler, no application is registered for folders, so opening has nothing to
        // run.
        if (handler == Handler::none) return;
        const auto program = folder_.path() / "handler";
        // The script writes the argument count, then each argument on its own line, into a
        // temporary file and renames it. The rename means wait_for_record never reads a
        // half-written record.
        write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + (folder_.path() / "record.tmp").string() +
                                "'\n/bin/mv '" + (folder_.path() / "record.tmp").string() + "' '" + record().string() + "'\n");
        ::chmod(program.c_str(), 0755);
        const auto applications = folder_.path() / "share" / "applications";
        // %f passes one local path, and the default for inode/directory selects this entry.
        write_text(applications / "test-files.desktop", "[Desktop Entry]\nType=Application\nName=Test Files\nExec=" +
                                                            program.string() + " %f\nMimeType=inode/directory;\n");
        write_text(applications / "mimeapps.list", "[Default Applications]\ninode/directory=test-files.desktop\n");
    }

    // What the recording handler was started with, once it has written it; empty when it never ran.
    std::string wait_for_record() const {
        (void)testing::eventually([&] { return std::filesystem::exists(record()); });
        // Gives empty text if the record does not appear within eventually's default wait.
        return std::filesystem::exists(record()) ? testing::read_text(record()) : "";
    }

    bool ran() const { return std::filesystem::exists(record()); }

private:
    std::filesystem::path record() const { return folder_.path() / "record"; }

    testing::TempFolder folder_;
    testing::ScopedEnv data_dirs_, config_home_, config_dirs_, modules_, vfs_, bus_, helper_;
};

// GIO reads the desktop's folders once per process, so each call runs in a child of its own that
// reports the answer on its standard error.
void open_in_child() {
    // _Exit ends the child at once, without atexit handlers or flushing buffered streams, which is
    // why the answer goes to stderr.
    auto snapshot = open_log_folder(kPreview, true);
    std::fprintf(stderr, "answer: %s\n", snapshot ? "snapshot" : snapshot.error().message.c_str());
    std::_Exit(0);
}

TEST_F(Diagnostics, OpenLogFolderHandsTheFolderToTheDesktopsHandlerForFolders) {
    struct Case { std::string_view name; TestDesktop::Handler handler; std::string_view answer; };
    const Case cases[] = {
        {"the desktop's handler", TestDesktop::Handler::recording, "answer: snapshot"},
        {"no handler for folders", TestDesktop::Handler::none, "answer: Launcher log folder could not open\\."},
        {"a handler that cannot be started", TestDesktop::Handler::cannot_start, "answer: Launcher log folder could not open\\."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder's name has a blank: it still reaches the handler as one argument.
        testing::TempFolder data;
        // A fresh data home per case, so the logs folder must be created anew each time.
        testing::ScopedEnv xdg("XDG_DATA_HOME", (data.path() / "data home").string());
        TestDesktop desktop(c.handler);
        // The expected text is a regular expression matched against the child's stderr, hence the
        // escaped dots.
        EXPECT_EXIT(open_in_child(), ::testing::ExitedWithCode(0), std::string(c.answer));
        const auto folder = data.path() / "data home" / "Torvane" / "Launcher-Preview" / "logs";
        // The logs folder is created even when no handler can open it.
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        if (c.handler == TestDesktop::Handler::recording) {
            // One argument, then the full path: the blank in the path did not split it into two
            // arguments.
            EXPECT_EQ(desktop.wait_for_record(), "1\n" + folder.string() + "\n");
        } else {
            EXPECT_FALSE(desktop.ran());
        }
    }
}

TEST_F(Diagnostics, ALogFolderThatCannotBeCreated) {
    // A plain file where the logs folder should be makes creating the folder fail, which gives the
    // diagnostics error.
    write_text(logs(), "a file");
    EXPECT_EQ(open_log_folder(kPreview, true).error(),
              launcher_error(ErrorKind::diagnostics, "Launcher log directory could not be created."));
}

}  // namespace
}  // namespace torvane::diagnostics
