#include "platform/folder_lock.hpp"

#include <signal.h>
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

// Removes what a test put in the machine's lock folder in the folder's name.
struct PlantedLockFile {
    fs::path path;
    ~PlantedLockFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// The machine-local form keeps its lock file in the shared lock folder, open to every user, and
// takes nothing else under that name: a link planted there is neither followed nor changed, nor
// is a file that another name also links to.
TEST(FolderLock, TheMachineFormLocksOnlyAFileOfItsOwnInTheSharedLockFolder) {
    if (!machine_form() || no_form()) GTEST_SKIP() << "flock is granted here";
    TempFolder folder;
    const fs::path lock_file = lock_file_of(folder.path());
    const PlantedLockFile cleanup{lock_file};
    {
        auto lock = FolderLock::try_exclusive(folder.path());
        ASSERT_TRUE(lock) << lock.error().message();
        const auto info = path_status(lock_file, /*follow_last_link=*/false);
        ASSERT_TRUE(info) << lock_file;
        EXPECT_TRUE(info->is_regular());
        EXPECT_EQ(info->mode, 0666u);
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
