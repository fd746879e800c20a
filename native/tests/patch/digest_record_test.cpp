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
#include "support/descriptor_limit.hpp"
#include "support/file_opens.hpp"
#include "support/poll.hpp"
#include "support/temp_folder.hpp"

namespace torvane {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;
using testing::FileOpenWatch;

constexpr std::uint64_t kLater = std::numeric_limits<std::uint64_t>::max() / 2;

FileFacts facts_at(const fs::path& path) {
    const auto info = platform::path_status(path, /*follow_last_link=*/false);
    EXPECT_TRUE(info) << path;
    return facts_of(info.value_or(platform::FileStatus{})).value();
}

// The facts of each file of `files` under `folder`, as a verification of that folder takes them.
std::vector<std::optional<FileFacts>> facts_in(const fs::path& folder, const std::vector<PlannedClientFile>& files) {
    std::vector<std::optional<FileFacts>> facts;
    for (const PlannedClientFile& file : files) facts.emplace_back(facts_at(folder / file.path));
    return facts;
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
        // A stamp in whole seconds may be of a file system that keeps no finer one, so a later
        // change within the same second could carry it again.
        {"stamped in whole seconds, within the moment's second",
         [](FileFacts& f, DigestEntry& e) { e.taken_ns = 3'500'000'000; e.facts.ctime_ns = f.ctime_ns = 3'000'000'000; }, false},
        {"stamped in whole seconds, in the second before",
         [](FileFacts& f, DigestEntry& e) { e.taken_ns = 4'000'000'000; e.facts.ctime_ns = f.ctime_ns = 3'000'000'000; }, true},
        {"stamped in FAT's two seconds, within the moment's two",
         [](FileFacts& f, DigestEntry& e) { e.taken_ns = 5'900'000'000; e.facts.mtime_ns = f.mtime_ns = 4'000'000'000; }, false},
        {"stamped in FAT's two seconds, in the two before",
         [](FileFacts& f, DigestEntry& e) { e.taken_ns = 6'000'000'000; e.facts.mtime_ns = f.mtime_ns = 4'000'000'000; e.facts.ctime_ns = f.ctime_ns = 4'000'000'000; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileFacts now = facts;
        DigestEntry held = entry;
        c.change(now, held);
        EXPECT_EQ(vouched_digest(held, now).has_value(), c.vouched);
    }
}

TEST(DigestRule, TheMomentIsNeverLaterThanTheStampOfALaterChange) {
    const TempFolder temp;
    for (int round = 0; round < 50; ++round) {
        const std::uint64_t moment = digest_moment();
        write_text(temp / "file", std::to_string(round));
        EXPECT_LE(moment, facts_at(temp / "file").ctime_ns);
    }
}

TEST(DigestRule, AMomentTakenAfterTheChangesVouchesForWhatTheyLeft) {
    const TempFolder temp;
    write_text(temp / "file", "bytes");
    const FileFacts facts = facts_at(temp / "file");
    const std::uint64_t moment = digest_moment_after_changes();
    EXPECT_GT(moment, facts.ctime_ns);
    EXPECT_TRUE(vouches(facts, moment, facts)) << "stamps of a file system in whole nanoseconds";
}

DigestRow row(std::string_view path, FileFacts facts, std::uint64_t taken, std::string_view sha256) {
    return DigestRow{path, facts, taken, sha256};
}

TEST(DigestRecordText, WhatIsWrittenReadsBackTheSame) {
    const std::string a = sha256_hex("a");
    const std::string b = sha256_hex("b");
    const std::vector<DigestRow> rows = {row("data/b\xc3\xa9 \n.pak", {7, 8, 0, 10, 11}, std::numeric_limits<std::uint64_t>::max(), b),
                                         row("a.pak", {1, 2, 3, 4, 5}, 6, a)};
    const auto record = parse_digest_record(serialize_digest_record("/games/Torvane", "/games/Torvane/versions/1.0", rows));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->install_root(), "/games/Torvane");
    EXPECT_EQ(record->folder(), "/games/Torvane/versions/1.0");
    EXPECT_TRUE(std::ranges::equal(record->rows(), rows)) << "in the order written";
    ASSERT_TRUE(record->find("a.pak"));
    EXPECT_EQ(record->find("a.pak")->sha256, a);
    EXPECT_EQ(record->find("a.pak", 0)->sha256, a) << "not at the place hinted, found by its path";
    EXPECT_FALSE(record->find("c.pak"));
    const auto empty = parse_digest_record(serialize_digest_record("", "/r", {}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows().empty());
}

TEST(DigestRecordText, ATextThatBreaksARuleIsNoRecord) {
    const std::string digest = sha256_hex("a");
    const std::string head = "torvane file digests 2\n2 /r\n4 /r/v\n";
    const std::string tail = " " + digest + " 1 2 3 4 5 6\n";
    struct Case { std::string_view name; std::string text; };
    const Case cases[] = {
        {"empty", ""},
        {"the JSON form that came before", R"({"installRoot":"/r","folder":"/r/v","files":[]})"},
        {"another form", "torvane file digests 3\n2 /r\n4 /r/v\n"},
        {"no folder", "torvane file digests 2\n2 /r\n"},
        {"a root longer than the text", "torvane file digests 2\n99 /r\n4 /r/v\n"},
        {"a length with a leading zero", "torvane file digests 2\n02 /r\n4 /r/v\n"},
        {"a row cut short", head + "5 a.pak" + tail.substr(0, tail.size() - 3)},
        {"a row without its line end", head + "5 a.pak" + tail.substr(0, tail.size() - 1)},
        {"text after the last row", head + "5 a.pak" + tail + "x"},
        {"an empty path", head + "0 " + tail},
        {"a path twice", head + "5 a.pak" + tail + "5 a.pak" + tail},
        {"an upper-case digest", head + "5 a.pak " + std::string(64, 'A') + " 1 2 3 4 5 6\n"},
        {"a short digest", head + "5 a.pak " + digest.substr(1) + " 1 2 3 4 5 6\n"},
        {"a negative time", head + "5 a.pak " + digest + " 1 2 3 -4 5 6\n"},
        {"a number past 64 bits", head + "5 a.pak " + digest + " 1 2 3 18446744073709551616 5 6\n"},
        {"a number with a leading zero", head + "5 a.pak " + digest + " 1 2 03 4 5 6\n"},
        {"a member too many", head + "5 a.pak " + digest + " 1 2 3 4 5 6 7\n"},
        {"two spaces", head + "5 a.pak " + digest + "  1 2 3 4 5 6\n"},
    };
    ASSERT_TRUE(parse_digest_record(head + "5 a.pak" + tail));
    ASSERT_TRUE(parse_digest_record(head + "5 a.pak " + digest + " 1 2 3 18446744073709551615 5 6\n"));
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

    // The row of `path` in the stored record, or an empty one.
    DigestRow stored_row(std::string_view path) const {
        keep_ = stored();
        const DigestRow* found = keep_ ? keep_->find(path) : nullptr;
        EXPECT_TRUE(found) << path;
        return found ? *found : DigestRow{};
    }

    // A record of this launcher's form that vouches, for the file as it is now, for the digest of
    // `claimed` bytes: a refresh that believes it says the file is held.
    std::string claiming(std::string_view relative, std::string_view claimed, std::string root = {}) const {
        const std::string digest = sha256_hex(claimed);
        const DigestRow rows[] = {{relative, facts_at(version / relative), kLater, digest}};
        return serialize_digest_record(root.empty() ? place.install_root.string() : root, version.string(), rows);
    }

    TempFolder temp;
    fs::path root = temp / "root";
    fs::path version = root / "versions" / "1.0.0";
    fs::path data = temp / "data";
    DigestRecordPlace place = digest_record_place(data, root);
    asio::thread_pool pool{4};
    mutable std::optional<DigestRecord> keep_;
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
    EXPECT_EQ(record->install_root(), root.string());
    EXPECT_EQ(record->folder(), version.string());
    ASSERT_EQ(record->rows().size(), 2u);
    EXPECT_EQ(stored_row("data/b.pak").sha256, sha256_hex("pack b"));
    EXPECT_EQ(stored_row("data/b.pak").facts, facts_at(version / "data/b.pak"));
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
        const DigestRow held = stored_row("a.pak");
        ASSERT_TRUE(vouches(held.facts, held.taken_ns, before));
        ASSERT_TRUE(c.change(version / "a.pak"));
        const FileFacts after = facts_at(version / "a.pak");
        EXPECT_EQ(after.size, before.size);
        EXPECT_EQ(after.mtime_ns, before.mtime_ns);
        EXPECT_EQ(refresh(manifest).downloadFiles, 1u);
        EXPECT_EQ(stored_row("a.pak").sha256, sha256_hex("pack B"));
    }
}

TEST_F(RecordedRefresh, AFileChangedTwiceWithinOneStampIsReadAgain) {
    // Written through a shared mapping: the first write stamps the file, a second one to the same
    // page, before the page goes to the disk, stamps nothing, just as two writes within one tick
    // of a coarse clock would leave one stamp. Tried again while either the refresh began after
    // the clock had passed the file's stamp or the second write got a stamp of its own.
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
        const std::uint64_t after = digest_moment();
        bytes[5] = 'b';
        const FileFacts second = facts_at(file);
        ::munmap(mapped, 6);
        if (!held || first != second || after > first.mtime_ns) return false;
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
        EXPECT_EQ(stored_row("a.pak").sha256, sha256_hex("pack a"));
        if (!kept.empty()) { EXPECT_EQ(read_text(elsewhere), kept); }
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
    ASSERT_EQ(record->rows().size(), 2u);
    EXPECT_EQ(stored_row("b.pak").sha256, sha256_hex("pack b"));
    EXPECT_EQ(stored_row("b.pak").facts, facts_at(version / "b.pak"));

    // An entry the check would contradict: the check reads the bytes anyway, fails, and the entry
    // goes, so the next refresh reads the file and plans its repair.
    write_text(place.file, claiming("b.pak", "pack B"));
    const std::vector<ClientFileEntry> other = {entry("a.pak", "pack a"), entry("b.pak", "pack B")};
    EXPECT_FALSE(verify_signed_launch_files(other, version, std::nullopt, {&pool, 4}, place));
    record = stored();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->find("b.pak"));
    EXPECT_EQ(refresh(manifest_of(other)).downloadFiles, 1u);
}

