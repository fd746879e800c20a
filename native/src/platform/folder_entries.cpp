/*
 * Small wrappers over fstatat, fstat, unlinkat, openat, pread, fsync and sync_file_range, each
 * turning the failing call's errno into a std::error_code. Entries are named within an open folder
 * descriptor. The stat and create calls never follow a link at the last name.
 */
#include "platform/folder_entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

EntryFacts facts_of(const struct stat& info) {
    // Keeps only whether the entry is a regular file, its size and its link count, in the order of
    // EntryFacts' fields.
    return {S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size), static_cast<std::uint64_t>(info.st_nlink)};
}

}  // namespace

std::expected<EntryFacts, std::error_code> entry_facts_at(int folder, std::string_view name) {
    const std::string own(name);
    struct stat info {};
    if (::fstatat(folder, own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return facts_of(info);
}

std::expected<EntryFacts, std::error_code> file_facts(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
    return facts_of(info);
}

std::error_code remove_entry_at(int folder, std::string_view name) {
    const std::string own(name);
    if (::unlinkat(folder, own.c_str(), 0) != 0) return last_error();
    return {};
}

std::expected<UniqueFd, std::error_code> create_new_file_at(int folder, std::string_view name, mode_t mode) {
    const std::string own(name);
    // O_EXCL with O_NOFOLLOW makes the open fail on anything already at the name, a link included.
    UniqueFd fd(::openat(folder, own.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

std::expected<std::size_t, std::error_code> read_at(int fd, std::span<char> buffer, std::uint64_t offset) {
    for (;;) {
        // pread leaves the descriptor's position unchanged. A short count, or 0 at end of file, is
        // returned as it is; only EINTR is retried.
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::error_code flush_file(int fd) {
    if (::fsync(fd) != 0) return last_error();
    return {};
}

// Errors are dropped, since nothing waits on this call.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

}  // namespace torvane::platform
