// The record of digests: its rule, its text, and a refresh that uses it.
#include "patch/digest_record.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>

#include "core/sha256.hpp"
#include "patch/launch_files.hpp"
#include "patch/local_inventory.hpp"
#include "platform/files.hpp"
#include "support/poll.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

constexpr std::uint64_t kLater = std::numeric_limits<std::uint64_t>::max() / 2;

FileFacts facts_at(const fs::path& path) {
    const auto info = platform::path_status(path, /*follow_last_link=*/false);
    EXPECT_TRUE(info) << path;
    return facts_of(info.value_or(platform::FileStatus{})).value();
}

TEST(DigestRule, AnEntryVouchesOnlyForTheSameFileUnchangedSinceItsDigestWasTaken) {
    const FileFacts facts{1, 2, 3, 1000, 2000};
    const DigestEntry entry{facts, 5000, std::string(64, 'a')};
    struct Case { std::string_view name; std::function<void(FileFacts&, DigestEntry&)> change; bool vouched; };
    const Case cases[] = {
        {"the same file, changed before the digest was taken", [](FileFacts&, DigestEntry&) {}, true},
        {"another device", [](FileFacts& f, DigestEntry&) { ++f.device; }, false},
        {"another inode", [](FileFacts& f, DigestEntry&) { ++f.inode; }, false},
        {"another size", [](FileFacts& f, DigestEntry&) { ++f.size; }, false},
        {"another modification time", [](FileFacts& f, DigestEntry&) { ++f.mtime_ns; }, false},
        {"another change time", [](FileFacts& f, DigestEntry&) { ++f.ctime_ns; }, false},
        {"modified at the moment the digest was taken", [](FileFacts& f, DigestEntry& e) { e.facts.mtime_ns = f.mtime_ns = e.taken_ns; }, false},
        {"changed at the moment the digest was taken", [](FileFacts& f, DigestEntry& e) { e.facts.ctime_ns = f.ctime_ns = e.taken_ns; }, false},
        {"changed after it", [](FileFacts& f, DigestEntry& e) { e.facts.ctime_ns = f.ctime_ns = e.taken_ns + 1; }, false},
        {"changed just before it", [](FileFacts& f, DigestEntry& e) { e.facts.ctime_ns = f.ctime_ns = e.taken_ns - 1; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileFacts now = facts;
        DigestEntry held = entry;
        c.change(now, held);
        EXPECT_EQ(vouched_digest(held, now).has_value(), c.vouched);
    }
}

TEST(DigestRule, TheMomentIsNeverLaterThanTheClockThatStampsFiles) {
    const auto before = std::chrono::system_clock::now();
    const std::uint64_t moment = digest_moment();
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    EXPECT_EQ(moment % 2'000'000'000, 0u);
    EXPECT_LE(moment, static_cast<std::uint64_t>(since_epoch) + 2'000'000'000);
    EXPECT_GE(moment + 4'000'000'000, static_cast<std::uint64_t>(since_epoch));
}

TEST(DigestRecordText, WhatIsWrittenReadsBackTheSame) {
    DigestRecord record{"/games/Torvane", "/games/Torvane/versions/1.0", {}};
    record.files["a.pak"] = {{1, 2, 3, 4, 5}, 6, sha256_hex("a")};
    record.files["data/b\xc3\xa9.pak"] = {{7, 8, 0, 10, 11}, std::numeric_limits<std::uint64_t>::max(), sha256_hex("b")};
    EXPECT_EQ(parse_digest_record(serialize_digest_record(record)), record);
    const DigestRecord empty{"/r", "/r", {}};
    EXPECT_EQ(parse_digest_record(serialize_digest_record(empty)), empty);
}

TEST(DigestRecordText, ATextThatBreaksARuleIsNoRecord) {
    const std::string digest = sha256_hex("a");
    const std::string row = R"("device":1,"inode":2,"size":3,"mtimeNs":4,"ctimeNs":5,"takenNs":6,"sha256":")" + digest + "\"";
    auto record = [](const std::string& files) { return R"({"installRoot":"/r","folder":"/r/v","files":[)" + files + "]}"; };
    struct Case { std::string_view name; std::string text; };
    const Case cases[] = {
        {"not JSON", "file-digests"},
        {"an array", "[]"},
        {"no files", R"({"installRoot":"/r","folder":"/r/v"})"},
        {"an unknown member", R"({"installRoot":"/r","folder":"/r/v","files":[],"extra":1})"},
        {"a member twice", R"({"installRoot":"/r","installRoot":"/r","folder":"/r/v","files":[]})"},
        {"a root that is not text", R"({"installRoot":1,"folder":"/r/v","files":[]})"},
        {"text after the record", record("") + "x"},
        {"an entry without a path", record("{" + row + "}")},
        {"an empty path", record(R"({"path":"",)" + row + "}")},
        {"a path twice", record(R"({"path":"a",)" + row + R"(},{"path":"a",)" + row + "}")},
        {"an upper-case digest", record(R"({"path":"a",)" + row.substr(0, row.size() - 65) + std::string(64, 'A') + "\"}")},
        {"a short digest", record(R"({"path":"a",)" + row.substr(0, row.size() - 2) + "\"}")},
        {"a negative time", record(R"({"path":"a","device":1,"inode":2,"size":3,"mtimeNs":-4,"ctimeNs":5,"takenNs":6,"sha256":")" + digest + "\"}")},
        {"an unknown entry member", record(R"({"path":"a",)" + row + R"(,"mode":1})")},
    };
    ASSERT_TRUE(parse_digest_record(record(R"({"path":"a",)" + row + "}")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_digest_record(c.text));
    }
}

ClientFileEntry entry(std::string path, std::string_view content) {
    return ClientFileEntry{std::move(path), "files/x", content.size(), sha256_hex(content), {}};
}

ClientFileManifest manifest_of(std::vector<ClientFileEntry> files) {
    ClientFileManifest manifest{"1.0.0", "files", 0, std::move(files)};
    for (const auto& f : manifest.files) manifest.totalSize += f.size;
    return manifest;
}

long peak_memory_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A version folder of an install root, the launcher data folder beside it, and refreshes that use
// the record there.
class RecordedRefresh : public ::testing::Test {
protected:
    RecordedRefresh() { fs::create_directories(data); }

    PatchPlan refresh(const ClientFileManifest& manifest) {
        auto plan = inventory_local_content(manifest, version, ContentCheck::hash, {&pool, 4}, place);
        EXPECT_TRUE(plan) << plan.error().message;
        return plan.value_or(PatchPlan{});
    }

    std::optional<DigestRecord> stored() const { return parse_digest_record(read_text(place.file)); }

    // A record of this launcher's form that vouches, for the file as it is now, for the digest of
    // `claimed` bytes: a refresh that believes it says the file is held.
    std::string claiming(std::string_view relative, std::string_view claimed, std::string root = {}) const {
        DigestRecord record{root.empty() ? place.install_root.string() : root, version.string(), {}};
        record.files[std::string(relative)] = {facts_at(version / relative), kLater, sha256_hex(claimed)};
        return serialize_digest_record(record);
    }

    TempFolder temp;
    fs::path root = temp / "root";
    fs::path version = root / "versions" / "1.0.0";
    fs::path data = temp / "data";
    DigestRecordPlace place = digest_record_place(data, root);
    asio::thread_pool pool{4};
};

TEST_F(RecordedRefresh, AWarmRefreshTakesTheRecordedDigestsWithoutReadingTheFiles) {
    write_text(version / "a.pak", "pack a");
    write_text(version / "data/b.pak", "pack b");
    write_text(version / "stray.bin", "stray");
    const auto manifest = manifest_of({entry("a.pak", "pack a"), entry("data\\b.pak", "pack b"), entry("c.pak", "c")});
    const PatchPlan cold = refresh(manifest);
    EXPECT_EQ(cold, (PatchPlan{2, 1, 1, 12, 1, 5, 13}));
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->install_root, root.string());
    EXPECT_EQ(record->folder, version.string());
    ASSERT_EQ(record->files.size(), 2u);
    EXPECT_EQ(record->files.at("data/b.pak").sha256, sha256_hex("pack b"));
    EXPECT_EQ(record->files.at("data/b.pak").facts, facts_at(version / "data/b.pak"));
    const auto file = platform::path_status(place.file, /*follow_last_link=*/true);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->mode, 0600u);
    EXPECT_EQ(file->owner, ::geteuid());

    // A record that vouches for other bytes than the file holds shows which one the refresh took.
    write_text(place.file, claiming("a.pak", "pack A"));
    const PatchPlan warm = refresh(manifest);
    EXPECT_EQ(warm.retainedFiles, 1u) << "the recorded digest, not the file's bytes";
    EXPECT_EQ(warm.downloadFiles, 2u);
}

TEST_F(RecordedRefresh, EachChangeThatKeepsTheListingAlikeIsFoundByTheNextRefresh) {
    struct Case { std::string_view name; std::function<bool(const fs::path&)> change; };
    // Each change keeps the size; the first two keep the modification time too, the last every
    // stamp the file system keeps.
    const Case cases[] = {
        {"changed in place, its size and modification time put back", [](const fs::path& file) {
             struct stat before {};
             ::stat(file.c_str(), &before);
             write_text(file, "pack B");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
         }},
        {"replaced by another file of the same size and time", [](const fs::path& file) {
             struct stat before {};
             ::stat(file.c_str(), &before);
             const fs::path other = file.parent_path() / "other";
             write_text(other, "pack B");
             const timespec times[2] = {before.st_atim, before.st_mtim};
             if (::utimensat(AT_FDCWD, other.c_str(), times, 0) != 0) return false;
             fs::rename(other, file);
             return true;
         }},
    };
    const auto manifest = manifest_of({entry("a.pak", "pack a")});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(version / "a.pak", "pack a");
        // Until the file's last change is older than the moment a pass begins, its entry is read
        // again anyway (the next test); from then on the listing alone decides.
        ASSERT_TRUE(testing::eventually([&] { return digest_moment() > facts_at(version / "a.pak").ctime_ns; }));
        ASSERT_EQ(refresh(manifest).retainedFiles, 1u);
        const FileFacts before = facts_at(version / "a.pak");
        ASSERT_TRUE(stored() && stored()->files.contains("a.pak"));
        ASSERT_TRUE(vouched_digest(stored()->files.at("a.pak"), before));
        ASSERT_TRUE(c.change(version / "a.pak"));
        const FileFacts after = facts_at(version / "a.pak");
        EXPECT_EQ(after.size, before.size);
        EXPECT_EQ(after.mtime_ns, before.mtime_ns);
        EXPECT_EQ(refresh(manifest).downloadFiles, 1u);
        EXPECT_EQ(stored()->files.at("a.pak").sha256, sha256_hex("pack B"));
    }
}

