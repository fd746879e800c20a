/*
 * Tests inventory_local_content, which compares a client file manifest with an installed version
 * folder and returns a PatchPlan of file counts and byte totals, along with the scanning, hashing
 * and digest helpers it rests on. Installed files are matched to entries by the rule's form of
 * their path; an entry is retained when its file has the listed size and digest and downloaded
 * otherwise, and regular files no entry names count as removable. Work can be spread over lanes on
 * a thread pool, and the tests require the same plan and the same first failure as a run without
 * lanes, also under a tight descriptor limit.
 */
#include "patch/local_inventory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "patch/file_hash.hpp"
#include "support/descriptor_limit.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::TempFolder;
using testing::write_text;

// Lower-case hex digest of the bytes.
std::string sha256_of(std::string_view bytes) { return sha256_hex(bytes); }

ClientFileEntry entry(std::string path, std::string_view content) {
    return ClientFileEntry{std::move(path), "files/x", content.size(), sha256_of(content), {}};
}

ClientFileManifest manifest_of(std::vector<ClientFileEntry> files) {
    ClientFileManifest manifest{"1.0.0", "files", 0, std::move(files)};
    for (const auto& f : manifest.files) manifest.totalSize += f.size;
    return manifest;
}

class Inventory : public ::testing::Test {
protected:
    // Every test's release lives under temp/versions/1.0.0; put creates a file there by relative
    // path.
    std::filesystem::path version() const { return temp / "versions" / "1.0.0"; }
    void put(std::string_view relative, std::string_view content) const { write_text(version() / relative, content); }
    TempFolder temp;
};

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    Sha256Hasher hasher;
    hasher.update(std::string_view("a"));
    hasher.update(std::string_view("bc"));
    // The expected value is the SHA-256 of "abc", so two updates give the digest of their joined
    // bytes.
    EXPECT_EQ(hasher.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Inventory, CountsRetainedDownloadedAndRemovableFiles) {
    put("bin/game", "game v1");
    put("data/same.pak", "same");
    put("data/changed.pak", "old bytes");
    put("data/resized.pak", "short");
    put("old/unused.bin", "123456789");
    const auto manifest = manifest_of({
        entry("bin/game", "game v1"),
        entry("data\\same.pak", "same"),            // other separator, same file
        entry("data/changed.pak", "new bytes"),     // same size, other digest
        entry("data/resized.pak", "much longer"),   // other size: not hashed
        entry("data/missing.pak", "missing!"),
    });
    auto plan = inventory_local_content(manifest, version());
    ASSERT_TRUE(plan) << plan.error().message;
    // Fields in the order the JSON shows. Retained: bin/game 7 + same.pak 4 = 11; downloaded, by
    // manifest sizes: changed 9 + resized 11 + missing 8 = 28; removable: old/unused.bin, 9 bytes;
    // the last field is the manifest total, 39.
    EXPECT_EQ(*plan, (PatchPlan{2, 3, 1, 11, 9 + 11 + 8, 9, manifest.totalSize}));
    EXPECT_EQ(json::dump_compact(serialize_patch_plan(*plan)),
              R"({"retainedFiles":2,"downloadFiles":3,"removeFiles":1,"retainedBytes":11,"downloadBytes":28,)"
              R"("reclaimableBytes":9,"requiredStagingBytes":39})");
}

// Names on disk that the path rule rewrites: the file is matched by the rule's form of its path,
// read under its own name, and of two files that give one key the one found later counts.
TEST_F(Inventory, NamesThePathRuleRewritesMatchByTheirKey) {
    // The leading blank of the name on disk is trimmed away, so this file answers the entry
    // lead.pak.
    put(" lead.pak", "lead");
    // A backslash is an ordinary name character on this file system, yet the rule turns it, so
    // this file and b/c.pak share one key.
    put("b\\c.pak", "found first, replaced");
    put("b/c.pak", "found later");
    // A name holding bytes beyond ASCII is matched unchanged.
    put("caf\xc3\xa9.pak", "accent");
    put("stray.bin", "12");
    const auto manifest = manifest_of({entry("lead.pak", "lead"), entry("b/c.pak", "found later"),
                                       entry("caf\xc3\xa9.pak", "accent")});
    auto plan = inventory_local_content(manifest, version());
    ASSERT_TRUE(plan) << plan.error().message;
    // All three entries are retained, 4 + 11 + 6 = 21 bytes; only stray.bin, 2 bytes, is
    // removable, so the file that lost its shared key is not counted as removable either.
    EXPECT_EQ(*plan, (PatchPlan{3, 0, 1, 4 + 11 + 6, 0, 2, manifest.totalSize}));

    // A name on disk that the path rule refuses ends the inventory with the manifest's path error,
    // though no entry names it.
    put("drive:name.pak", "x");
    EXPECT_EQ(inventory_local_content(manifest, version()).error().message, "Patch manifest contains an unsafe path.");
}

