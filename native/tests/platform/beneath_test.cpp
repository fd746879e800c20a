// Opening beneath a folder, with openat2 where the kernel has it and with the walk of openat where
// it is refused: the same table of paths must give the same answers either way. The refused case
// runs this same program again with openat2 answered by a seccomp filter, as a kernel before it
// (ENOSYS) or a sandbox that does not know it (EPERM) answers; flock and renameat2 are refused the
// same way for the folder lock and the no-replace rename.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"
#include "support/child_process.hpp"
#include "support/temp_folder.hpp"

namespace torvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr std::string_view kExpectWalk = "TORVANE_TEST_EXPECT_BENEATH_WALK";
// kWalk and the assignments below are whole NAME=1 entries added to a child's environment by
// RefusedCalls; each one tells the cases there which refusal is in force.
const std::string kWalk = std::string(kExpectWalk) + "=1";
const std::string kRenameRefused = "TORVANE_TEST_RENAMEAT2_REFUSED=1";
const std::string kFlockRefused = "TORVANE_TEST_FLOCK_REFUSED=1";
// Set when flock and the F_OFD_SETLK form are both refused, which the lock cases read as no form
// of lock at all.
const std::string kNoLockForm = "TORVANE_TEST_MACHINE_LOCK_REFUSED=1";

// One row of a table: a path given relative to the base folder, and the errno value the call must
// report, or 0 when it must succeed.
struct Opened {
    std::string relative;
    int expected_error;  // 0: opened
};


// base/
//   folder/file.txt
//   folder/inner/deep.txt
//   to-folder -> folder         to-file -> folder/file.txt
//   fifo                        file-as-folder (a file)
class Beneath : public ::testing::Test {
protected:
    // Builds the tree drawn above under temp. to-outside is an absolute link to a file beside
    // base, so following it would leave the folder.
    Beneath() {
        write_text(temp / "base" / "folder" / "file.txt", "inside");
        write_text(temp / "base" / "folder" / "inner" / "deep.txt", "deeper");
        write_text(temp / "base" / "file-as-folder", "a file");
        write_text(temp / "outside.txt", "outside");
        fs::create_symlink("folder", temp / "base" / "to-folder");
        fs::create_symlink("folder/file.txt", temp / "base" / "to-file");
        fs::create_symlink(temp / "outside.txt", temp / "base" / "to-outside");
        ::mkfifo((temp / "base" / "fifo").c_str(), 0600);
        // The base is opened without following a link, and every case resolves its paths against
        // this descriptor.
        auto opened = open_folder_nofollow(temp / "base");
        EXPECT_TRUE(opened);
        base = std::move(*opened);
    }

    // Turns a result into 0 on success and the errno value on failure, so a single table column
    // can check both outcomes.
    template <class Opened>
    static int error_of(const std::expected<Opened, std::error_code>& result) {
        return result ? 0 : result.error().value();
    }

    TempFolder temp;
    UniqueFd base;
};

// A child started with kWalk must take the walk, and a plain run must use openat2, so the same
// table tests whichever way is in force.
TEST_F(Beneath, TakesTheWayThisProcessWasToldToExpect) {
    EXPECT_EQ(opening_beneath_walks(), std::getenv(std::string(kExpectWalk).c_str()) != nullptr);
}

// Any link on the path is refused with ELOOP, even one that points inside base. Leaving base by ..
// or by an absolute path gives EXDEV, while doubled slashes and . are accepted. A fifo or a folder
// is not a regular file and gives EINVAL, and an empty path gives ENOENT.
TEST_F(Beneath, OpensRegularFilesAndRefusesLinksEscapesAndOtherKinds) {
    const Opened cases[] = {
        {"folder/file.txt", 0},
        {"folder/inner/deep.txt", 0},
        {"folder//inner/./deep.txt", 0},
        {"to-file", ELOOP},
        {"to-folder/file.txt", ELOOP},
        {"to-outside", ELOOP},
        {"../outside.txt", EXDEV},
        {"folder/../../outside.txt", EXDEV},
        {(temp / "outside.txt").string(), EXDEV},
        {"missing.txt", ENOENT},
        {"folder/missing/deep.txt", ENOENT},
        {"file-as-folder/deep.txt", ENOTDIR},
        {"fifo", EINVAL},
        {"folder", EINVAL},
        {"", ENOENT},
    };
    for (const Opened& opened : cases) {
        SCOPED_TRACE(opened.relative);
        auto file = open_regular_beneath(base.get(), opened.relative);
        EXPECT_EQ(error_of(file), opened.expected_error) << (file ? "" : file.error().message());
        // Only the rows ending in file.txt open the file holding "inside", so only those rows
        // check its content and its 6-byte size.
        if (file && opened.relative.ends_with("file.txt")) {
            EXPECT_EQ(*read_at_most(file->fd.get(), 100), "inside");
            // The status handed back is the one the check took, of the file opened.
            EXPECT_TRUE(file->status.is_regular());
            EXPECT_EQ(file->status.size, 6u);
            // The status must describe the same file as an fstat of the returned descriptor.
            EXPECT_TRUE(file->status.same_file(*file_status(file->fd.get())));
        }
    }
}

