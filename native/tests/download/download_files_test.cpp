/*
 * Exercises the per-item file operations of a download folder: checking a name against the item's
 * digest and size, finalizing a verified ".part" as ".ready", choosing where a resume starts,
 * discarding or removing a part, writing and reading the resume record, and appending through
 * PartFile. Every call gets the descriptor of a folder opened with open_folder_nofollow, and every
 * name is one of the item's names inside it. Table-driven tests call reset() before each case, so
 * no case sees another's files. finalize_downloaded_file takes by move the VerifiedFile that a
 * successful verify_downloaded_file filled, so a check always comes before its finalize.
 */
#include "download/download_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/sha256.hpp"
#include "download/download_folder.hpp"
#include "platform/beneath.hpp"
#include "support/temp_folder.hpp"
#include "task_harness.hpp"

namespace torvane {
namespace {

using testing::file_bytes;
using testing::read_text;
using testing::status_of;
using testing::write_text;

// One item's files in a fresh download folder, opened as the task opens it.
class DownloadFilesTest : public ::testing::Test {
protected:
    // Each test starts with an empty, opened folder.
    DownloadFilesTest() { reset(); }

    void reset() {
        // Drops the previous folder's descriptor before that folder is removed and made again, so
        // the descriptor kept afterwards names the new folder.
        folder_fd = {};
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto opened = platform::open_folder_nofollow(folder);
        // On failure folder_fd stays empty, and the calls that follow get whatever get() returns
        // for it.
        EXPECT_TRUE(opened);
        if (opened) folder_fd = std::move(*opened);
    }

    int open_folder() const { return folder_fd.get(); }
    // symlink_status does not follow links, so a dangling link or a link at the name counts as
    // present.
    bool present(const std::filesystem::path& path) const {
        return std::filesystem::exists(std::filesystem::symlink_status(path));
    }