TEST_F(Inventory, AlreadyVerifiedContentIsJudgedByTheListingAlone) {
    // The same folder as above: after a check through the files' own descriptors, which took each
    // one's size and bytes, a file the folder lists under an entry's path is held whatever its
    // bytes and size, so no file is read or asked for its status again; missing files and stray
    // files (with their sizes) count as before.
    put("bin/game", "game v1");
    put("data/changed.pak", "old bytes");
    put("data/resized.pak", "short");
    put("old/unused.bin", "123456789");
    const auto manifest = manifest_of({
        entry("bin/game", "game v1"),
        entry("data/changed.pak", "new bytes"),
        entry("data/resized.pak", "much longer"),
        entry("data/missing.pak", "missing!"),
    });
    auto hashed = inventory_local_content(manifest, version());
    auto listed = inventory_local_content(manifest, version(), ContentCheck::already_verified);
    ASSERT_TRUE(hashed && listed);
    // Hashed: only bin/game is retained, 7 bytes, and 9 + 11 + 8 are downloaded. Listed: bin/game,
    // changed.pak and resized.pak are retained at their manifest sizes, 7 + 9 + 11 = 27, though
    // resized.pak holds 5 bytes; only the 8 of missing.pak are downloaded. The stray 9-byte file
    // is removable in both.
    EXPECT_EQ(*hashed, (PatchPlan{1, 3, 1, 7, 9 + 11 + 8, 9, manifest.totalSize}));
    EXPECT_EQ(*listed, (PatchPlan{3, 1, 1, 7 + 9 + 11, 8, 9, manifest.totalSize}));
}

