// The installation beside a second launcher, on a file system without flagged renames, and at the
// edges of its own folders, through the real torvane-cli against nginx: what a player's machine
// can hold that the launcher did not make.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "cli_installation.hpp"
#include "platform/unique_fd.hpp"
#include "support/child_process.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;

constexpr std::string_view kAnotherInstaller = "Another launcher is installing the game in this location.";
constexpr std::string_view kSomeIdentifier = "0123456789abcdef0123456789abcdef";
constexpr uid_t kNobody = 65534;

std::string last_install_message(const Lines& lines) {
    std::string message;
    for (const json::Value& line : lines)
        if (line.value("event", "") == "install-state") message = line["payload"]["message"].get<std::string>();
    return message;
}

// Runs a system tool; its exit code, its standard output in `out`.
int run_tool(const fs::path& work, std::vector<std::string> command, std::string* out = nullptr) {
    ChildOptions options;
    options.output = work / "tool-out.txt";
    options.errors = work / "tool-errors.txt";
    const int code = run_child(std::move(command), options);
    if (out) *out = read_text(work / "tool-out.txt");
    return code;
}

// Undoes a mount when the test ends, before the temporary folder under it is removed.
class MountGuard {
public:
    explicit MountGuard(fs::path where) : where_(std::move(where)) {}
    ~MountGuard() { ::umount2(where_.c_str(), MNT_DETACH); }
    MountGuard(const MountGuard&) = delete;
    MountGuard& operator=(const MountGuard&) = delete;

private:
    fs::path where_;
};

class InstallBoundaries : public CliInstallation {
protected:
    bool download(CliDriver& cli) {
        cli.call("start_download");
        return cli.read_until([](const Lines& l) { return has_state(l, "download-state", {"completed", "failed"}); }) &&
               has_state(cli.lines, "download-state", {"completed"});
    }
};

// Two launchers apply the same release to one install root, with the kernel's folder locks and
// where flock is refused as on a share without locks: the second starts while the first is
// verifying its staging folder, is refused at once, and removes nothing of it; nothing is fetched
// twice.
TEST_F(InstallBoundaries, ASecondLauncherIsRefusedWhileTheFirstInstallsAndRemovesNothingOfIt) {
    for (const bool locks : {true, false}) {
        SCOPED_TRACE(locks ? "flock" : "flock refused");
        refused_calls = locks ? std::vector<std::string>{} : std::vector<std::string>{"flock=ENOLCK"};
        lay_out(Start::olderVersionInstalled);
        const std::size_t fetched_before = game_file_requests();
        const fs::path gate = temp / "verification-gate";
        fs::remove(gate);
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);

        auto first = start_cli(0, {"TORVANE_TEST_HOLD_VERIFICATION_AT=" + gate.string()});
        ASSERT_TRUE(download(*first)) << json::Value(first->lines).dump();
        first->call("apply_update");
        ASSERT_TRUE(first->read_until([](const Lines& l) { return has_state(l, "install-state", {"verifying"}); }));
        std::vector<std::string> staging;
        for (const std::string& name : names_in(root() / "versions"))
            if (name.starts_with(".staging-2.0-")) staging.push_back(name);
        ASSERT_EQ(staging.size(), 1u);
        const fs::path first_staging = root() / "versions" / staging.front();

        auto second = start_cli();
        ASSERT_TRUE(download_and_apply(*second)) << json::Value(second->lines).dump();
        EXPECT_TRUE(has_state(second->lines, "install-state", {"failed"})) << json::Value(second->lines).dump();
        EXPECT_EQ(last_install_message(second->lines), kAnotherInstaller);
        second->finish();
        EXPECT_EQ(cli_errors().find("folder locks are refused (No locks available)") != std::string::npos, !locks)
            << cli_errors();
        for (const auto& [path, content] : kNew) EXPECT_EQ(read_text(first_staging / path), content) << path;
        EXPECT_EQ(names_in(root() / "versions"), (std::vector<std::string>{staging.front(), "1.0"}));
        EXPECT_EQ(read_text(root() / ".current"), "1.0\n");

        // The first one goes on once the gate's writer has come and gone.
        { const platform::UniqueFd writer(::open(gate.c_str(), O_WRONLY | O_CLOEXEC)); }
        ASSERT_TRUE(first->read_until([](const Lines& l) { return has_state(l, "install-state", {"completed", "failed"}); }));
        EXPECT_TRUE(has_state(first->lines, "install-state", {"completed"})) << json::Value(first->lines).dump();
        EXPECT_EQ(first->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
        first->finish();
        expect_new_version_only({"1.0", "2.0"});
        // The two changed files, once: the second launcher found the first one's downloads.
        EXPECT_EQ(game_file_requests() - fetched_before, 2u);

        // With the first one done, the root is free again: a repair by the second one goes through.
        auto again = start_cli();
        ASSERT_TRUE(download_and_apply(*again));
        EXPECT_TRUE(has_state(again->lines, "install-state", {"completed"})) << json::Value(again->lines).dump();
        EXPECT_EQ(again->call("refresh_launcher_state")["value"]["state"], "ready");
        again->finish();
        expect_new_version_only({"1.0", "2.0"});
        EXPECT_EQ(game_file_requests() - fetched_before, 2u);
    }
}