// The check at a game start reads every file and believes no entry, but an entry that still
// vouches for what it read stays, and a record that holds just that is not written again, in
// whatever order a refresh or the check itself wrote it.
TEST_F(RecordedRefresh, AGameStartsCheckThatFindsNothingNewLeavesTheRecordAsItWas) {
    write_text(version / "a.pak", "pack a");
    write_text(version / "b.pak", "pack b");
    const std::vector<ClientFileEntry> files = {entry("a.pak", "pack a"), entry("b.pak", "pack b")};
    (void)digest_moment_after_changes();
    EXPECT_EQ(refresh(manifest_of({files[1], files[0]})).retainedFiles, 2u);
    const FileFacts by_refresh = facts_at(place.file);
    const std::string text = read_text(place.file);
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        auto lease = verify_signed_launch_files(files, version, std::nullopt, {&pool, 4}, place);
        ASSERT_TRUE(lease) << lease.error().message;
        EXPECT_EQ(facts_at(place.file), by_refresh) << "the record was written again";
        EXPECT_EQ(read_text(place.file), text);
    }
    // A file changed since fails the check and loses its entry; the one before it keeps its own.
    write_text(version / "b.pak", "pack B");
    (void)digest_moment_after_changes();
    EXPECT_FALSE(verify_signed_launch_files(files, version, std::nullopt, {&pool, 4}, place));
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->find("b.pak"));
    EXPECT_TRUE(record->find("a.pak"));
}