    testing::TempFolder temp;
    std::filesystem::path folder = temp / "downloads" / "1.4.2";
    std::string content = file_bytes(2'000, 'r');
    // The item carries the digest and the size (2'000) of content; every name below is built from
    // that digest.
    DownloadItem item{sha256_hex(content), {}, content.size()};
    std::filesystem::path part = folder / (item.sha256 + ".part");
    std::filesystem::path ready = folder / (item.sha256 + ".ready");
    std::filesystem::path record = folder / (item.sha256 + ".json");
    std::filesystem::path draft = folder / download_record_draft_name(item.sha256);
    platform::UniqueFd folder_fd;
};

TEST_F(DownloadFilesTest, FinalizingNeverRemovesAGoodReadyFile) {
    enum class AtReady { nothing, goodCopy, otherBytes, folder };
    struct Case {
        std::string_view name;
        AtReady at_ready;
        bool finalized;
        bool ready_is_the_part;  // the ".ready" afterwards is the file that was the ".part"
    };
    const Case cases[] = {
        {"nothing there yet: the part is renamed", AtReady::nothing, true, true},
        {"a good copy there: it is kept and the part goes", AtReady::goodCopy, true, false},
        {"other bytes there: the verified part replaces them", AtReady::otherBytes, true, true},
        {"a folder there: nothing is removed", AtReady::folder, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        write_text(part, content);
        write_text(record, R"({"etag":"\"e\"","lastModified":null})");
        if (c.at_ready == AtReady::goodCopy) write_text(ready, content);
        if (c.at_ready == AtReady::otherBytes) write_text(ready, file_bytes(2'000, 'x'));
        if (c.at_ready == AtReady::folder) std::filesystem::create_directories(ready / "inside");
        const std::uint64_t part_inode = status_of(part).inode;
        // With nothing at ".ready" there is no inode to record; the 0 is never compared, because
        // that case expects the part's inode.
        const std::uint64_t ready_inode = c.at_ready == AtReady::nothing ? 0 : status_of(ready).inode;

        VerifiedFile verified;
        // The part must pass the check first, since finalizing needs its VerifiedFile.
        ASSERT_EQ(verify_downloaded_file(open_folder(), download_part_name(item.sha256), item, &verified),
                  DownloadedFileCheck::verified);
        const auto finalized = finalize_downloaded_file(open_folder(), item, std::move(verified));
        ASSERT_EQ(finalized.has_value(), c.finalized);
        if (!c.finalized) {
            EXPECT_EQ(finalized.error().message, "Verified download could not be finalized.");
            EXPECT_TRUE(std::filesystem::exists(ready / "inside"));
            EXPECT_EQ(read_text(part), content);
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists(part));
        EXPECT_FALSE(std::filesystem::exists(record));
        EXPECT_EQ(read_text(ready), content);
        // A good copy already at ".ready" keeps its own inode, while other bytes there are
        // replaced by the renamed part and so take the part's inode.
        EXPECT_EQ(status_of(ready).inode, c.ready_is_the_part ? part_inode : ready_inode);
    }
}

// Between the check of the ".part" and its rename, another writer may have changed what the name
// holds: the ".ready" counts only when it still holds exactly the verified bytes.
TEST_F(DownloadFilesTest, AFileChangedAfterItsCheckIsNeverFinalized) {
    struct Case {
        std::string_view name;
        std::function<void()> change;
        bool finalized;
    };
    // Only the bytes count: the last case swaps in a new inode with the same 2'000 bytes and is
    // still finalized.
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"bytes appended to the checked file", [&] { std::ofstream(part, std::ios::app) << "more"; }, false},
        {"another file of other bytes in its place",
         [&] {
             std::filesystem::remove(part);
             write_text(part, file_bytes(2'000, 'x'));
         },
         false},
        {"another file of the same bytes in its place",
         [&] {
             std::filesystem::remove(part);
             write_text(part, content);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        write_text(part, content);
        VerifiedFile verified;
        ASSERT_EQ(verify_downloaded_file(open_folder(), download_part_name(item.sha256), item, &verified),
                  DownloadedFileCheck::verified);
        // The change happens between the check and the finalize, which is the window this test
        // covers.
        c.change();
        const auto finalized = finalize_downloaded_file(open_folder(), item, std::move(verified));
        ASSERT_EQ(finalized.has_value(), c.finalized);
        if (c.finalized) {
            EXPECT_EQ(read_text(ready), content);
        } else {
            EXPECT_EQ(finalized.error().message, "Verified download could not be finalized.");
            // present() also catches a link left at ".ready", not only a file.
            EXPECT_FALSE(present(ready));
        }
    }
}

TEST_F(DownloadFilesTest, AReadyNameIsVerifiedOnlyWhenItIsTheWholeFile) {
    enum class AtReady { nothing, empty, shorter, otherBytes, danglingLink, linkToTheFile, folder, theFile };
    struct Case {
        std::string_view name;
        AtReady at_ready;
        DownloadedFileCheck found;
    };
    const Case cases[] = {
        {"no file under the name", AtReady::nothing, DownloadedFileCheck::absent},
        {"an empty marker without its bytes", AtReady::empty, DownloadedFileCheck::absent},
        {"a file cut short", AtReady::shorter, DownloadedFileCheck::absent},
        {"the right size with other bytes", AtReady::otherBytes, DownloadedFileCheck::differs},
        {"a link to nothing", AtReady::danglingLink, DownloadedFileCheck::absent},
        {"a link to the right bytes is not followed", AtReady::linkToTheFile, DownloadedFileCheck::absent},
        {"a folder", AtReady::folder, DownloadedFileCheck::absent},
        {"the file itself", AtReady::theFile, DownloadedFileCheck::verified},
    };
    // A file with the right bytes outside the folder: a link to it must still read as absent, and
    // the check at the end shows it was not altered.
    const auto elsewhere = temp / "elsewhere.bin";
    write_text(elsewhere, content);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        switch (c.at_ready) {
            case AtReady::nothing: break;
            case AtReady::empty: write_text(ready, ""); break;
            // One byte short of the item's 2'000 reads as absent. Only a file of the right size
            // with other bytes reads as differs.
            case AtReady::shorter: write_text(ready, content.substr(0, 1'999)); break;
            case AtReady::otherBytes: write_text(ready, file_bytes(2'000, 'x')); break;
            case AtReady::danglingLink: std::filesystem::create_symlink(temp / "missing", ready); break;
            case AtReady::linkToTheFile: std::filesystem::create_symlink(elsewhere, ready); break;
            case AtReady::folder: std::filesystem::create_directories(ready); break;
            case AtReady::theFile: write_text(ready, content); break;
        }
        // Unlike the calls above, no VerifiedFile is asked for here; the check is made only for
        // its result.
        const auto found = verify_downloaded_file(open_folder(), download_ready_name(item.sha256), item);
        // Each shape found under the name is a check result, not a failed call.
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.found);
    }
    EXPECT_EQ(read_text(elsewhere), content);
}

TEST_F(DownloadFilesTest, AResumeStartsAtTheEndOfAPartOfItsOwnAndNowhereElse) {
    enum class AtPart { nothing, shorter, whole, longer, hardLinked, link, folder };
    struct Case {
        std::string_view name;
        AtPart at_part;
        // nullopt means part_resume_offset returns an error, not an offset.
        std::optional<std::uint64_t> offset;  // nothing: refused
        bool part_stays;
    };
    const Case cases[] = {
        {"no part: from the beginning", AtPart::nothing, 0, false},
        {"a shorter part: from its end", AtPart::shorter, 700, true},
        {"a whole part: from its end, for the check", AtPart::whole, 2'000, true},
        {"a leftover part larger than the file: removed", AtPart::longer, 0, false},
        {"a part another name links to: removed", AtPart::hardLinked, 0, false},
        {"a link in the part's place: removed, not followed", AtPart::link, 0, false},
        {"a folder in the part's place cannot be reset", AtPart::folder, std::nullopt, true},
    };
    const auto outside = temp / "outside.bin";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // outside is written again for each case, and the last check shows no case changed it
        // through a hard link or a symlink.
        write_text(outside, content.substr(0, 700));
        switch (c.at_part) {
            case AtPart::nothing: break;
            case AtPart::shorter: write_text(part, content.substr(0, 700)); break;
            case AtPart::whole: write_text(part, content); break;
            case AtPart::longer: write_text(part, content + "extra"); break;
            // The part becomes a second name of outside's inode.
            case AtPart::hardLinked: std::filesystem::create_hard_link(outside, part); break;
            case AtPart::link: std::filesystem::create_symlink(outside, part); break;
            case AtPart::folder: std::filesystem::create_directories(part / "inside"); break;
        }
        const auto offset = part_resume_offset(open_folder(), item);
        // Only the folder case is refused, and its part stays because the folder cannot be
        // removed.
        if (!c.offset) {
            ASSERT_FALSE(offset);
            EXPECT_EQ(offset.error().message, "Invalid partial download could not be reset.");
        } else {
            ASSERT_TRUE(offset);
            EXPECT_EQ(*offset, *c.offset);
        }
        EXPECT_EQ(present(part), c.part_stays);
        EXPECT_EQ(read_text(outside), content.substr(0, 700));
    }
}

// Only a part whose inode has more than one name is discarded; outside, its other name, keeps its
// bytes.
TEST_F(DownloadFilesTest, OnlyAPartOtherNamesShareIsDiscardedBeforeItIsChecked) {
    write_text(temp / "outside.bin", content);
    std::filesystem::create_hard_link(temp / "outside.bin", part);
    discard_shared_part(open_folder(), item);
    EXPECT_FALSE(present(part));
    EXPECT_EQ(read_text(temp / "outside.bin"), content);

    // A part with a single name survives discard_shared_part. remove_part_file then removes it,
    // and a second call on the missing name is made as well.
    write_text(part, content);
    discard_shared_part(open_folder(), item);
    EXPECT_EQ(read_text(part), content);
    remove_part_file(open_folder(), item);
    EXPECT_FALSE(present(part));
    remove_part_file(open_folder(), item);  // nothing left to remove
}

TEST_F(DownloadFilesTest, TheResumeRecordIsWrittenWholeAndAnythingElseIsNoRecord) {
    const PartialMetadata validators{"\"e\"", "Wed, 21 Oct 2015 07:28:00 GMT"};
    ASSERT_TRUE(write_resume_record(open_folder(), item, validators));
    // The record is written compactly, etag first, and reads back as the same validators.
    EXPECT_EQ(read_text(record), R"({"etag":"\"e\"","lastModified":"Wed, 21 Oct 2015 07:28:00 GMT"})");
    EXPECT_EQ(read_resume_record(open_folder(), item), validators);
    // Written as every record of the launcher's own: its mode is 0600 and its draft is gone.
    EXPECT_EQ(status_of(record).mode, 0600u);
    EXPECT_FALSE(present(draft));

    struct Case {
        std::string_view name;
        std::string text;
    };
    // Every one of these texts reads as no record (nullopt), not as a partial one.
    const Case unreadable[] = {
        {"a record torn in the middle", R"({"etag":"\"e\"","lastMo)"},
        {"an empty record", ""},
        {"a key given twice", R"({"etag":"a","etag":"b"})"},
        {"a value of another type", R"({"etag":1,"lastModified":null})"},
        {"a record past 64 KiB", R"({"etag":")" + std::string(64 * 1024, 'e') + R"(","lastModified":null})"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.name);
        // Each text replaces the previous record under the same name.
        write_text(record, c.text);
        EXPECT_EQ(read_resume_record(open_folder(), item), std::nullopt);
    }
}

TEST_F(DownloadFilesTest, TheResumeRecordNeverWritesOrReadsThroughALink) {
    const auto outside = temp / "outside.json";
    write_text(outside, R"({"etag":"\"outside\"","lastModified":null})");
    // The record's name is a link to a valid record outside the folder, and reading it still gives
    // no record.
    std::filesystem::create_symlink(outside, record);
    EXPECT_EQ(read_resume_record(open_folder(), item), std::nullopt);

    // A link at the draft's name too: the writer makes a new file of its own there.
    const auto elsewhere = temp / "elsewhere.json";
    write_text(elsewhere, "kept");
    // A link at the draft's name: the record is still written, elsewhere keeps "kept", and no
    // draft is left.
    std::filesystem::create_symlink(elsewhere, draft);
    ASSERT_TRUE(write_resume_record(open_folder(), item, {"\"e\"", std::nullopt}));
    EXPECT_FALSE(std::filesystem::is_symlink(record));
    EXPECT_EQ(read_text(record), R"({"etag":"\"e\"","lastModified":null})");
    EXPECT_EQ(read_text(outside), R"({"etag":"\"outside\"","lastModified":null})");
    EXPECT_EQ(read_text(elsewhere), "kept");
    EXPECT_FALSE(present(draft));

    std::filesystem::remove(record);
    // A folder at the record's name makes the write fail, leave the folder as it was, and leave no
    // draft.
    std::filesystem::create_directories(record / "inside");
    const auto written = write_resume_record(open_folder(), item, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Resume metadata could not be written.");
    EXPECT_TRUE(std::filesystem::exists(record / "inside"));
    EXPECT_FALSE(present(draft));
}

TEST_F(DownloadFilesTest, APartFromByteZeroIsANewFileOfItsOwn) {
    const auto outside = temp / "outside.bin";
    write_text(outside, "outside");
    std::filesystem::create_hard_link(outside, part);
    // Offset 0 with a part hard-linked to outside: the open makes a new file, so the part ends
    // with one name and outside keeps its bytes.
    auto opened = PartFile::open(open_folder(), item, 0);
    ASSERT_TRUE(opened);
    // Two appends of 1'500 and 500 bytes give the item's 2'000.
    ASSERT_TRUE(opened->append(content.substr(0, 1'500)));
    ASSERT_TRUE(opened->append(content.substr(1'500)));
    EXPECT_EQ(opened->length(), content.size());
    ASSERT_TRUE(opened->flush());
    ASSERT_TRUE(opened->close());
    // The digest covers every byte written, across both appends.
    EXPECT_TRUE(opened->has_digest(item.sha256));
    EXPECT_EQ(read_text(part), content);
    EXPECT_EQ(status_of(part).links, 1u);
    EXPECT_EQ(read_text(outside), "outside");
}

TEST_F(DownloadFilesTest, AResumedPartHashesItsKeptBytesFirst) {
    write_text(part, content.substr(0, 700));
    // The offset matches the 700 bytes on disk, and length() counts those kept bytes before any
    // append.
    auto opened = PartFile::open(open_folder(), item, 700);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->length(), 700u);
    ASSERT_TRUE(opened->append(content.substr(700)));
    ASSERT_TRUE(opened->flush());
    ASSERT_TRUE(opened->close());
    EXPECT_TRUE(opened->has_digest(item.sha256));
    EXPECT_EQ(read_text(part), content);

    // Other kept bytes give another digest, though the new ones are right.
    write_text(part, file_bytes(700, 'x'));
    auto other = PartFile::open(open_folder(), item, 700);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->append(content.substr(700)));
    ASSERT_TRUE(other->close());
    EXPECT_FALSE(other->has_digest(item.sha256));
}

TEST_F(DownloadFilesTest, APartThatChangedSinceItWasMeasuredIsNotResumed) {
    const auto outside = temp / "outside.bin";
    struct Case {
        std::string_view name;
        std::function<void()> arrange;
    };
    // Each case leaves at the part's name something other than a 700-byte file of its own, so an
    // open at offset 700 is refused.
    const Case cases[] = {
        {"grown since", [&] { write_text(part, content.substr(0, 900)); }},
        {"cut since", [&] { write_text(part, content.substr(0, 500)); }},
        {"gone since", [] {}},
        {"now another name of an outside file",
         [&] {
             write_text(outside, content.substr(0, 700));
             std::filesystem::create_hard_link(outside, part);
         }},
        {"now a link", [&] {
             write_text(outside, content.substr(0, 700));
             std::filesystem::create_symlink(outside, part);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // outside is removed first, so the check after the open applies only to the cases that
        // made it.
        std::filesystem::remove(outside);
        c.arrange();
        const auto opened = PartFile::open(open_folder(), item, 700);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "Partial download could not be opened.");
        // The refused open must not have changed the outside file's bytes through the hard link or
        // the symlink.
        if (std::filesystem::exists(outside)) { EXPECT_EQ(read_text(outside), content.substr(0, 700)); }
    }
}

}  // namespace
}  // namespace torvane
