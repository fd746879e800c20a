#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// Files taken by their name in an open folder (its descriptor the base), the name never followed:
// what a folder held under a lock, or reached without links, is worked on through these.

// What one name of a folder, or one open file, is.
struct EntryFacts {
    bool regular = false;       // a regular file (not a link, a folder or a special file)
    std::uint64_t size = 0;     // in bytes
    std::uint64_t links = 0;    // the names the file has
};

// What `name` in the open `folder` is, a link taken as itself (fstatat with AT_SYMLINK_NOFOLLOW).
[[nodiscard]] std::expected<EntryFacts, std::error_code> entry_facts_at(int folder, std::string_view name);

// What the open file is (fstat).
[[nodiscard]] std::expected<EntryFacts, std::error_code> file_facts(int fd);

// Removes the file `name` from the open `folder` (unlinkat); a link is removed itself. The error
// is the system's own, "not there" included, so a caller can tell a removal from nothing to remove.
[[nodiscard]] std::error_code remove_entry_at(int folder, std::string_view name);

// Creates the file `name` in the open `folder` for writing, only when nothing has the name yet
// (EEXIST otherwise, a link included, which is never followed). `mode` is narrowed by the umask.
[[nodiscard]] std::expected<UniqueFd, std::error_code> create_new_file_at(int folder, std::string_view name, mode_t mode);

// Reads up to `buffer.size()` bytes at `offset` of the open file without moving its position,
// asking again after an interruption; zero at the end of the file.
[[nodiscard]] std::expected<std::size_t, std::error_code> read_at(int fd, std::span<char> buffer, std::uint64_t offset);

// Flushes the file's written bytes to the disk (fsync) before the caller goes on.
[[nodiscard]] std::error_code flush_file(int fd);

// Hands the `length` bytes of the open file from `offset` to the disk without waiting for them
// (sync_file_range with SYNC_FILE_RANGE_WRITE): a later flush finds little left. Only a hint.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept;

}  // namespace torvane::platform