// The marker is read following links: a dangling ".current" counts as absent, so ".version" names
// the installed version, and one linked to a marker elsewhere names that marker's version. The
// activation replaces the link itself and leaves what it pointed to as it was.
TEST_F(InstallBoundaries, ALinkedOrDanglingCurrentIsReadThroughAndReplacedItself) {
    struct Case { std::string_view name; std::string_view version_file; std::string_view outside_marker; };
    const Case cases[] = {
        {"a dangling link beside .version", "1.0\n", ""},
        {"a link to a marker elsewhere", "", "1.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lay_out(Start::olderVersionInstalled);
        const fs::path outside = temp / "outside-marker";
        fs::remove(outside);
        fs::remove(root() / ".current");
        if (!c.version_file.empty()) write_text(root() / ".version", c.version_file);
        if (!c.outside_marker.empty()) write_text(outside, c.outside_marker);
        fs::create_symlink(outside, root() / ".current");

        auto cli = start_cli();
        const json::Value found = cli->call("refresh_launcher_state");
        EXPECT_EQ(found["value"]["installedVersion"], "1.0") << found;
        EXPECT_EQ(found["value"]["primaryAction"], "UPDATE") << found;
        ASSERT_TRUE(download_and_apply(*cli));
        EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
        EXPECT_EQ(cli->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
        cli->finish();

        EXPECT_EQ(fs::symlink_status(root() / ".current").type(), fs::file_type::regular);
        EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
        if (!c.outside_marker.empty()) {
            EXPECT_EQ(read_text(outside), c.outside_marker);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        }
        for (const auto& [path, content] : kNew) EXPECT_EQ(read_text(root() / "versions" / "2.0" / path), content);
    }
}

// A leftover name that is a bind mount of a folder outside the install root: the clean-up after a
// successful installation never enters it, so the outside files stay.
TEST_F(InstallBoundaries, TheCleanUpNeverEntersAnotherMountUnderALeftoverName) {
    if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    lay_out(Start::olderVersionInstalled);
    const fs::path outside = temp / "outside";
    const testing::ReleaseSigning::GameFiles outside_files = {{"keep.txt", "a file of the player's"}, {"data/a.pak", "first data pack"}};
    for (const auto& [path, content] : outside_files) write_text(outside / path, content);
    const std::vector<fs::path> leftovers = {root() / "versions" / (".backup-1.0-" + std::string(kSomeIdentifier)),
                                             root() / "versions" / (".staging-2.0-" + std::string(kSomeIdentifier))};
    std::vector<std::unique_ptr<MountGuard>> mounts;
    for (const fs::path& leftover : leftovers) {
        fs::create_directories(leftover);
        if (::mount(outside.c_str(), leftover.c_str(), nullptr, MS_BIND, nullptr) != 0)
            GTEST_SKIP() << "this machine cannot bind-mount: " << std::strerror(errno);
        mounts.push_back(std::make_unique<MountGuard>(leftover));
    }

    auto cli = start_cli();
    ASSERT_TRUE(download_and_apply(*cli));
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    cli->finish();

    for (const auto& [path, content] : outside_files) EXPECT_EQ(read_text(outside / path), content) << path;
    for (const auto& [path, content] : kNew) EXPECT_EQ(read_text(root() / "versions" / "2.0" / path), content) << path;
    EXPECT_EQ(read_text(root() / ".current"), "2.0\n");
}

// A leftover the launcher may not read (mode 000, the launcher an ordinary user) is passed over by
// the reuse and by the clean-up: the installation completes and the folder stays as it was.
TEST_F(InstallBoundaries, ALeftoverThatCannotBeReadIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "running torvane-cli as another user needs root";
    lay_out(Start::olderVersionInstalled);
    const fs::path leftover = root() / "versions" / (".backup-2.0-" + std::string(kSomeIdentifier));
    write_text(leftover / "data" / "a.pak", "first data pack");
    for (const fs::path& owned : {temp / "data", temp / "home", temp / "run"}) {
        fs::create_directories(owned);
        ASSERT_EQ(run_tool(temp.path(), {"chown", "-R", "65534:65534", owned.string()}), 0);
    }
    fs::permissions(leftover, fs::perms::none);
    // The user must reach the test's folder and read the test CA and trust files in it.
    fs::permissions(temp.path(), fs::perms(0755));
    fs::permissions(temp / "trust.json", fs::perms(0644));

    const std::vector<std::string> command = {"setpriv", "--reuid", std::to_string(kNobody), "--regid",
                                              std::to_string(kNobody), "--clear-groups", TORVANE_CLI_PATH};
    auto cli = start_cli_as(command);
    ASSERT_TRUE(download_and_apply(*cli)) << json::Value(cli->lines).dump();
    EXPECT_TRUE(has_state(cli->lines, "install-state", {"completed"})) << json::Value(cli->lines).dump();
    EXPECT_EQ(cli->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
    cli->finish();

    for (const auto& [path, content] : kNew) EXPECT_EQ(read_text(root() / "versions" / "2.0" / path), content) << path;
    EXPECT_EQ(fs::status(leftover).permissions(), fs::perms::none);
    fs::permissions(leftover, fs::perms::owner_all);
    EXPECT_EQ(read_text(leftover / "data" / "a.pak"), "first data pack");
}

// The install root on a real exFAT file system through FUSE, under each answer its drivers give to
// the flagged renames: the machine's own driver (exfat-fuse 1.3 refuses the flags with EINVAL, 1.4
// drops them), an exchange refused with ENOTEMPTY as 1.4 refuses one of two folders with files, and
// the flags dropped as 1.4 drops them, so that an exchange with an empty folder replaces it and
// answers success. An upgrade, a repair, an upgrade over an empty folder of the new version and a
// fresh installation all complete with the new version active and nothing left beside it.
TEST_F(InstallBoundaries, InstallsRepairsAndUpgradesOnExfat) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop device and a FUSE mount need root";
    for (const char* tool : {"/usr/sbin/mkfs.exfat", "/usr/sbin/mount.exfat-fuse", "/usr/sbin/losetup"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing: scripts/setup installs exfatprogs and exfat-fuse";
    const fs::path image = temp / "exfat.img";
    { std::ofstream(image).close(); }
    fs::resize_file(image, 64 << 20);
    ASSERT_EQ(run_tool(temp.path(), {"/usr/sbin/mkfs.exfat", image.string()}), 0);
    std::string device;
    if (run_tool(temp.path(), {"/usr/sbin/losetup", "--find", "--show", image.string()}, &device) != 0)
        GTEST_SKIP() << "no loop device on this machine";
    device.erase(device.find_last_not_of("\n") + 1);
    struct LoopGuard {
        std::string device;
        fs::path work;
        ~LoopGuard() { run_tool(work, {"/usr/sbin/losetup", "--detach", device}); }
    } loop{device, temp.path()};
    fs::create_directories(root());
    if (run_tool(temp.path(), {"/usr/sbin/mount.exfat-fuse", device, root().string()}) != 0)
        GTEST_SKIP() << "this machine cannot mount exFAT through FUSE";
    const MountGuard mounted(root());
    auto empty_the_drive = [&] {
        for (const std::string& name : names_in(root())) fs::remove_all(root() / name);
    };

    struct Answer { std::string_view name; std::vector<std::string> refused; Moves moves; };
    const Answer answers[] = {
        {"the driver's own answers", {}, Moves::flagged},
        {"an exchange refused with ENOTEMPTY", {"RENAME_EXCHANGE=ENOTEMPTY"}, Moves::flagged},
        {"the flags dropped: an empty folder replaced with success", {}, Moves::flagsDropped},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        refused_calls = answer.refused;
        moves = answer.moves;
        empty_the_drive();

        // The upgrade from 1.0.
        testing::ReleaseSigning::install(root(), "1.0", older, kOld);
        auto upgrade = start_cli();
        ASSERT_TRUE(download_and_apply(*upgrade)) << json::Value(upgrade->lines).dump();
        EXPECT_TRUE(has_state(upgrade->lines, "install-state", {"completed"})) << json::Value(upgrade->lines).dump();
        upgrade->finish();
        expect_new_version_only({"1.0", "2.0"});

        // The repair of a damaged file: the version's folder is moved to a backup and replaced.
        write_text(root() / "versions" / "2.0" / "data" / "b.pak", "second, damaged");
        auto repair = start_cli();
        EXPECT_EQ(repair->call("refresh_launcher_state")["value"]["primaryAction"], "REPAIR");
        ASSERT_TRUE(download_and_apply(*repair)) << json::Value(repair->lines).dump();
        EXPECT_TRUE(has_state(repair->lines, "install-state", {"completed"})) << json::Value(repair->lines).dump();
        repair->finish();
        expect_new_version_only({"1.0", "2.0"});

        // The upgrade from 1.0 where an empty folder stands under the new version's name.
        empty_the_drive();
        testing::ReleaseSigning::install(root(), "1.0", older, kOld);
        fs::create_directories(root() / "versions" / "2.0");
        auto over_empty = start_cli();
        EXPECT_EQ(over_empty->call("refresh_launcher_state")["value"]["primaryAction"], "UPDATE");
        ASSERT_TRUE(download_and_apply(*over_empty)) << json::Value(over_empty->lines).dump();
        EXPECT_TRUE(has_state(over_empty->lines, "install-state", {"completed"})) << json::Value(over_empty->lines).dump();
        EXPECT_EQ(over_empty->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
        over_empty->finish();
        expect_new_version_only({"1.0", "2.0"});

        // A fresh installation on the empty drive.
        empty_the_drive();
        auto fresh = start_cli();
        EXPECT_EQ(fresh->call("refresh_launcher_state")["value"]["primaryAction"], "INSTALL");
        ASSERT_TRUE(download_and_apply(*fresh)) << json::Value(fresh->lines).dump();
        EXPECT_TRUE(has_state(fresh->lines, "install-state", {"completed"})) << json::Value(fresh->lines).dump();
        EXPECT_EQ(fresh->call("refresh_launcher_state")["value"]["primaryAction"], "PLAY");
        fresh->finish();
        expect_new_version_only({"2.0"});
    }
}

}  // namespace
}  // namespace torvane
