/*
 * Wraps Linux file system calls as functions that return std::error_code or IoResult, each error
 * taken from errno at the failing call. Reads go through open_regular_file, which checks the open
 * descriptor's own status, then through read_pieces or read_at_most. Writes go through
 * create_file_in and write_all; write_file_flushed adds fsync, and write_file_replacing adds a
 * rename over the target. Every stat result becomes a FileStatus in status_from. Flagged renames
 * probe renameat2 once per process and keep the answer in a function-local static.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/text.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::platform {

namespace {

// Must run right after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// The pieces a whole file is read in.
constexpr std::size_t kReadPieceBytes = 65'536;

// Maps only the file-type bits of st_mode; sockets, FIFOs and devices all become other.
FileKind kind_of(mode_t mode) noexcept {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::other;
}

// Nanoseconds since 1970, negative before it. Summed without sign, so a stamp past what the type
// holds wraps instead of overflowing.
std::int64_t nanoseconds(const timespec& stamp) noexcept {
    // For example, tv_sec 2 and tv_nsec 500 give 2'000'000'500. With tv_sec -1 the cast gives
    // 2^64-1, and the wrapped product becomes -1'000'000'000 plus tv_nsec once it is cast back to
    // signed.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(stamp.tv_sec) * 1'000'000'000 +
                                     static_cast<std::uint64_t>(stamp.tv_nsec));
}

// The one place the system's status of a file becomes the launcher's.
FileStatus status_from(const struct stat& info) noexcept {
    // Mode keeps the permission, set-id and sticky bits, since the type already went to kind; a
    // negative st_size is clamped to 0.
    return FileStatus{.kind = kind_of(info.st_mode),
                      .mode = static_cast<std::uint32_t>(info.st_mode & 07777),
                      .owner = static_cast<std::uint32_t>(info.st_uid),
                      .links = static_cast<std::uint64_t>(info.st_nlink),
                      .size = info.st_size < 0 ? 0 : static_cast<std::uint64_t>(info.st_size),
                      .device = static_cast<std::uint64_t>(info.st_dev),
                      .inode = static_cast<std::uint64_t>(info.st_ino),
                      .modified_ns = nanoseconds(info.st_mtim),
                      .changed_ns = nanoseconds(info.st_ctim)};
}

// Follows every link, the last one included, unlike entry_status.
IoResult<FileStatus> file_status_following(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
    return status_from(info);
}

// Null, relative or invalid UTF-8 text yields nothing rather than a path.
std::optional<fs::path> absolute_utf8_path(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    if (!text.starts_with('/') || !is_valid_utf8(text)) return std::nullopt;
    return fs::path(text);
}

}  // namespace

// Doubles the buffer until it holds limit + 1 bytes, then stops without reading on; a read of 0
// ends it earlier. For example, with limit 10000 and expected size 0 the buffer grows to 4096,
// then 8192, then 10001, where it is capped. Once 10001 bytes are in, the loop breaks and the
// caller sees a file over the limit.
IoResult<std::string> read_at_most(int fd, std::size_t limit, std::size_t expected_size) {
    std::string bytes;
    const std::size_t most = limit + 1;
    // The first buffer holds the expected size and one byte more, so a file of that size is read
    // into one allocation and its end found without growing it.
    std::size_t room = std::max<std::size_t>(expected_size + 1, 4096);
    std::size_t filled = 0;
    for (;;) {
        // Grows only while the buffer is below most, so the string never passes limit + 1 bytes.
        if (filled == bytes.size()) {
            if (bytes.size() >= most) break;
            bytes.resize(std::min(most, room));
            room = bytes.size() * 2;
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        // An interrupted read is retried at the same position in the buffer.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(last_error());
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Drops the unfilled tail left by the last growth.
    bytes.resize(filled);
    return bytes;
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        // A write that takes nothing of a non-empty piece would be asked again for ever.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code read_pieces(int fd, std::size_t piece_bytes, const std::function<bool(std::string_view)>& take) {
    // Never filled before a read writes it: a pass over many small files would otherwise clear a
    // whole piece for each file.
    const auto buffer = std::make_unique_for_overwrite<char[]>(piece_bytes);
    // Each piece is handed to take before the next read overwrites the buffer, so take must not
    // keep the view past its call.
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), piece_bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return last_error();
        if (got == 0) return {};
        if (!take(std::string_view(buffer.get(), static_cast<std::size_t>(got))))
            return std::make_error_code(std::errc::operation_canceled);
    }
}

IoResult<UniqueFd> open_regular_file(const fs::path& path, bool follow_last_link) {
    const int nofollow = follow_last_link ? 0 : O_NOFOLLOW;
    // The file type is checked on this descriptor, not on the path, so the file that is read is
    // the one that was checked.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | nofollow));
    if (!fd) return std::unexpected(last_error());
    auto info = file_status(fd.get());
    if (!info) return std::unexpected(info.error());
    if (!info->is_regular()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return fd;
}

IoResult<std::string> read_regular_file(const fs::path& path, bool follow_last_link) {
    auto fd = open_regular_file(path, follow_last_link);
    if (!fd) return std::unexpected(fd.error());
    std::string content;
    // Appends every piece, so the whole file is held in memory with no cap;
    // read_regular_file_at_most is the bounded form.
    const std::error_code error = read_pieces(fd->get(), kReadPieceBytes, [&](std::string_view piece) {
        content.append(piece);
        return true;
    });
    if (error) return std::unexpected(error);
    return content;
}

IoResult<std::string> read_regular_file_at_most(const fs::path& path, std::size_t limit, bool follow_last_link) {
    auto fd = open_regular_file(path, follow_last_link);
    if (!fd) return std::unexpected(fd.error());
    // expected_size stays 0 here, so the first buffer is the smaller of 4096 and limit + 1.
    return read_at_most(fd->get(), limit);
}

IoResult<UniqueFd> create_file_in(int folder, std::string_view name, mode_t mode, NewFile existing, NewMode rule) {
    // Copied because a string_view need not end in a NUL.
    const std::string own(name);
    // A name already gone (ENOENT) is not an error; the exclusive open that follows makes the new
    // file.
    if (existing == NewFile::replaceEntry && ::unlinkat(folder, own.c_str(), 0) != 0 && errno != ENOENT)
        return std::unexpected(last_error());
    // Only replaceContent truncates. Exclusive and replaceEntry both use O_EXCL, so a file that
    // appears between the unlink and the open gives EEXIST.
    const int how = existing == NewFile::replaceContent ? O_TRUNC : O_EXCL;
    UniqueFd fd(::openat(folder, own.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | how, mode));
    if (!fd) return std::unexpected(last_error());
    // openat narrows mode by the umask: 0666 under umask 022 gives 0644, and fchmod puts 0666
    // back. It also sets the mode of an existing file kept by replaceContent, which the open
    // leaves unchanged.
    if (rule == NewMode::exact && ::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
    return fd;
}

IoResult<UniqueFd> create_file(const fs::path& path, mode_t mode, NewFile existing, NewMode rule) {
    // AT_FDCWD resolves a relative path against the working directory.
    return create_file_in(AT_FDCWD, path.native(), mode, existing, rule);
}

std::error_code write_file_flushed(const fs::path& path, std::string_view bytes) {
    // A new file gets 0644 narrowed by the umask; an existing file keeps its own mode.
    auto fd = create_file(path, 0644, NewFile::replaceContent, NewMode::lessUmask);
    if (!fd) return fd.error();
    if (auto error = write_all(fd->get(), bytes)) return error;
    // The flush and the close are both checked, so a write error reported late still comes back to
    // the caller.
    if (auto error = flush_file(fd->get())) return error;
    if (!fd->close()) return last_error();
    return {};
}

std::error_code write_file_replacing(const fs::path& target, const fs::path& temporary, std::string_view bytes) {
    // Each step runs only after the one before it succeeded. Any error removes the temporary file,
    // and a failure to remove it is ignored.
    std::error_code error = write_file_flushed(temporary, bytes);
    if (!error) error = replace_file(temporary, target);
    if (error) static_cast<void>(remove_file_if_present(temporary));
    return error;
}

std::error_code append_to_file(const fs::path& path, std::string_view bytes) {
    // O_APPEND puts each write at the current end of the file. Unlike create_file, this open has
    // no O_NOFOLLOW, so a link at the path is followed.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) return last_error();
    if (auto error = write_all(fd.get(), bytes)) return error;
    if (!fd.close()) return last_error();
    return {};
}

IoResult<FileStatus> file_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
    return status_from(info);
}

bool is_users_own(const FileStatus& status) noexcept {
    // For example, mode 0644 passes, while 0664 fails on the group write bit.
    return status.is_regular() && status.owner == user_id() && (status.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// One link means no other name reaches the same inode.
bool is_own_file(const FileStatus& status) noexcept { return is_users_own(status) && status.links == 1; }

IoResult<FileStatus> entry_status(int folder, std::string_view name) {
    const std::string own(name);
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW reports a link itself rather than its target.
    if (::fstatat(folder, own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    return status_from(info);
}

IoResult<FileStatus> path_status(const fs::path& path, bool follow_last_link) {
    return follow_last_link ? file_status_following(path) : entry_status(AT_FDCWD, path.native());
}

IoResult<UniqueFd> duplicate(int fd) {
    // F_DUPFD_CLOEXEC sets close-on-exec as part of the duplication; 0 is the lowest descriptor
    // number it may pick.
    UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own) return std::unexpected(last_error());
    return own;
}

std::error_code rewind_file(int fd) {
    // On success lseek returns the new offset, which is 0 here; anything else is a failure.
    if (::lseek(fd, 0, SEEK_SET) != 0) return last_error();
    return {};
}

std::error_code set_mode(int fd, mode_t mode) {
    if (::fchmod(fd, mode) != 0) return last_error();
    return {};
}

std::error_code flush_file(int fd) {
    if (::fsync(fd) != 0) return last_error();
    return {};
}

std::error_code flush_file_system(int fd) {
    if (::syncfs(fd) != 0) return last_error();
    return {};
}

// Errors are dropped, since nothing waits on this call.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept {
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

std::error_code link_file(int folder, std::string_view name, const fs::path& to) {
    const std::string own(name);
    // Flags 0 make linkat link a symbolic link at name itself; to resolves against the working
    // directory.
    if (::linkat(folder, own.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return last_error();
    return {};
}

std::error_code clone_file(int from, int to) {
    // FICLONE is issued on the destination, with the source descriptor as its argument.
    if (::ioctl(to, FICLONE, from) != 0) return last_error();
    return {};
}

// Null offsets make copy_file_range use and advance each descriptor's own position. That is why an
// error after some bytes have moved cannot be retried another way.
std::error_code kernel_copy(int from, int to) {
    bool moved_any = false;
    for (;;) {
        // The most one call moves; the kernel may move less and is asked again.
        const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (moved < 0 && errno == EINTR) continue;
        if (moved < 0) {
            const std::error_code error = last_error();
            // Past the first byte no other way may start over from the positions: a plain failure.
            if (moved_any && copy_way_unsupported(error)) return std::make_error_code(std::errc::io_error);
            return error;
        }
        // 0 means the source is at its end.
        if (moved == 0) return {};
        moved_any = true;
    }
}

bool copy_way_unsupported(const std::error_code& error) {
    // Any of these eight codes means another way of copying may still work; any other error is a
    // real failure.
    return error == std::errc::operation_not_supported || error == std::errc::cross_device_link ||
           error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
           error == std::errc::operation_not_permitted || error == std::errc::inappropriate_io_control_operation ||
           error == std::errc::bad_file_descriptor || error == std::errc::text_file_busy;
}

// The effective id, not the real one, matches the owner of the files the process creates.
uid_t user_id() noexcept { return ::geteuid(); }

namespace {

// renameat2 itself, not the C library's wrapper, which gives EINVAL for ENOSYS.
long renameat2_call(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    // Called through syscall, so errno holds the kernel's own answer.
    return ::syscall(SYS_renameat2, from_folder, from, to_folder, to, flags);
}

// Whether renameat2 can be used in this process; decided once, by a call that names nothing: a
// kernel that has it answers ENOENT, a kernel before it ENOSYS, a sandbox that does not know it EPERM.
bool renameat2_available() {
    // A function-local static is initialised once, even across threads, so the probe and its
    // message happen once per process.
    static const bool available = [] {
        const long answer = renameat2_call(AT_FDCWD, "", AT_FDCWD, "", RENAME_NOREPLACE);
        // Saved before strerror or fprintf can change errno.
        const int error = errno;
        // Any other answer, ENOENT included, counts as available.
        if (answer != 0 && (error == ENOSYS || error == EPERM)) {
            std::fprintf(stderr, "renameat2 is refused (%s): moves that must not replace or must exchange take the plain order\n",
                         std::strerror(error));
            return false;
        }
        return true;
    }();
    return available;
}

}  // namespace

std::error_code rename_at(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    // Unflagged moves use plain renameat and never need the probe.
    if (flags == 0) {
        if (::renameat(from_folder, from, to_folder, to) != 0) return last_error();
        return {};
    }
    // A refused renameat2 gives the same EINVAL as a file system without the flag, so callers
    // handle both in one branch.
    if (!renameat2_available()) return std::make_error_code(std::errc::invalid_argument);
    if (renameat2_call(from_folder, from, to_folder, to, flags) != 0) return last_error();
    return {};
}

std::error_code rename_path(const fs::path& from, const fs::path& to, unsigned int flags) {
    return rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool entry_present_in(int folder, std::string_view name) {
    auto info = entry_status(folder, name);
    // Any error but ENOENT counts as present, for example EACCES on a folder in the path.
    return info || info.error() != std::errc::no_such_file_or_directory;
}

bool entry_present(const fs::path& path) { return entry_present_in(AT_FDCWD, path.native()); }

std::error_code replace_file(const fs::path& from, const fs::path& to) {
    // Fails with EXDEV when the two paths are on different file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code remove_file_in(int folder, std::string_view name) {
    const std::string own(name);
    if (::unlinkat(folder, own.c_str(), 0) != 0) return last_error();
    return {};
}

std::error_code remove_file(const fs::path& path) { return remove_file_in(AT_FDCWD, path.native()); }

std::error_code remove_file_if_present(const fs::path& path) {
    const std::error_code error = remove_file(path);
    if (error == std::errc::no_such_file_or_directory) return {};
    return error;
}

std::error_code create_directories(const fs::path& path) {
    std::error_code error;
    // The non-throwing overload, so failures come back in error instead of as a filesystem_error.
    fs::create_directories(path, error);
    return error;
}

IoResult<std::uint64_t> available_bytes(const fs::path& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::unexpected(last_error());
    std::uint64_t free = 0;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize. For example,
    // 1000 blocks of 4096 bytes give 4'096'000 bytes.
    if (__builtin_mul_overflow(std::uint64_t{volume.f_bavail}, std::uint64_t{volume.f_frsize}, &free)) return UINT64_MAX;
    return free;
}

std::optional<fs::path> user_data_home() {
    // A relative or non-UTF-8 XDG_DATA_HOME falls through to HOME.
    if (auto xdg = absolute_utf8_path(std::getenv("XDG_DATA_HOME"))) return xdg;
    if (auto home = absolute_utf8_path(std::getenv("HOME"))) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace torvane::platform
