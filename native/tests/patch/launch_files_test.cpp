// The launch check of the signed game files through the descriptors it keeps.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <set>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "patch/launch_files.hpp"
#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/descriptor_limit.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::write_text;
namespace fs = std::filesystem;

// Builds a manifest entry whose size is the length of `content` and whose digest is its lower-case
// hex SHA-256; every entry gets the same address text and an empty mirror list.
ClientFileEntry entry(std::string path, std::string_view content) {
    return {std::move(path), "files/x", content.size(), sha256_hex(content), {}};
}

// What this process holds open inside `folder`, the folder itself included.
std::multiset<fs::path> open_inside(const fs::path& folder) {
    // A multiset, so two descriptors on one file show up twice and an extra open fails the
    // equality checks below.
    std::multiset<fs::path> held;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Each entry of /proc/self/fd is a link to what that descriptor refers to; one whose link
        // cannot be read is skipped rather than ending the listing.
        const fs::path target = fs::read_symlink(entry.path(), error);
        if (error) continue;
        // Compares whole path elements: with folder /t/versions/2.0, the target
        // /t/versions/2.0/data/a.pak runs out the folder and counts, while /t/versions/2.0-old
        // differs at its last element and does not.
        const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
        if (end == folder.end()) held.insert(target);
    }
    return held;
}

class LaunchFiles : public ::testing::Test {
protected:
    LaunchFiles() {
        write_text(version / "Torvane.x86_64", "game");
        write_text(version / "data" / "a.pak", "pack a");
    }
    // The second entry names its file with a backslash, so a pass shows the check maps it onto
    // data/a.pak on disk.
    std::vector<ClientFileEntry> entries() const { return {entry("Torvane.x86_64", "game"), entry("data\\a.pak", "pack a")}; }

    // Turns the result into one string, empty on success and the error's message otherwise, so
    // each refusal case compares a single value.
    std::string outcome(const std::vector<ClientFileEntry>& list, const fs::path& folder) {
        auto lease = verify_signed_launch_files(list, folder);
        return lease ? "" : lease.error().message;
    }

    testing::TempFolder temp;
    fs::path version = temp.path() / "versions" / "2.0";
};

TEST_F(LaunchFiles, AVerifiedReleaseKeepsTheFolderAndTheKeptFileOpenAndNothingElse) {
    auto upper = entries();
    // The digest of a.pak is written in upper case and the release still verifies, so digests are
    // compared regardless of letter case.
    upper[1].sha256 = sha256_hex("pack a");
    for (auto& c : upper[1].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The third argument is the index of the entry whose descriptor the lease keeps; 0 names the
    // game file, whose size of 4 bytes is read through that descriptor below.
    auto lease = verify_signed_launch_files(upper, version, 0);
    ASSERT_TRUE(lease) << lease.error().message;
    const auto folder = platform::file_status(lease->folder());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->is_folder());
    const auto game = platform::file_status(lease->kept_file());
    ASSERT_TRUE(game);
    EXPECT_EQ(game->size, 4u);
    // Exactly two descriptors remain inside the folder: the one on a.pak was closed once it was
    // checked.
    EXPECT_EQ(open_inside(version), (std::multiset<fs::path>{version, version / "Torvane.x86_64"}));

    // Without a file to keep, only the folder stays open.
    auto folder_only = verify_signed_launch_files(entries(), version);
    ASSERT_TRUE(folder_only) << folder_only.error().message;
    EXPECT_EQ(folder_only->kept_file(), -1);
    // Resetting the first lease closes both of its descriptors, leaving only the folder descriptor
    // of the second lease.
    lease = {};
    EXPECT_EQ(open_inside(version), (std::multiset<fs::path>{version}));
}