TEST_F(RecordedRefresh, APassThatFindsNothingNewLeavesTheRecordAsItWas) {
    write_text(version / "a.pak", "pack a");
    ASSERT_TRUE(testing::eventually([&] { return digest_moment() > facts_at(version / "a.pak").ctime_ns; }));
    const std::vector<PlannedClientFile> files = {{"a.pak", sha256_hex("pack a"), 6}};
    record_installed_folder(place, version, files, facts_in(version, files), digest_moment());
    const FileFacts written = facts_at(place.file);
    // The same digest taken again later, and a refresh that relies on it.
    ASSERT_TRUE(testing::eventually([&] { return digest_moment() > stored_row("a.pak").taken_ns; }));
    record_installed_folder(place, version, files, facts_in(version, files), digest_moment());
    EXPECT_EQ(refresh(manifest_of({entry("a.pak", "pack a")})).retainedFiles, 1u);
    EXPECT_EQ(facts_at(place.file), written) << "the record was written again";
}

// The facts the verification took of the staging folder's files hold for the version folder it
// becomes: a folder's move changes no file's status.
TEST_F(RecordedRefresh, TheInstallationsVerificationRecordsTheFolderItBecomes) {
    const fs::path staging = root / "versions" / ".staging-1.0.0-x";
    write_text(staging / "a.pak", "pack a");
    write_text(staging / "data/b.pak", "pack b");
    const std::vector<PlannedClientFile> files = {{"a.pak", sha256_hex("pack a"), 6}, {"data/b.pak", sha256_hex("pack b"), 6}};
    const std::uint64_t moment = digest_moment_after_changes();
    const auto verified = facts_in(staging, files);
    fs::remove_all(version);
    fs::rename(staging, version);
    record_installed_folder(place, version, files, verified, moment);
    auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->folder(), version.string());
    EXPECT_EQ(stored_row("data/b.pak").facts, *verified[1]);
    EXPECT_EQ(stored_row("data/b.pak").taken_ns, moment) << "a file whose verified facts still hold is not read again";

    // A verification that fails takes the entries of the files that failed, and only those.
    forget_failed_digests(place, version, {"data/b.pak"});
    record = stored();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->find("a.pak"));
    EXPECT_FALSE(record->find("data/b.pak"));
}