TEST_F(RecordedRefresh, AFileChangedTwiceWithinOneStampIsReadAgain) {
    // Written through a shared mapping: the first write stamps the file, a second one to the same
    // page, before the page goes to the disk, stamps nothing, just as two writes within one tick
    // of a coarse clock would leave one stamp. Tried again while either the refresh or the second
    // write crossed into another two seconds or got a stamp of its own.
    const auto manifest = manifest_of({entry("a.pak", "pack a")});
    const fs::path file = version / "a.pak";
    bool happened = false;
    const bool done = testing::eventually([&] {
        write_text(file, "pack 0");
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        void* mapped = ::mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (mapped == MAP_FAILED) return false;
        char* bytes = static_cast<char*>(mapped);
        bytes[5] = 'a';
        const FileFacts first = facts_at(file);
        const bool held = refresh(manifest).retainedFiles == 1;
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        bytes[5] = 'b';
        const FileFacts second = facts_at(file);
        ::munmap(mapped, 6);
        constexpr std::uint64_t step = 2'000'000'000;
        if (!held || first != second || static_cast<std::uint64_t>(now) / step != first.mtime_ns / step) return false;
        happened = true;
        EXPECT_EQ(refresh(manifest).downloadFiles, 1u) << "the record held \"pack a\" for this very listing";
        return true;
    });
    EXPECT_TRUE(done && happened);
}

