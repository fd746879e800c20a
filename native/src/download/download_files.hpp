#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "download/partial_metadata.hpp"
#include "patch/download_item.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

// The files of one item in its version's download folder, each reached by its name in the open
// (locked) folder and never through a link: the ".part" a transfer writes, the ".ready" a verified
// ".part" becomes, and the resume record of the ".part" with its draft (download_folder.hpp names
// them).

// What a check of one of a file's names in the download folder found. `absent` covers a missing
// name, anything but a regular file (a link is never followed) and a file of another size;
// `differs` is a file of the declared size whose SHA-256 is not the item's.
enum class DownloadedFileCheck : std::uint8_t { absent, differs, verified };

// The file whose bytes were verified, kept open so that its inode can name no other file while the
// file is put in place.
struct VerifiedFile {
    platform::UniqueFd fd;
};

// Checks the file `name` in the open download folder against the item's size and SHA-256, reading
// 64 KiB at a time, and says in `checked` which file it read. Fails only when the file cannot be
// inspected, opened or read.
Result<DownloadedFileCheck> verify_downloaded_file(int folder, const std::string& name, const DownloadItem& item,
                                                   VerifiedFile* checked = nullptr);

// Makes the verified ".part" of the item its ".ready" and drops its resume record. A ".ready"
// already there is never removed unread: one that verifies is kept (the ".part", a second copy,
// goes), anything else under the name is replaced by the verified file in one step. The ".ready"
// then counts only when it is the `verified` file, of the item's size and under no other name, or
// when it verifies when read again: anything else there (a file another writer put in its place,
// or grew) is removed and the file is not finalized. Kind "installation" when the file cannot be
// put in place.
Result<void> finalize_downloaded_file(int folder, const DownloadItem& item, VerifiedFile verified);

// The item's resume record; anything unreadable under its name (not a regular file, over 64 KiB,
// not the record's form) or not this user's own (`platform::is_own_file`) is no record.
std::optional<PartialMetadata> read_resume_record(int folder, const DownloadItem& item);

// Replaces the item's resume record whole through the one writer of the launcher's records
// (`platform::replace_own_record`): its draft (`download_record_draft_name`) is written and renamed
// over the record, unflushed like the ".part" it describes, so a link in its place is replaced, not
// written through, and a stop leaves the old record or the new one whole. Kind "installation" when
// it cannot be written.
Result<void> write_resume_record(int folder, const DownloadItem& item, const PartialMetadata& metadata);

// Where a transfer of the item starts: the size of a ".part" of its own that is no longer than the
// file. A longer one, one that another name links to, or anything but a regular file under that
// name, is removed and the file starts again (kind "installation" when it cannot be removed).
Result<std::uint64_t> part_resume_offset(int folder, const DownloadItem& item);

// Removes the item's ".part" when another name also links to it: writing or renaming it would
// change that other file too.
void discard_shared_part(int folder, const DownloadItem& item);

// Removes the item's ".part", if any; one that cannot be removed is found again by the next attempt.
void remove_part_file(int folder, const DownloadItem& item);

// The item's ".part" as one transfer writes it. The SHA-256 of the file is taken as its bytes are
// written (after the kept part of a resumed file), so a file is never read back once it has arrived.
class PartFile {
public:
    // Opens the ".part" without following a link in its place. A transfer from byte 0 writes a new
    // file of its own, made after whatever had the name is gone, so no byte can land in a file that
    // another name also links to. A resumed one appends to the file it measured, which must still be
    // the item's own regular file exactly `offset` bytes long; its kept bytes go into the digest
    // before the first new one. Kind "installation" when it cannot be opened or read.
    [[nodiscard]] static Result<PartFile> open(int folder, const DownloadItem& item, std::uint64_t offset);

    // The bytes the file holds: the kept ones and those appended since.
    std::uint64_t length() const noexcept { return length_; }

    // The file these bytes went into (empty when it cannot be held open once more).
    VerifiedFile file() const;

    // Appends one piece of the body. Every few MiB, what is written is handed to the disk without
    // waiting, so that the flush at the end finds little left to write and the transfer does not
    // stand idle behind it.
    [[nodiscard]] Result<void> append(std::string_view piece);

    // Flushes the file to the disk, then (`close`) closes it; kind "installation" when either fails.
    [[nodiscard]] Result<void> flush();
    [[nodiscard]] Result<void> close();

    // Whether the bytes written have the item's SHA-256; once, after the last piece.
    bool has_digest(std::string_view sha256);

private:
    PartFile(platform::UniqueFd fd, std::uint64_t length);
    bool hash_kept_bytes();

    platform::UniqueFd fd_;
    std::unique_ptr<Sha256Hasher> hasher_;
    std::uint64_t length_ = 0;
    std::uint64_t written_back_ = 0;  // the bytes already handed to the disk
};

}  // namespace torvane