// A pass reads the record, takes its digests and writes what it found. A record it could not read
// is left as it was: the pass's rows are not all there is of the folder, and writing them would
// drop the entries of every file the pass did not read. A record that is missing or of the JSON
// form that came before is none, and the pass's rows replace it.
TEST_F(RecordedRefresh, ARecordThatCouldNotBeReadIsNeverWrittenFromWhatThePassFound) {
    write_text(version / "a.pak", "pack a");
    write_text(version / "b.pak", "pack b");
    const auto manifest = manifest_of({entry("a.pak", "pack a"), entry("b.pak", "pack b")});
    (void)digest_moment_after_changes();
    const std::string both = [&] {
        EXPECT_EQ(refresh(manifest).retainedFiles, 2u);
        return read_text(place.file);
    }();
    const DigestRow only_a = stored_row("a.pak");
    struct Case {
        std::string_view name;
        std::function<void()> make;  // the record before the pass
        bool descriptors_refused;    // the pass's read of the record finds no descriptor (EMFILE)
        std::optional<std::string> left;  // the record after the pass's write, or none: written anew
    };
    const Case cases[] = {
        {"missing", [&] { fs::remove(place.file); }, false, std::nullopt},
        {"of the JSON form that came before", [&] {
             write_text(place.file, R"({"installRoot":")" + root.string() + R"(","folder":")" + version.string() +
                                        R"(","files":[]})");
         }, false, std::nullopt},
        {"the launcher's own, its open refused", [&] { write_text(place.file, both); }, true, both},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        FolderDigests read;
        {
            std::optional<testing::NoFreeDescriptor> none;
            if (c.descriptors_refused) none.emplace();
            read = FolderDigests::load(place, version);
        }
        EXPECT_EQ(read.unread(), c.descriptors_refused);
        EXPECT_TRUE(read.rows().empty());
        // The pass read only a.pak (b.pak's open was refused too, say) and writes what it found.
        write_folder_digests(place, version, std::span(&only_a, 1), read);
        if (c.left) {
            EXPECT_EQ(read_text(place.file), *c.left);
        } else {
            auto record = stored();
            ASSERT_TRUE(record);
            EXPECT_EQ(record->rows().size(), 1u);
            EXPECT_TRUE(record->find("a.pak"));
        }
    }
    // After the refused read the next refresh still finds both entries and reads no file.
    FileOpenWatch watch(version);
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(refresh(manifest), (PatchPlan{2, 0, 0, 12, 0, 0, 12}));
    EXPECT_EQ(watch.opened(), std::vector<std::string>{});
}

