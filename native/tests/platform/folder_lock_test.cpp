#include "platform/folder_lock.hpp"

#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace torvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Set by the refused-call runs: flock is refused, so the machine-local form is in use, or that form
// is refused as well.
bool machine_form() { return std::getenv("TORVANE_TEST_FLOCK_REFUSED") != nullptr; }
bool no_form() { return std::getenv("TORVANE_TEST_MACHINE_LOCK_REFUSED") != nullptr; }

// Runs `hold` in a child process, which then keeps what it holds until it is killed.
class HoldingChild {
public:
    explicit HoldingChild(const std::function<bool()>& hold) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char held = hold() ? 'y' : 'n';
            [[maybe_unused]] auto ignored = ::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 'n';
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        ::close(ready[0]);
        held_ = held == 'y';
    }
    ~HoldingChild() { kill_hard(); }

    bool holds() const { return held_; }
    // Ends the child as the out-of-memory killer would and waits until it is gone.
    void kill_hard() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    bool held_ = false;
};

// flock belongs to the open descriptor, so a second lock of the same folder is refused even in
// the same process, exactly as in another one.
TEST(FolderLock, IsRefusedWhileHeldAndFreeOnceReleased) {
    if (no_form()) GTEST_SKIP() << "no lock can be taken";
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

TEST(FolderLock, SharedHoldersMeetAndKeepAnExclusiveOneOut) {
    if (no_form()) GTEST_SKIP() << "no lock can be taken";
    TempFolder folder;
    {
        auto first = FolderLock::try_shared(folder.path());
        auto second = FolderLock::try_shared(folder.path());
        ASSERT_TRUE(first) << first.error().message();
        ASSERT_TRUE(second) << second.error().message();
        auto exclusive = FolderLock::try_exclusive(folder.path());
        ASSERT_FALSE(exclusive);
        EXPECT_TRUE(is_held_elsewhere(exclusive.error()));
    }
    auto exclusive = FolderLock::try_exclusive(folder.path());
    ASSERT_TRUE(exclusive);
    auto shared = FolderLock::try_shared(folder.path());
    ASSERT_FALSE(shared);
    EXPECT_TRUE(is_held_elsewhere(shared.error()));
}

// The lock holds between processes and ends with its holder's death, however it dies.
TEST(FolderLock, AnotherProcessIsKeptOutUntilItsHolderIsKilled) {
    if (no_form()) GTEST_SKIP() << "no lock can be taken";
    TempFolder folder;
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        HoldingChild holder([&] {
            static std::optional<FolderLock> kept;
            auto lock = exclusive ? FolderLock::try_exclusive(folder.path()) : FolderLock::try_shared(folder.path());
            if (lock) kept.emplace(std::move(*lock));
            return lock.has_value();
        });
        ASSERT_TRUE(holder.holds());
        auto refused = FolderLock::try_exclusive(folder.path());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(is_held_elsewhere(refused.error()));
        EXPECT_EQ(FolderLock::try_shared(folder.path()).has_value(), !exclusive);
        holder.kill_hard();
        EXPECT_TRUE(FolderLock::try_exclusive(folder.path()));
    }
}

// A process that inherits the held descriptor (as the game does) holds the lock on after its
// holder has let go, until it ends itself.
TEST(FolderLock, TheHeldDescriptorKeepsTheLockInTheProcessThatInheritsIt) {
    if (no_form()) GTEST_SKIP() << "no lock can be taken";
    TempFolder folder;
    std::optional<FolderLock> hold(FolderLock::try_shared(folder.path()).value());
    HoldingChild inheritor([] { return true; });  // a forked child keeps every descriptor
    hold.reset();
    auto refused = FolderLock::try_exclusive(folder.path());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_held_elsewhere(refused.error()));
    EXPECT_TRUE(FolderLock::try_shared(folder.path()));
    inheritor.kill_hard();
    EXPECT_TRUE(FolderLock::try_exclusive(folder.path()));
}

TEST(FolderLock, AMissingFolderIsAnErrorOfItsOwn) {
    TempFolder folder;
    auto lock = FolderLock::try_exclusive(folder / "missing");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), std::errc::no_such_file_or_directory);
}

fs::path lock_file_of(const fs::path& folder) {
    const auto info = path_status(folder, /*follow_last_link=*/true);
    EXPECT_TRUE(info) << folder;
    return info ? machine_lock_file(info->device, info->inode) : fs::path{};
}

constexpr uid_t kNobody = 65534;

// The machine-local form with the user's runtime folder in a test folder of its own.
class MachineLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (!machine_form() || no_form()) GTEST_SKIP() << "the machine-local form is not in use here";
    }

    fs::path runtime() const { return runtime_parent / "torvane"; }

    TempFolder runtime_parent;
    testing::ScopedEnv runtime_variable{"XDG_RUNTIME_DIR", runtime_parent.path().string()};
    TempFolder folder;
};

