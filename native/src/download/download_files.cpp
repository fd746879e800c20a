/*
 * Manages one download item's files in a folder given as a descriptor: a ".part" being written, a
 * ".ready" holding verified bytes, and a resume record, all named from the item's sha256. A
 * transfer asks part_resume_offset where to continue. It then opens a PartFile, which hashes the
 * kept bytes again and hashes each new piece as it appends it. Once the digest matches,
 * finalize_downloaded_file moves ".part" to ".ready" and drops the record. verify_downloaded_file
 * checks a file by type, size and hash, and can hand back an open descriptor so that later checks
 * can confirm the very same file is still in place.
 */
#include "download/download_files.hpp"

#include <fcntl.h>

#include <system_error>

#include "core/text.hpp"
#include "download/download_folder.hpp"
#include "patch/file_hash.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"
#include "platform/record_files.hpp"

namespace torvane {

namespace {

constexpr std::string_view kMetadataUnreadable = "Downloaded file metadata could not be read.";
constexpr std::string_view kCannotVerify = "Downloaded file could not be verified.";
constexpr std::string_view kResetFailed = "Invalid partial download could not be reset.";
constexpr std::string_view kMetadataNotWritten = "Resume metadata could not be written.";
constexpr std::string_view kPartNotOpened = "Partial download could not be opened.";
constexpr std::string_view kPartNotWritten = "Partial download could not be written.";
constexpr std::string_view kPartNotFlushed = "Partial download could not be flushed.";
constexpr std::string_view kNotFinalized = "Verified download could not be finalized.";

constexpr std::size_t kMaxMetadataBytes = 64 * 1024;
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;
constexpr mode_t kFileMode = 0644;

std::string part_name(const DownloadItem& item) { return download_part_name(item.sha256); }
std::string ready_name(const DownloadItem& item) { return download_ready_name(item.sha256); }
std::string record_name(const DownloadItem& item) { return download_record_name(item.sha256); }


bool is_missing(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// Removes `name` so that a new file can take it; nothing there is as good.
bool cleared(int folder, const std::string& name) {
    // A file that is already missing counts as cleared; any other removal error means the name may
    // still be taken.
    const std::error_code removed = platform::remove_file_in(folder, name);
    return !removed || is_missing(removed);
}

void remove_quietly(int folder, const std::string& name) { (void)platform::remove_file_in(folder, name); }

// The duplicate keeps the verified file identifiable by its inode. If duplicating fails, the
// result holds an empty descriptor, and later checks hash the file again instead.
VerifiedFile held_open(int fd) {
    auto copy = platform::duplicate(fd);
    return VerifiedFile{copy ? std::move(*copy) : platform::UniqueFd()};
}

// Whether the ".ready" under its final name holds exactly the verified bytes: it is the file they
// were verified in, still of the item's size and under no other name, or (another file) it
// verifies when read now.
bool holds_verified_bytes(int folder, const std::string& ready, const DownloadItem& item, const VerifiedFile& verified) {
    // An entry that is not a regular file is never accepted as the ready file.
    const auto facts = platform::entry_status(folder, ready);
    if (!facts || !facts->is_regular()) return false;
    if (verified.fd) {
        const auto checked = platform::file_status(verified.fd.get());
        // The same inode, a single link and the item's size mean these are the bytes that were
        // already hashed, so no second read is needed.
        if (checked && facts->same_file(*checked) && facts->links == 1 &&
            facts->size == item.size)
            return true;
    }
    // Otherwise the entry is read and hashed from scratch.
    const auto check = verify_downloaded_file(folder, ready, item);
    return check && *check == DownloadedFileCheck::verified;
}

}  // namespace

Result<DownloadedFileCheck> verify_downloaded_file(int folder, const std::string& name, const DownloadItem& item,
                                                   VerifiedFile* checked) {
    // A missing entry is absent; any other status failure is an error.
    const auto facts = platform::entry_status(folder, name);
    if (!facts) {
        if (is_missing(facts.error())) return DownloadedFileCheck::absent;
        return fail(ErrorKind::installation, kMetadataUnreadable);
    }
    // A wrong type or size counts as absent rather than differs, so no hashing is done.
    if (!facts->is_regular() || facts->size != item.size) return DownloadedFileCheck::absent;
    const auto opened = platform::open_regular_beneath(folder, name);
    if (!opened) return fail(ErrorKind::installation, kCannotVerify);
    // The size is checked again on the open descriptor, because the entry can change between the
    // status call and the open.
    if (opened->status.size != item.size) return DownloadedFileCheck::absent;
    // The descriptor is handed back before hashing, so the caller holds it whatever the digest
    // turns out to be.
    if (checked != nullptr) *checked = held_open(opened->fd.get());
    const auto digest = hash_open_file(opened->fd.get());
    if (!digest) return fail(ErrorKind::installation, kCannotVerify);
    // The comparison ignores case, so an upper-case hex digest in the item still matches.
    return equals_ignoring_ascii_case(*digest, item.sha256) ? DownloadedFileCheck::verified : DownloadedFileCheck::differs;
}

Result<void> finalize_downloaded_file(int folder, const DownloadItem& item, VerifiedFile verified) {
    const std::string part = part_name(item);
    const std::string ready = ready_name(item);
    // The result chooses the path. Success moves the file, file_exists means a ".ready" is already
    // there, invalid_argument means the no-replace rename is unsupported, and any other error
    // fails.
    const std::error_code moved = platform::rename_no_replace(folder, part, ready);
    // Without the no-replace rename (some file systems lack it), or over a ".ready" that is not the
    // file, the verified ".part" replaces the name in one step: what it replaces is never a good copy.
    bool replace = moved == std::errc::invalid_argument;
    if (moved == std::errc::file_exists) {
        VerifiedFile kept_file;
        auto kept = verify_downloaded_file(folder, ready, item, &kept_file);
        if (!kept) return fail(ErrorKind::installation, kNotFinalized);
        // A ".ready" that already verifies wins: the ".part" is dropped, and the kept file's
        // descriptor becomes the one checked at the end.
        if (*kept == DownloadedFileCheck::verified) {
            remove_quietly(folder, part);  // a second copy of it
            verified = std::move(kept_file);
        }
        // A ".ready" that is absent or differs is overwritten by the ".part".
        replace = *kept != DownloadedFileCheck::verified;
    } else if (moved && !replace) {
        return fail(ErrorKind::installation, kNotFinalized);
    }
    if (replace && platform::rename_at(folder, part.c_str(), folder, ready.c_str(), 0))
        return fail(ErrorKind::installation, kNotFinalized);
    // The record goes once ".ready" holds the bytes, so a later run does not resume into a
    // finished download. An error in removing it is ignored.
    remove_quietly(folder, record_name(item));
    // A final check that the ".ready" still holds the verified bytes. If it does not, the ".ready"
    // is removed so no unverified file stays under that name.
    if (!holds_verified_bytes(folder, ready, item, verified)) {
        remove_quietly(folder, ready);
        return fail(ErrorKind::installation, kNotFinalized);
    }
    return {};
}

std::optional<PartialMetadata> read_resume_record(int folder, const DownloadItem& item) {
    // Any failure to open, read (at most 64 KiB) or parse the record gives nothing, the same as
    // having no record.
    const auto fd = platform::open_regular_beneath(folder, record_name(item));
    if (!fd) return std::nullopt;
    const auto text = platform::read_own_record(fd->fd.get(), kMaxMetadataBytes);
    if (!text) return std::nullopt;
    return parse_partial_metadata(*text);
}

Result<void> write_resume_record(int folder, const DownloadItem& item, const PartialMetadata& metadata) {
    // Its ".part" is flushed only once complete, so a flushed record would outlast nothing it describes.
    if (platform::replace_own_record(folder, record_name(item), download_record_draft_name(item.sha256),
                                     serialize_partial_metadata(metadata), platform::RecordFlush::none))
        return fail(ErrorKind::installation, kMetadataNotWritten);
    return {};
}

// Resumes only from a regular, singly linked ".part" no longer than the item: 300 bytes kept of
// 1000 gives offset 300. A failed status starts at 0, and any other entry is removed first.
Result<std::uint64_t> part_resume_offset(int folder, const DownloadItem& item) {
    const auto facts = platform::entry_status(folder, part_name(item));
    if (!facts) return 0;
    if (facts->is_regular() && facts->links == 1 && facts->size <= item.size) return facts->size;
    if (!cleared(folder, part_name(item))) return fail(ErrorKind::installation, kResetFailed);
    return 0;
}

void discard_shared_part(int folder, const DownloadItem& item) {
    const auto facts = platform::entry_status(folder, part_name(item));
    // Only a ".part" that also has another hard link is removed; a singly linked one is kept for
    // resuming.
    if (facts && facts->is_regular() && facts->links > 1) remove_quietly(folder, part_name(item));
}

void remove_part_file(int folder, const DownloadItem& item) { remove_quietly(folder, part_name(item)); }

// written_back_ starts at the kept length, so writeback is started only for bytes this object
// appends.
PartFile::PartFile(platform::UniqueFd fd, std::uint64_t length)
    : fd_(std::move(fd)), hasher_(std::make_unique<Sha256Hasher>()), length_(length), written_back_(length) {}

VerifiedFile PartFile::file() const { return held_open(fd_.get()); }

Result<PartFile> PartFile::open(int folder, const DownloadItem& item, std::uint64_t offset) {
    const std::string name = part_name(item);
    if (offset == 0) {
        // At offset 0, whatever entry holds the name is replaced by a new, empty file.
        auto created = platform::create_file_in(folder, name, kFileMode, platform::NewFile::replaceEntry, platform::NewMode::lessUmask);
        if (!created) return fail(ErrorKind::installation, kPartNotOpened);
        return PartFile(std::move(*created), 0);
    }
    // O_APPEND makes every write land at the end, after the kept bytes, whatever the file
    // position.
    auto opened = platform::open_beneath(folder, name, O_RDWR | O_APPEND | O_NOCTTY);
    if (!opened) return fail(ErrorKind::installation, kPartNotOpened);
    PartFile part(std::move(*opened), offset);
    // The kept bytes are hashed before anything is appended, so the final digest covers the whole
    // file.
    if (!part.hash_kept_bytes()) return fail(ErrorKind::installation, kPartNotOpened);
    return part;
}

// The kept bytes must still be this download's own regular file, exactly as long as when the
// transfer chose its offset.
bool PartFile::hash_kept_bytes() {
    const auto facts = platform::file_status(fd_.get());
    if (!facts || !facts->is_regular() || facts->links != 1 || facts->size != length_) return false;
    // The one read-and-hash loop, from the start the file was opened at; a file longer or shorter
    // than the kept length is not this transfer's part.
    std::uint64_t hashed = 0;
    // The callback answers false once more than length_ bytes have been seen, and the total must
    // equal length_ exactly.
    const bool read = hash_rest_of_file(fd_.get(), *hasher_, kHashReadBytes, [&](std::string_view piece) {
        hashed += piece.size();
        return hashed <= length_;
    });
    return read && hashed == length_;
}

Result<void> PartFile::append(std::string_view piece) {
    // The hasher and the length advance only after the write reports success.
    if (platform::write_all(fd_.get(), piece)) return fail(ErrorKind::installation, kPartNotWritten);
    hasher_->update(piece);
    length_ += piece.size();
    // Once at least 8 MiB have had no writeback started, it is started for that whole span. With
    // written_back_ at 0 and length_ reaching 9 MiB, bytes 0 to 9 MiB are covered and the mark
    // moves to 9 MiB.
    if (length_ - written_back_ >= kWritebackBytes) {
        platform::start_writeback(fd_.get(), written_back_, length_ - written_back_);
        written_back_ = length_;
    }
    return {};
}

Result<void> PartFile::flush() {
    if (platform::flush_file(fd_.get())) return fail(ErrorKind::installation, kPartNotFlushed);
    return {};
}

Result<void> PartFile::close() {
    // A failure to close is reported with the not-flushed message.
    if (!fd_.close()) return fail(ErrorKind::installation, kPartNotFlushed);
    return {};
}

// Compared ignoring case, as in verify_downloaded_file.
bool PartFile::has_digest(std::string_view sha256) { return equals_ignoring_ascii_case(hasher_->finish_hex(), sha256); }

}  // namespace torvane