TEST_F(RecordedRefresh, AWarmRefreshReadsNoFileAndLeavesTheRecordUnwritten) {
    write_text(version / "a.pak", "pack a");
    write_text(version / "data/b.pak", "pack b");
    const auto manifest = manifest_of({entry("a.pak", "pack a"), entry("data/b.pak", "pack b")});
    (void)digest_moment_after_changes();
    ASSERT_EQ(refresh(manifest).retainedFiles, 2u);
    const FileFacts written = facts_at(place.file);
    FileOpenWatch watch(version);
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(refresh(manifest), (PatchPlan{2, 0, 0, 12, 0, 0, 12}));
    EXPECT_EQ(watch.opened(), std::vector<std::string>{});
    EXPECT_EQ(facts_at(place.file), written) << "the record was written again";
}

// The launcher's own removal of a second name of a file (a download's ".ready" name) moves the
// file's change time; `record_installed_folder` reads such a file again and gives it an entry only
// while its bytes still match, so a change made in between is found as any other.
TEST_F(RecordedRefresh, AfterASecondNameGoesTheEntryIsTakenAgainFromTheFilesBytes) {
    const std::vector<PlannedClientFile> files = {{"a.pak", sha256_hex("pack a"), 6}, {"b.pak", sha256_hex("pack b"), 6}};
    const auto manifest = manifest_of({entry("a.pak", "pack a"), entry("b.pak", "pack b")});
    struct Case {
        std::string_view name;
        std::string_view damaged;  // the file changed after its check, its modification time set back
    };
    const Case cases[] = {{"unchanged", ""},
                          {"the linked file changed before its second name went", "a.pak"},
                          {"the file with one name changed after its check", "b.pak"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp / "downloads");
        fs::create_directories(temp / "downloads");
        write_text(version / "a.pak", "pack a");
        write_text(version / "b.pak", "pack b");
        fs::create_hard_link(version / "a.pak", temp / "downloads" / "a.ready");
        const std::uint64_t moment = digest_moment_after_changes();
        const auto verified = facts_in(version, files);
        const FileFacts linked = *verified[0];
        const FileFacts alone = *verified[1];
        if (!c.damaged.empty()) {
            const fs::path damaged = version / c.damaged;
            struct stat before {};
            ASSERT_EQ(::stat(damaged.c_str(), &before), 0);
            write_text(damaged, c.damaged == "a.pak" ? "pack A" : "pack B");
            const timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, damaged.c_str(), times, 0), 0);
        }
        fs::remove(temp / "downloads" / "a.ready");
        ASSERT_NE(facts_at(version / "a.pak"), linked);

        record_installed_folder(place, version, files, verified, moment, {&pool, 4});
        if (c.damaged != "b.pak") EXPECT_EQ(stored_row("b.pak").facts, alone) << "verified facts that still hold stay";
        for (const PlannedClientFile& file : files) {
            SCOPED_TRACE(file.path);
            const auto record = stored();
            const DigestRow* row = record ? record->find(file.path) : nullptr;
            if (file.path == c.damaged) {
                EXPECT_FALSE(row && row->sha256 == file.sha256) << "a file changed after its check is never recorded";
            } else {
                ASSERT_TRUE(row);
                EXPECT_EQ(row->facts, facts_at(version / file.path));
                EXPECT_TRUE(vouches(row->facts, row->taken_ns, facts_at(version / file.path)));
            }
        }
        FileOpenWatch watch(version);
        const PatchPlan plan = refresh(manifest);
        if (!c.damaged.empty()) {
            EXPECT_EQ(plan.downloadFiles, 1u);
            EXPECT_EQ(watch.opened(), std::vector<std::string>{std::string(c.damaged)});
        } else {
            EXPECT_EQ(plan.retainedFiles, 2u);
            EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "the refresh read nothing";
        }
    }
}

}  // namespace
}  // namespace torvane
