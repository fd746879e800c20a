// The one read-and-hash loop: the digest of the rest of an open file, whatever the piece size, with
// each piece also handed on (as the staged copy writes it out).
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "patch/file_hash.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

using testing::TempFolder;
using testing::write_text;

constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Writes `content` over file.txt on each call and opens it without following a last link; if the
// open fails, the test fails and an empty descriptor is returned instead of ending the test.
platform::UniqueFd open_text(const TempFolder& temp, std::string_view content) {
    write_text(temp / "file.txt", content);
    auto fd = platform::open_regular_file(temp / "file.txt", /*follow_last_link=*/false);
    EXPECT_TRUE(fd);
    return fd ? std::move(*fd) : platform::UniqueFd();
}

TEST(FileHash, DigestsTheRestOfTheFileWhateverThePieceSize) {
    TempFolder temp;
    // 200,000 bytes is 195 whole 1 KiB pieces and 320 bytes left over, so the 1 KiB round ends on
    // a short piece, and the 1 MiB round reads everything at once.
    const std::string content(200'000, 'x');
    Sha256Hasher whole;
    whole.update(content);
    const std::string expected = whole.finish_hex();
    for (const std::size_t piece_bytes : {std::size_t{1} << 10, kHashReadBytes, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece_bytes);
        // Reopened in each round so every pass starts at offset 0.
        platform::UniqueFd fd = open_text(temp, content);
        Sha256Hasher hasher;
        std::string handed;
        ASSERT_TRUE(hash_rest_of_file(fd.get(), hasher, piece_bytes, [&](std::string_view piece) {
            handed.append(piece);
            return true;
        }));
        EXPECT_EQ(hasher.finish_hex(), expected);
        EXPECT_EQ(handed, content);
    }
    platform::UniqueFd fd = open_text(temp, content);
    EXPECT_EQ(hash_open_file(fd.get()), expected);
}

TEST(FileHash, StartsAtThePositionAndAddsToWhatTheHasherHas) {
    TempFolder temp;
    platform::UniqueFd fd = open_text(temp, "xxbc");
    // From offset 2 only "bc" is read, and "a" is already in the hasher, so matching the "abc"
    // digest shows the loop neither rewinds nor resets the hasher.
    ASSERT_EQ(::lseek(fd.get(), 2, SEEK_SET), 2);
    Sha256Hasher hasher;
    hasher.update(std::string_view("a"));
    ASSERT_TRUE(hash_rest_of_file(fd.get(), hasher));
    EXPECT_EQ(hasher.finish_hex(), kAbcDigest);
}

TEST(FileHash, FailsWhenAReadOrTheHandingOnFails) {
    TempFolder temp;
    platform::UniqueFd fd = open_text(temp, "abc");
    Sha256Hasher hasher;
    // The hand-on returning false makes the call fail even though every read succeeded.
    EXPECT_FALSE(hash_rest_of_file(fd.get(), hasher, kHashReadBytes, [](std::string_view) { return false; }));
    EXPECT_EQ(hash_open_file(-1), std::nullopt);
    // A write-only descriptor makes the first read fail, so no digest comes back.
    platform::UniqueFd write_only(::open((temp / "file.txt").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(write_only);
    EXPECT_EQ(hash_open_file(write_only.get()), std::nullopt);
}

}  // namespace
}  // namespace torvane