TEST_F(LaunchFiles, EachWayAFileCanDifferIsRefused) {
    struct Case { std::string_view name; std::function<void(const fs::path&)> change; std::string message; };
    // Each case changes a.pak or its folder in one way; the link, FIFO and folder cases share one
    // sentence, a size or byte change another, and a missing file a third.
    const Case cases[] = {
        {"a file replaced by a link", [](const fs::path& v) {
             fs::remove(v / "data" / "a.pak");
             write_text(v / "elsewhere", "pack a");
             fs::create_symlink(v / "elsewhere", v / "data" / "a.pak");
         }, "A signed launch path is not a trusted regular path."},
        {"a folder on the way replaced by a link", [](const fs::path& v) {
             // Replaces the folder on the way to a.pak rather than the file itself, so a link at
             // any element of the path is refused, not only at the last.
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
        // Each case works on its own copy of the release in a fresh temporary folder, so no change
        // carries into the next case or the fixture's folder.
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
    // Forty files, data/p10.pak to data/p49.pak; starting the numbers at 10 keeps every name two
    // digits long.
    ManyLaunchFiles() {
        for (int i = 0; i < 40; ++i) {
            list.push_back(entry("data/p" + std::to_string(10 + i) + ".pak", content(i)));
            write_text(version / list.back().path, content(i));
        }
    }

    static std::string content(int i) {
        // File 0 is 32 << 20 = 33,554,432 bytes; any other file i has 1000 + i bytes of one letter
        // cycling through the alphabet, so file 5 is 1005 bytes of 'f' and file 27 is 1027 bytes
        // of 'b'.
        return std::string(i == 0 ? 32u << 20 : 1000u + i, static_cast<char>('a' + i % 26));
    }

    // Writes every file back to its first content, recreating removed ones, so each failure case
    // starts from a release that passes.
    void restore() {
        for (int i = 0; i < 40; ++i) write_text(version / list[i].path, content(i));
    }

    std::string outcome() {
        // No file is kept, and the check runs on four lanes over the three-thread pool.
        auto lease = verify_signed_launch_files(list, version, std::nullopt, {&pool, 4});
        return lease ? "" : lease.error().message;
    }

    testing::TempFolder temp;
    fs::path version = temp.path() / "2.0";
    std::vector<ClientFileEntry> list;
    // Declared last, so it is destroyed before the list and the temporary folder.
    asio::thread_pool pool{3};
};

TEST_F(ManyLaunchFiles, OnLanesTheLeaseKeepsTheFileItNames) {
    // Keeps the large first file, one in the middle and the last, so the kept descriptor must
    // match the named index whichever lane checked that file.
    for (const std::size_t kept : {std::size_t{0}, std::size_t{23}, list.size() - 1}) {
        SCOPED_TRACE(kept);
        auto lease = verify_signed_launch_files(list, version, kept, {&pool, 4});
        ASSERT_TRUE(lease) << lease.error().message;
        EXPECT_EQ(open_inside(version), (std::multiset<fs::path>{version, version / list[kept].path}));
    }
}

// A release of more files than the process may hold descriptors: each lane holds one file at a
// time, so the check needs as many descriptors as lanes, plus the two it keeps.
TEST_F(ManyLaunchFiles, MoreFilesThanTheDescriptorLimitAreCheckedOneALaneAtATime) {
    // `limited` lives until the end of the test, so the damaged-file check below runs under the
    // same limit.
    const testing::SoftDescriptorLimit limited(testing::above_open_descriptors() + 8);
    auto lease = verify_signed_launch_files(list, version, 5, {&pool, 4});
    ASSERT_TRUE(lease) << lease.error().message;
    EXPECT_EQ(open_inside(version), (std::multiset<fs::path>{version, version / list[5].path}));
    // The damaged file is still refused as it is without a limit.
    lease = {};
    // Keeps the size and changes every byte, so only the digest comparison can catch it.
    write_text(version / list[31].path, std::string(list[31].size, '#'));
    EXPECT_EQ(outcome(), "A signed game file changed during launch verification.");
}

TEST_F(ManyLaunchFiles, OnLanesTheFirstFailureInListOrderIsTheRefusal) {
    struct Case { std::string_view name; std::function<void()> change; std::string message; };
    // `damage` keeps the listed size, so a damaged file fails on its digest, while `remove` makes
    // the open fail instead.
    const auto damage = [&](int i) { write_text(version / list[i].path, std::string(list[i].size, '#')); };
    const auto remove = [&](int i) { fs::remove(version / list[i].path); };
    // Where two files fail, the expected sentence is always that of the one earlier in the list:
    // file 3 missing beats file 37 damaged, and the large file 0 damaged beats file 37 missing.
    const Case cases[] = {
        {"the large first one damaged, a late one missing", [&] { damage(0); remove(37); },
         "A signed game file changed during launch verification."},
        {"damaged early, missing late", [&] { damage(3); remove(37); }, "A signed game file changed during launch verification."},
        {"missing early, damaged late", [&] { remove(3); damage(37); }, "A signed launch path could not be leased."},
        {"only the last damaged", [&] { damage(39); }, "A signed game file changed during launch verification."},
        {"every second one missing from the tenth on", [&] {
             for (int i = 10; i < 40; i += 2) remove(i);
             // File 9 comes before the first removed file, file 10, so its digest failure gives
             // the sentence.
             damage(9);
         }, "A signed game file changed during launch verification."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases change the shared folder, so each starts from a restored release.
        restore();
        c.change();
        EXPECT_EQ(outcome(), c.message);
    }
    restore();
    // After the last case the restored release passes again.
    EXPECT_EQ(outcome(), "");
}

// This same program, run again with every open beneath a folder refused for want of descriptors,
// works on the folder named here.
constexpr const char* kRefusedRun = "TORVANE_TEST_DESCRIPTORS_REFUSED_IN";

// The test and its child both call this on the same root, so they name one record of digests.
DigestRecordPlace record_place_in(const fs::path& folder) {
    return digest_record_place(folder / "data", folder);
}

TEST_F(LaunchFiles, AWantOfDescriptorsKeepsItsSentenceAndTheRecordOfDigests) {
    // The record's folder is made before the first check, which stores a digest for each of the
    // two files; `known` is that record read back.
    fs::create_directories(temp.path() / "data");
    const DigestRecordPlace place = record_place_in(temp.path());
    ASSERT_TRUE(verify_signed_launch_files(entries(), version, 0, {}, place));
    const auto known = load_folder_digests(place, version);
    ASSERT_EQ(known.size(), 2u);
    for (const std::string refusal : {"openat2=EMFILE", "openat2=ENFILE"}) {
        SCOPED_TRACE(refusal);
        testing::ChildOptions options;
        // The child learns the root through this variable, which also keeps its test from skipping
        // itself.
        options.environment = testing::environment_with({std::string(kRefusedRun) + "=" + temp.path().string()});
        options.output = temp / "out.txt";
        // Errors go to the same file, so a failure shows the child's full output.
        options.errors_to_output = true;
        // Runs this same test program again under the tool at TORVANE_REFUSE_CALLS_PATH with the
        // one refusal before "--", once for EMFILE and once for ENFILE, with only the child test
        // selected by the filter.
        EXPECT_EQ(testing::run_child({TORVANE_REFUSE_CALLS_PATH, refusal, "--", fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=LaunchFilesRefused.*"},
                                     options),
                  0)
            << testing::read_text(temp / "out.txt");
        // A passed count of one shows the child test really ran; a skipped test is not counted as
        // passed.
        EXPECT_NE(testing::read_text(temp / "out.txt").find("[  PASSED  ] 1 test"), std::string::npos)
            << testing::read_text(temp / "out.txt");
        // The files were never looked at, so what the record knew of them stays.
        EXPECT_EQ(load_folder_digests(place, version), known);
    }
}

TEST(LaunchFilesRefused, EveryFileOpenFindsNoDescriptor) {
    const char* folder = std::getenv(kRefusedRun);
    // In an ordinary run the variable is unset and the test skips.
    if (folder == nullptr) GTEST_SKIP() << "run by LaunchFiles.AWantOfDescriptorsKeepsItsSentenceAndTheRecordOfDigests";
    const fs::path root = folder;
    // The same two entries as the fixture's list, since a plain TEST has no fixture to call.
    const std::vector<ClientFileEntry> list = {entry("Torvane.x86_64", "game"), entry("data\\a.pak", "pack a")};
    auto lease = verify_signed_launch_files(list, root / "versions" / "2.0", 0, {}, record_place_in(root));
    ASSERT_FALSE(lease);
    // A want of descriptors is reported as needing repair with the lease sentence, and
    // lacks_descriptors recognises it from the error alone.
    EXPECT_EQ(lease.error().kind, ErrorKind::repairRequired);
    EXPECT_EQ(lease.error().message, "A signed launch path could not be leased.");
    EXPECT_TRUE(lacks_descriptors(lease.error()));
}

TEST_F(LaunchFiles, TheVersionFolderAsALinkIsRefusedBeforeAnyFileIsOpened) {
    fs::create_directory_symlink(version, temp.path() / "linked");
    // The version folder given through a link gets the same sentence as a link inside the release.
    EXPECT_EQ(outcome(entries(), temp.path() / "linked"), "A signed launch path is not a trusted regular path.");
}

TEST_F(LaunchFiles, AnUnsafePathFailsBeforeTheFolderIsOpened) {
    auto list = entries();
    list.push_back(entry("../outside", "x"));
    // The folder does not exist, yet the sentence is the path rule's rather than the lease's, so
    // manifest paths are checked before the folder is opened.
    EXPECT_EQ(outcome(list, temp.path() / "no-such-folder"), "Patch manifest contains an unsafe path.");
}

}  // namespace
}  // namespace torvane