// The lock file is the user's own, mode 0600, with one name, in the user's runtime folder (made
// 0700), and nothing else under that name is taken: a link planted there is neither followed nor
// changed, nor is a file that another name also links to.
TEST_F(MachineLock, LocksOnlyTheUsersOwnFileInTheUsersRuntimeFolder) {
    const fs::path lock_file = lock_file_of(folder.path());
    EXPECT_EQ(lock_file.parent_path(), runtime());
    {
        auto lock = FolderLock::try_exclusive(folder.path());
        ASSERT_TRUE(lock) << lock.error().message();
        const auto place = path_status(runtime(), /*follow_last_link=*/false);
        ASSERT_TRUE(place);
        EXPECT_TRUE(place->is_folder());
        EXPECT_EQ(place->mode, 0700u);
        const auto info = path_status(lock_file, /*follow_last_link=*/false);
        ASSERT_TRUE(info) << lock_file;
        EXPECT_TRUE(info->is_regular());
        EXPECT_EQ(info->mode, 0600u);
        EXPECT_EQ(info->owner, ::geteuid());
        EXPECT_EQ(info->links, 1u);
        EXPECT_EQ(info->size, 0u);
        EXPECT_NE(lock->held_descriptor(), lock->folder());
    }
    TempFolder elsewhere;
    const fs::path target = elsewhere / "target";
    testing::write_text(target, "kept");
    const fs::perms target_mode = fs::status(target).permissions();
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "a second name of another file" : "a symbolic link");
        fs::remove(lock_file);
        if (hard) fs::create_hard_link(target, lock_file);
        else fs::create_symlink(target, lock_file);
        for (const bool exclusive : {true, false}) {
            auto lock = exclusive ? FolderLock::try_exclusive(folder.path()) : FolderLock::try_shared(folder.path());
            ASSERT_FALSE(lock);
            EXPECT_FALSE(is_held_elsewhere(lock.error()));
        }
        EXPECT_EQ(testing::read_text(target), "kept");
        EXPECT_EQ(fs::status(target).permissions(), target_mode);
    }
}

// A runtime folder that others may enter, or a link in its place, is no private folder: the lock
// fails as one that cannot be taken, and the folder's content is left as it is.
TEST_F(MachineLock, ARuntimeFolderThatIsNotPrivateIsRefused) {
    TempFolder elsewhere;
    fs::permissions(elsewhere.path(), fs::perms(0700));
    struct Case {
        std::string_view name;
        std::function<void()> lay_out;
    };
    const Case cases[] = {
        {"open to others", [&] { fs::create_directory(runtime()), fs::permissions(runtime(), fs::perms(0755)); }},
        {"a link to a private folder", [&] { fs::create_directory_symlink(elsewhere.path(), runtime()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(runtime());
        c.lay_out();
        for (const bool exclusive : {true, false}) {
            auto lock = exclusive ? FolderLock::try_exclusive(folder.path()) : FolderLock::try_shared(folder.path());
            ASSERT_FALSE(lock);
            EXPECT_FALSE(is_held_elsewhere(lock.error()));
        }
        EXPECT_TRUE(fs::is_empty(runtime()));
    }
}

// Another user can neither take the player's lock nor keep the player out: that user's process
// (a child under uid 65534) is refused the player's folder, which it does not own, and cannot
// reach the player's lock file; the player locks and unlocks as before while it runs, and the
// other user's own folder is locked in that user's own runtime folder.
TEST_F(MachineLock, AnotherUserNeitherTakesNorBlocksThePlayersLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root";
    TempFolder others;
    fs::permissions(others.path(), fs::perms(0755));
    const fs::path own_folder = others / "own";
    const fs::path own_runtime = others / "run";
    fs::create_directories(own_folder);
    fs::create_directories(own_runtime);
    for (const fs::path& path : {own_folder, own_runtime}) ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    fs::permissions(runtime_parent.path(), fs::perms(0755));  // the other user may look, not write
    fs::permissions(folder.path(), fs::perms(0755));          // nor lock the player's folder it can open
    {
        auto lock = FolderLock::try_exclusive(folder.path());
        ASSERT_TRUE(lock);
    }
    const fs::path lock_file = lock_file_of(folder.path());
    const auto before = path_status(lock_file, false);
    ASSERT_TRUE(before);

    // 'y' when everything the other user tried was refused and its own folder was locked.
    HoldingChild other([&] {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) return false;
        auto players = FolderLock::try_exclusive(folder.path());
        auto shared = FolderLock::try_shared(folder.path());
        const bool refused = !players && !is_held_elsewhere(players.error()) && !shared && !is_held_elsewhere(shared.error());
        const bool untouched = ::unlink(lock_file.c_str()) != 0 && ::open(lock_file.c_str(), O_RDONLY) < 0 &&
                               ::link(lock_file.c_str(), (own_runtime / "link").c_str()) != 0;
        ::setenv("XDG_RUNTIME_DIR", own_runtime.c_str(), 1);
        static std::optional<FolderLock> kept;
        auto own = FolderLock::try_exclusive(own_folder);
        if (own) kept.emplace(std::move(*own));
        return refused && untouched && kept.has_value();
    });
    ASSERT_TRUE(other.holds());
    for (const bool exclusive : {true, false}) {
        auto lock = exclusive ? FolderLock::try_exclusive(folder.path()) : FolderLock::try_shared(folder.path());
        EXPECT_TRUE(lock) << lock.error().message();
    }
    const auto after = path_status(lock_file, false);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->same_file(*before));
    EXPECT_EQ(after->links, 1u);
    const auto theirs = path_status(own_runtime / "torvane", false);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(theirs->owner, kNobody);
    // Nor is the other user's folder locked by the player: its owner's launchers lock it elsewhere.
    auto foreign = FolderLock::try_exclusive(own_folder);
    ASSERT_FALSE(foreign);
    EXPECT_FALSE(is_held_elsewhere(foreign.error()));
}

// Where no form of lock can be taken, every attempt fails as a lock that cannot be taken, never
// as a lock that is held, and never goes on without one.
TEST(FolderLock, WithoutAnyFormOfLockEveryAttemptFails) {
    if (!no_form()) GTEST_SKIP() << "a form of lock is granted here";
    TempFolder folder;
    for (const bool exclusive : {true, false}) {
        auto lock = exclusive ? FolderLock::try_exclusive(folder.path()) : FolderLock::try_shared(folder.path());
        ASSERT_FALSE(lock);
        EXPECT_FALSE(is_held_elsewhere(lock.error())) << lock.error().message();
    }
}

}  // namespace
}  // namespace torvane::platform
