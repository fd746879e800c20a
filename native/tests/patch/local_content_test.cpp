/*
 * Tests verify_local_content, which turns a client file manifest into download items, and
 * map_client_file, which turns one entry into a planned file. An item carries the lower-case
 * digest, the entry's address followed by its mirrors in order, and the size. Given a version
 * folder, entries whose file there already matches are left out, in agreement with the download
 * count of inventory_local_content. The helpers write every digest in upper case, so each passing
 * check also shows that letter case in digests is ignored.
 */
#include "patch/local_content.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "patch/local_inventory.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::TempFolder;
using testing::write_text;

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

ClientFileEntry entry(std::string path, std::string_view content, std::vector<std::string> mirrors = {}) {
    // The address is "files/" plus the path, and the digest is upper-cased on purpose.
    return ClientFileEntry{path, "files/" + path, content.size(), upper(sha256_hex(content)), std::move(mirrors)};
}

ClientFileManifest manifest_of(std::vector<ClientFileEntry> files) {
    ClientFileManifest manifest{"1.0.0", "files", 0, std::move(files)};
    // totalSize is the sum of the entry sizes, so the manifest is consistent.
    for (const auto& f : manifest.files) manifest.totalSize += f.size;
    return manifest;
}

TEST(VerifyLocalContent, WithoutAFolderEveryEntryIsAnItemWithItsAddressThenItsMirrors) {
    const auto manifest = manifest_of({entry("a.bin", "aaa", {"m1/a.bin", "m2/a.bin"}), entry("b.bin", "bb")});
    const auto items = verify_local_content(manifest, std::nullopt);
    ASSERT_TRUE(items);
    // Digests come back in lower case although the manifest gave them in upper case.
    EXPECT_EQ(*items, (std::vector<DownloadItem>{
                          {sha256_hex("aaa"), {"files/a.bin", "m1/a.bin", "m2/a.bin"}, 3},
                          {sha256_hex("bb"), {"files/b.bin"}, 2},
                      }));
}

TEST(VerifyLocalContent, HeldFilesAreLeftOutExactlyAsTheInventoryRetainsThem) {
    TempFolder temp;
    const auto version = temp / "versions" / "1.0.0";
    write_text(version / "same.bin", "same");       // held, digest listed in upper case
    write_text(version / "changed.bin", "old!");    // same size, other bytes
    write_text(version / "short.bin", "x");         // other size
    write_text(version / "unnamed.bin", "ignored");
    const auto manifest = manifest_of({entry("same.bin", "same"), entry("changed.bin", "new!"),
                                       entry("short.bin", "longer"), entry("missing.bin", "gone")});
    const auto items = verify_local_content(manifest, version);
    ASSERT_TRUE(items);
    // changed.bin has the right size but other bytes, short.bin the wrong size and missing.bin no
    // file; the stray unnamed.bin gives no item, and items keep manifest order.
    ASSERT_EQ(items->size(), 3u);
    EXPECT_EQ((*items)[0].sources.front(), "files/changed.bin");
    EXPECT_EQ((*items)[1].sources.front(), "files/short.bin");
    EXPECT_EQ((*items)[2].sources.front(), "files/missing.bin");
    // The item count equals the inventory's download count for the same manifest and folder.
    EXPECT_EQ(inventory_local_content(manifest, version)->downloadFiles, items->size());
}

TEST(VerifyLocalContent, AnUnsafePathEndsTheCheck) {
    // The path rule refuses the entry even with no folder to read.
    const auto items = verify_local_content(manifest_of({entry("../escape.bin", "x")}), std::nullopt);
    ASSERT_FALSE(items);
    EXPECT_EQ(items.error().message, "Patch manifest contains an unsafe path.");
}

TEST(MapClientFile, NormalizesThePathAndLowersTheDigest) {
    const auto planned = map_client_file(entry(" data\\Map.pak ", "map"));
    ASSERT_TRUE(planned);
    // Blanks around the path are trimmed and the backslash turned while the name's letter case is
    // kept; an absolute path is refused as an invalid manifest.
    EXPECT_EQ(*planned, (PlannedClientFile{"data/Map.pak", sha256_hex("map"), 3}));
    EXPECT_EQ(map_client_file(entry("/abs", "x")).error().kind, ErrorKind::invalidManifest);
}

}  // namespace
}  // namespace torvane