TEST_F(Beneath, OpensFoldersToBuildOnWithoutLinks) {
    // A link as the last component gives ENOTDIR, but a link earlier in the path gives ELOOP. "."
    // opens base itself, and ".." gives EXDEV.
    const Opened cases[] = {
        {"folder", 0},
        {"folder/inner", 0},
        {".", 0},
        {"to-folder", ENOTDIR},
        {"to-folder/inner", ELOOP},
        {"folder/file.txt", ENOTDIR},
        {"..", EXDEV},
        {"missing", ENOENT},
    };
    for (const Opened& opened : cases) {
        SCOPED_TRACE(opened.relative);
        EXPECT_EQ(error_of(open_folder_beneath(base.get(), opened.relative)), opened.expected_error);
        // is_folder_beneath must be true exactly where opening the folder succeeds, so the two
        // calls agree on every row.
        EXPECT_EQ(is_folder_beneath(base.get(), opened.relative), opened.expected_error == 0);
    }
    // A folder opened beneath base can itself serve as the base for a further open.
    auto inner = open_folder_beneath(base.get(), "folder/inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(error_of(open_regular_beneath(inner->get(), "deep.txt")), 0);
}

TEST_F(Beneath, CreatesOnlyWhereNoLinkIsOnTheWay) {
    // O_EXCL creation must work when only real folders lie on the path.
    auto made = open_beneath(base.get(), "folder/inner/new.txt", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(fs::exists(temp / "base" / "folder" / "inner" / "new.txt"));
    EXPECT_EQ(error_of(open_beneath(base.get(), "to-folder/other.txt", O_WRONLY | O_CREAT)), ELOOP);
    EXPECT_FALSE(fs::exists(temp / "base" / "folder" / "other.txt"));
    // O_TRUNC through the link to outside.txt is refused, so the outside file keeps its content.
    EXPECT_EQ(error_of(open_beneath(base.get(), "to-outside", O_WRONLY | O_TRUNC)), ELOOP);
    EXPECT_EQ(read_text(temp / "outside.txt"), "outside");
}

TEST_F(Beneath, RemovesATreeAndOnlyTheLinksInIt) {
    // The callback passed here does nothing. Removing the to-outside entry removes only the link,
    // and the file it points to keeps its content.
    EXPECT_TRUE(remove_tree_beneath(base.get(), "folder", [] {}));
    EXPECT_FALSE(fs::exists(temp / "base" / "folder"));
    EXPECT_TRUE(remove_tree_beneath(base.get(), "to-outside", [] {}));
    EXPECT_EQ(read_text(temp / "outside.txt"), "outside");
}

// name labels the test, rules go to the refusing tool before "--", and tests becomes the child's
// gtest filter.
struct Refusal {
    std::string_view name;
    std::vector<std::string> rules;
    std::string tests;   // the cases of this program run with the calls refused
    std::string notice;       // what the process tells once on standard error
    std::string expectation;  // an assignment that tells the cases what to expect, or nothing
};

// Lets gtest print a parameter by its name rather than by its raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RefusedCalls : public ::testing::TestWithParam<Refusal> {};

// Each search restarts one character past the previous match, so overlapping matches count. For
// example, "aa" occurs twice in "aaa", at positions 0 and 1.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Reruns this test binary, found through /proc/self/exe, under the refusing tool. It then checks
// three things: the child exits 0, the notice appears exactly once in standard error, and standard
// output carries the PASSED banner.
TEST_P(RefusedCalls, GiveTheSameAnswersTakingTheOlderWayToldOnce) {
    const Refusal& refusal = GetParam();
    TempFolder temp;
    std::vector<std::string> command{TORVANE_REFUSE_CALLS_PATH};
    command.insert(command.end(), refusal.rules.begin(), refusal.rules.end());
    command.insert(command.end(), {"--", fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + refusal.tests});
    testing::ChildOptions options;
    std::vector<std::string> extra;
    if (!refusal.expectation.empty()) extra.push_back(refusal.expectation);
    options.environment = testing::environment_with(extra);
    options.output = temp / "out.txt";
    options.errors = temp / "errors.txt";
    EXPECT_EQ(testing::run_child(command, options), 0) << read_text(temp / "out.txt");
    EXPECT_EQ(occurrences(read_text(temp / "errors.txt"), refusal.notice), 1u) << read_text(temp / "errors.txt");
    EXPECT_NE(read_text(temp / "out.txt").find("[  PASSED  ]"), std::string::npos) << read_text(temp / "out.txt");
}

// Both openat2 refusals expect the walk. The three flock refusals expect the machine-local lock
// form. noLockOfAnyForm also refuses F_OFD_SETLK, so no lock form remains. The renameat2 refusal
// runs only the rename case.
INSTANTIATE_TEST_SUITE_P(
    OlderKernelsAndSandboxes, RefusedCalls,
    ::testing::Values(
        Refusal{"openat2Missing", {"openat2=ENOSYS"}, "Beneath.*:FolderTreeRemoval.*", "openat2 is refused (Function not implemented)", kWalk},
        Refusal{"openat2Forbidden", {"openat2=EPERM"}, "Beneath.*:FolderTreeRemoval.*", "openat2 is refused (Operation not permitted)", kWalk},
        Refusal{"flockWithoutLocks", {"flock=ENOLCK"}, "FolderLock.*:MachineLock.*:RecordDraft.*", "folder locks are refused (No locks available)", kFlockRefused},
        Refusal{"flockNotSupported", {"flock=EOPNOTSUPP"}, "FolderLock.*:MachineLock.*:RecordDraft.*", "folder locks are refused (Operation not supported)", kFlockRefused},
        Refusal{"flockMissing", {"flock=ENOSYS"}, "FolderLock.*:MachineLock.*:RecordDraft.*", "folder locks are refused (Function not implemented)", kFlockRefused},
        Refusal{"noLockOfAnyForm", {"flock=ENOLCK", "F_OFD_SETLK=EINVAL"}, "FolderLock.*:MachineLock.*:RecordDraft.*", "folder locks are refused (No locks available)", kNoLockForm},
        Refusal{"renameat2Forbidden", {"renameat2=EPERM"}, "NoReplaceRename.*", "renameat2 is refused (Operation not permitted)", kRenameRefused}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Where renameat2 is refused, a move that must not replace answers as a file system without the
// flag does, and the caller's plain order takes over.
TEST(NoReplaceRename, MovesOnlyOntoNothingOrSaysTheFlagIsUnknown) {
    // The move onto taken runs first. When renameat2 is in use it fails, so from still exists for
    // the move onto free.
    TempFolder temp;
    write_text(temp / "from", "moved");
    write_text(temp / "taken", "kept");
    auto folder = open_folder_nofollow(temp.path());
    ASSERT_TRUE(folder);
    const std::error_code onto_taken = rename_no_replace(folder->get(), "from", "taken");
    const std::error_code onto_nothing = rename_no_replace(folder->get(), "from", "free");
    EXPECT_EQ(read_text(temp / "taken"), "kept");
    // The same variable that kRenameRefused sets. In that run both moves must fail with EINVAL and
    // leave from where it was.
    if (std::getenv("TORVANE_TEST_RENAMEAT2_REFUSED") != nullptr) {
        EXPECT_EQ(onto_taken, std::errc::invalid_argument);
        EXPECT_EQ(onto_nothing, std::errc::invalid_argument);
        EXPECT_EQ(read_text(temp / "from"), "moved");
    } else {
        EXPECT_EQ(onto_taken, std::errc::file_exists);
        EXPECT_FALSE(onto_nothing) << onto_nothing.message();
        EXPECT_EQ(read_text(temp / "free"), "moved");
    }
}

}  // namespace
}  // namespace torvane::platform