TEST_F(RecordedRefresh, ARecordThatIsNotTheLaunchersOwnIsIgnoredAndReplaced) {
    write_text(version / "a.pak", "pack a");
    const auto manifest = manifest_of({entry("a.pak", "pack B")});
    const fs::path elsewhere = temp / "elsewhere.json";
    struct Case { std::string_view name; std::function<bool()> make; };
    const Case cases[] = {
        {"damaged", [&] { write_text(place.file, claiming("a.pak", "pack B").substr(0, 40)); return true; }},
        {"over the size limit", [&] {
             std::string text = claiming("a.pak", "pack B");
             text.resize(kMaxDigestRecordBytes + 1, ' ');
             write_text(place.file, text);
             return true;
         }},
        {"huge and sparse", [&] {
             write_text(place.file, claiming("a.pak", "pack B"));
             fs::resize_file(place.file, std::uint64_t{8} << 30);
             return true;
         }},
        {"a link to a record", [&] {
             write_text(elsewhere, claiming("a.pak", "pack B"));
             fs::create_symlink(elsewhere, place.file);
             return true;
         }},
        {"a record with a second name", [&] {
             write_text(elsewhere, claiming("a.pak", "pack B"));
             fs::create_hard_link(elsewhere, place.file);
             return true;
         }},
        {"of another owner", [&] {
             write_text(place.file, claiming("a.pak", "pack B"));
             return ::chown(place.file.c_str(), ::geteuid() + 1000, ::getegid()) == 0;
         }},
        {"of another install root", [&] {
             write_text(place.file, claiming("a.pak", "pack B", (temp / "other-root").string()));
             return true;
         }},
    };
    const long peak_before = peak_memory_kib();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(place.file);
        fs::remove(elsewhere);
        // Only root can give a file another owner; every other row is always made.
        if (!c.make()) {
            std::cout << "not run: " << c.name << " (needs root)\n";
            continue;
        }
        const std::string kept = fs::exists(elsewhere) ? read_text(elsewhere) : "";
        EXPECT_EQ(refresh(manifest), (PatchPlan{0, 1, 0, 0, 6, 0, 6}));
        // The record now there is the launcher's own, with the file's true digest; a file the
        // record linked to is as it was.
        const auto info = platform::path_status(place.file, /*follow_last_link=*/false);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->is_regular());
        EXPECT_EQ(info->links, 1u);
        EXPECT_EQ(info->owner, ::geteuid());
        auto record = stored();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->files.at("a.pak").sha256, sha256_hex("pack a"));
        if (!kept.empty()) EXPECT_EQ(read_text(elsewhere), kept);
    }
    // None of them was read whole: the sparse one alone would have taken 8 GiB.
    EXPECT_LT(peak_memory_kib() - peak_before, 256 * 1024);
    // The same claim in a record of the launcher's own is believed, so the rows above show the
    // refusals and not a claim that could never hold.
    write_text(place.file, claiming("a.pak", "pack B"));
    EXPECT_EQ(refresh(manifest).retainedFiles, 1u);
}