TEST_F(Inventory, AnUpperCaseDigestInTheManifestStillMatches) {
    put("a.bin", "abc");
    auto e = entry("a.bin", "abc");
    // Upper-casing the listed digest still retains the file.
    for (auto& c : e.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(inventory_local_content(manifest_of({e}), version())->retainedFiles, 1u);
}

TEST_F(Inventory, LetterCaseMattersOnThisFileSystem) {
    put("Data/Map.pak", "map");
    auto plan = inventory_local_content(manifest_of({entry("data/map.pak", "map")}), version());
    ASSERT_TRUE(plan);
    // Data/Map.pak does not answer data/map.pak: the entry is downloaded and the file on disk
    // counted as removable.
    EXPECT_EQ(plan->downloadFiles, 1u);
    EXPECT_EQ(plan->removeFiles, 1u);
}

TEST_F(Inventory, LinksAndSpecialFilesAreNeverGameFiles) {
    put("real.bin", "real");
    write_text(temp / "outside.bin", "linked");
    std::filesystem::create_symlink(temp / "outside.bin", version() / "linked.bin");
    std::filesystem::create_directory_symlink(temp.path(), version() / "linked-folder");
    ASSERT_EQ(::mkfifo((version() / "pipe.bin").c_str(), 0600), 0);
    auto plan = inventory_local_content(
        manifest_of({entry("real.bin", "real"), entry("linked.bin", "linked"), entry("pipe.bin", "")}), version());
    ASSERT_TRUE(plan) << plan.error().message;
    // Only real.bin is retained; the file link and the FIFO are downloads (6 + 0 bytes), and
    // neither they nor the folder link count as removable.
    EXPECT_EQ(*plan, (PatchPlan{1, 2, 0, 4, 6, 0, 10}));
}

TEST_F(Inventory, TheTopReceiptFolderIsLeftOutButADeeperOneIsScanned) {
    put(".release/latest.json", "{}");
    put("sub/.release/kept.txt", "kept");
    auto plan = inventory_local_content(manifest_of({}), version());
    ASSERT_TRUE(plan);
    // The top .release folder is left out; the deeper sub/.release/kept.txt is the one removable
    // file, 4 bytes.
    EXPECT_EQ(plan->removeFiles, 1u);
    EXPECT_EQ(plan->reclaimableBytes, 4u);
}

TEST_F(Inventory, AMissingOrNonFolderVersionCountsEverythingAsADownload) {
    const auto manifest = manifest_of({entry("a", "1"), entry("b", "22")});
    // No folder at all and a folder that does not exist give the same plan: both entries
    // downloaded, 1 + 2 = 3 bytes.
    for (const auto& dir : {std::optional<std::filesystem::path>(), std::optional(version())}) {
        auto plan = inventory_local_content(manifest, dir);
        ASSERT_TRUE(plan);
        EXPECT_EQ(*plan, (PatchPlan{0, 2, 0, 0, 3, 0, 3}));
    }
    // The same holds when the version path is a regular file.
    write_text(version(), "a file, not a folder");
    EXPECT_EQ(inventory_local_content(manifest, version())->downloadFiles, 2u);
}

TEST_F(Inventory, AnUnsafeEntryPathEndsTheInventory) {
    put("a", "1");
    auto plan = inventory_local_content(manifest_of({entry("../a", "1")}), version());
    ASSERT_FALSE(plan);
    // Refused as an invalid manifest, though a file named a exists.
    EXPECT_EQ(plan.error().kind, ErrorKind::invalidManifest);
}

TEST_F(Inventory, AFileThatCannotBeOpenedFailsTheWholeInventory) {
    // Permission bits do not stop root, so the test cannot build an unreadable file then.
    if (::geteuid() == 0) GTEST_SKIP() << "root opens any file";
    put("locked.bin", "abc");
    std::filesystem::permissions(version() / "locked.bin", std::filesystem::perms::none);
    auto plan = inventory_local_content(manifest_of({entry("locked.bin", "abc")}), version());
    ASSERT_FALSE(plan);
    // One unreadable file fails the whole inventory rather than counting as a download.
    EXPECT_EQ(plan.error(), launcher_error(ErrorKind::installation, "An installed game file could not be read."));
}

TEST_F(Inventory, AFolderThatCannotBeListedFailsTheScan) {
    put("x", "1");
    EXPECT_EQ(scan_installed_files(temp / "no-such-folder").error(),
              launcher_error(ErrorKind::installation, "Installed game files could not be inspected."));
    std::filesystem::create_directory_symlink(version(), temp / "linked-version");
    // Listing through a link to the folder is refused too.
    EXPECT_FALSE(scan_installed_files(temp / "linked-version"));
}

TEST_F(Inventory, HashingRefusesLinksAndSpecialFiles) {
    put("a.bin", "abc");
    EXPECT_EQ(hash_installed_file(version() / "a.bin").value(), sha256_of("abc"));
    std::filesystem::create_symlink(version() / "a.bin", version() / "link.bin");
    ASSERT_EQ(::mkfifo((version() / "pipe").c_str(), 0600), 0);
    // A link to a readable file, a FIFO and a missing name all give the one read error.
    for (auto name : {"link.bin", "pipe", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(hash_installed_file(version() / name).error(),
                  launcher_error(ErrorKind::installation, "An installed game file could not be read."));
    }
}

TEST_F(Inventory, LanesGiveTheSameCountsAndTheSameFirstFailure) {
    // Many files, some held, some changed, some resized, so that every lane hashes several.
    std::vector<ClientFileEntry> files;
    for (int n = 0; n < 60; ++n) {
        const std::string name = "data/file" + std::to_string(n) + ".pak";
        const std::string content = "content of " + std::to_string(n);
        // Of 60 files, every fifth from n = 4 is missing; of the rest, those with n divisible by 3
        // get the same text in other letter case, so the size matches and only the digest differs.
        // So n = 1 is retained, n = 3 downloaded on its digest, n = 4 downloaded as missing.
        if (n % 5 != 4) put(name, n % 3 == 0 ? "CONTENT of " + std::to_string(n) : content);
        files.push_back(entry(name, content));
    }
    put("stray.bin", "stray");
    asio::thread_pool pool(8);
    const auto manifest = manifest_of(files);
    auto alone = inventory_local_content(manifest, version());
    ASSERT_TRUE(alone) << alone.error().message;
    // Both kinds occur, so the lanes have held and changed files to hash.
    EXPECT_GT(alone->retainedFiles, 0u);
    EXPECT_GT(alone->downloadFiles, 0u);
    for (unsigned lanes : {2u, 8u}) {
        SCOPED_TRACE(lanes);
        auto laned = inventory_local_content(manifest, version(), ContentCheck::hash, {&pool, lanes});
        ASSERT_TRUE(laned) << laned.error().message;
        // Two and eight lanes give exactly the plan of the run without lanes.
        EXPECT_EQ(*laned, *alone);
    }
    // An unsafe path after them all is still the answer, once the files before it are hashed.
    files.push_back(entry("../escape", "x"));
    auto refused = inventory_local_content(manifest_of(files), version(), ContentCheck::hash, {&pool, 8});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::invalidManifest);
}

// The scan holds the folder it lists and the scanned one, however many folders wait to be listed,
// and each lane one file: more folders and files than the process may hold descriptors are counted.
TEST_F(Inventory, MoreFoldersAndFilesThanTheDescriptorLimitAreScannedAndHashed) {
    std::vector<ClientFileEntry> files;
    for (int n = 0; n < 40; ++n) {
        // Each file sits in its own folder, so the scan passes through forty folders.
        const std::string name = "data/folder" + std::to_string(n) + "/file.pak";
        put(name, "content of " + std::to_string(n));
        files.push_back(entry(name, "content of " + std::to_string(n)));
    }
    asio::thread_pool pool(4);
    // Made after the files are written and the pool is started, so only the inventory call below
    // runs under it.
    const testing::SoftDescriptorLimit limited(testing::above_open_descriptors() + 8);
    auto plan = inventory_local_content(manifest_of(files), version(), ContentCheck::hash, {&pool, 4});
    ASSERT_TRUE(plan) << plan.error().message;
    // All forty files are retained under the limit.
    EXPECT_EQ(plan->retainedFiles, 40u);
}

TEST_F(Inventory, PlanPatchRunsOnTheBlockingPool) {
    put("a", "1");
    platform::Runtime runtime(1, 1);
    // plan_patch is a coroutine; co_spawn with use_future runs it on the runtime's io context and
    // returns a future the test blocks on.
    auto future = asio::co_spawn(runtime.io(), plan_patch(runtime, manifest_of({entry("a", "1")}), version()),
                                 asio::use_future);
    auto plan = future.get();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->retainedFiles, 1u);
}

}  // namespace
}  // namespace torvane