TEST_F(RecordedRefresh, TheGameStartsCheckWritesWhatItReadAndDropsWhatFailed) {
    write_text(version / "a.pak", "pack a");
    write_text(version / "b.pak", "pack b");
    const std::vector<ClientFileEntry> good = {entry("a.pak", "pack a"), entry("b.pak", "pack b")};
    auto lease = verify_signed_launch_files(good, version, std::nullopt, {&pool, 4}, place);
    ASSERT_TRUE(lease) << lease.error().message;
    auto record = stored();
    ASSERT_TRUE(record);
    ASSERT_EQ(record->files.size(), 2u);
    EXPECT_EQ(record->files.at("b.pak").sha256, sha256_hex("pack b"));
    EXPECT_EQ(record->files.at("b.pak").facts, facts_at(version / "b.pak"));

    // An entry the check would contradict: the check reads the bytes anyway, fails, and the entry
    // goes, so the next refresh reads the file and plans its repair.
    write_text(place.file, claiming("b.pak", "pack B"));
    const std::vector<ClientFileEntry> other = {entry("a.pak", "pack a"), entry("b.pak", "pack B")};
    EXPECT_FALSE(verify_signed_launch_files(other, version, std::nullopt, {&pool, 4}, place));
    record = stored();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->files.contains("b.pak"));
    EXPECT_EQ(refresh(manifest_of(other)).downloadFiles, 1u);
}

TEST_F(RecordedRefresh, APassThatFindsNothingNewLeavesTheRecordAsItWas) {
    write_text(version / "a.pak", "pack a");
    ASSERT_TRUE(testing::eventually([&] { return digest_moment() > facts_at(version / "a.pak").ctime_ns; }));
    const std::vector<PlannedClientFile> files = {{"a.pak", sha256_hex("pack a"), 6}};
    record_verified_folder(place, version, version, files, digest_moment(), {}, true);
    const FileFacts written = facts_at(place.file);
    // The same digest taken again later, and a refresh that relies on it.
    ASSERT_TRUE(testing::eventually([&] { return digest_moment() > stored()->files.at("a.pak").taken_ns; }));
    record_verified_folder(place, version, version, files, digest_moment(), {}, true);
    EXPECT_EQ(refresh(manifest_of({entry("a.pak", "pack a")})).retainedFiles, 1u);
    EXPECT_EQ(facts_at(place.file), written) << "the record was written again";
}

TEST_F(RecordedRefresh, TheInstallationsVerificationRecordsTheFolderItBecomes) {
    const fs::path staging = root / "versions" / ".staging-1.0.0-x";
    write_text(staging / "a.pak", "pack a");
    write_text(staging / "data/b.pak", "pack b");
    const std::vector<PlannedClientFile> files = {{"a.pak", sha256_hex("pack a"), 6}, {"data/b.pak", sha256_hex("pack b"), 6}};
    record_verified_folder(place, version, staging, files, digest_moment(), {}, true);
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->folder, version.string());
    EXPECT_EQ(record->files.at("data/b.pak").facts, facts_at(staging / "data/b.pak"));

    // A verification that fails takes the entries of the files that failed, and only those.
    record_verified_folder(place, version, staging, files, digest_moment(), {"data/b.pak"}, false);
    record = stored();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->files.contains("a.pak"));
    EXPECT_FALSE(record->files.contains("data/b.pak"));
}

}  // namespace
}  // namespace torvane
