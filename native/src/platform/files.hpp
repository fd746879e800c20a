#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

namespace fs = std::filesystem;

template <class T>
using IoResult = std::expected<T, std::error_code>;

// What a file is: the kinds of file the launcher tells apart.
enum class FileKind : unsigned char { regular, folder, link, other };

// What the system tells of a file, as much of it as the launcher reads.
struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint32_t mode = 0;          // permission bits, set-id and sticky bits (07777)
    std::uint32_t owner = 0;         // user id
    std::uint64_t links = 0;         // names the file has
    std::uint64_t size = 0;          // bytes
    std::uint64_t device = 0;        // file system
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;    // modification time, nanoseconds since 1970
    std::int64_t changed_ns = 0;     // status change time, nanoseconds since 1970

    [[nodiscard]] bool is_regular() const noexcept { return kind == FileKind::regular; }
    [[nodiscard]] bool is_folder() const noexcept { return kind == FileKind::folder; }
    [[nodiscard]] bool is_link() const noexcept { return kind == FileKind::link; }
    // Whether both tell of one file: the same inode of the same file system.
    [[nodiscard]] bool same_file(const FileStatus& other) const noexcept {
        return device == other.device && inode == other.inode;
    }
};

// Opens a regular file for reading without blocking, so a FIFO or a device in its place is refused
// (EINVAL, as anything but a regular file is) instead of stalling the caller. With
// `follow_last_link` false, a link in the file's place is refused (ELOOP) instead of followed.
[[nodiscard]] IoResult<UniqueFd> open_regular_file(const fs::path& path, bool follow_last_link);

// Reads a whole regular file opened as `open_regular_file` opens it.
[[nodiscard]] IoResult<std::string> read_regular_file(const fs::path& path, bool follow_last_link = true);

// Reads a regular file as `read_regular_file` does, but never more than `limit` + 1 bytes: a result
// longer than `limit` says the file is over it, without reading the rest.
[[nodiscard]] IoResult<std::string> read_regular_file_at_most(const fs::path& path, std::size_t limit,
                                                              bool follow_last_link = true);

// Reads the open descriptor to its end, but never more than `limit` + 1 bytes: a result longer
// than `limit` says the source is over it, without reading the rest. `expected_size`, the size the
// caller's status call gave, sizes the first buffer, so a file that kept that size is read without
// a growth of the buffer; any size is still read correctly.
[[nodiscard]] IoResult<std::string> read_at_most(int fd, std::size_t limit, std::size_t expected_size = 0);

// Reads the open descriptor from its position to its end in pieces of at most `piece_bytes`, one
// buffer reused for all, and hands each piece to `take` in order. A `take` that answers false ends
// the read with ECANCELED; a failed read ends it with its error.
[[nodiscard]] std::error_code read_pieces(int fd, std::size_t piece_bytes,
                                          const std::function<bool(std::string_view)>& take);

// Writes all of the bytes to the open descriptor, asking again after a short or interrupted write;
// a write that takes nothing is an I/O error.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes);

// How `create_file` treats a file already at its path.
enum class NewFile : unsigned char {
    exclusive,       // refused with EEXIST: only a file this call made is ever written
    replaceContent,  // emptied and written again
    replaceEntry,    // the name is removed first and a new file made in its place exclusively, so no
                     // byte lands in a file that another name also links to
};

// Whether a new file gets exactly the mode asked for, or that mode less the process's umask.
enum class NewMode : unsigned char { exact, lessUmask };

// The one way a file is created: at `path` with `mode`, open for reading and writing. A link in the
// file's place is refused (ELOOP), never followed or written through.
[[nodiscard]] IoResult<UniqueFd> create_file(const fs::path& path, mode_t mode, NewFile existing,
                                             NewMode rule = NewMode::exact);

// The same, the file named `name` in the open folder `folder`.
[[nodiscard]] IoResult<UniqueFd> create_file_in(int folder, std::string_view name, mode_t mode, NewFile existing,
                                                NewMode rule = NewMode::exact);

// Writes the bytes to the file, creating or truncating it (mode 0644 less the umask), and flushes
// them to the disk before it is closed, so a later rename never makes an empty or half-written file
// live. A link in the file's place is refused (ELOOP), as `create_file` refuses it.
[[nodiscard]] std::error_code write_file_flushed(const fs::path& path, std::string_view bytes);

// Puts the bytes at `target` through `temporary`: written and flushed there by `write_file_flushed`,
// then moved over `target` in one step, so a reader sees the old file or the whole new one. After a
// failure the temporary file is removed and `target` is as it was.
[[nodiscard]] std::error_code write_file_replacing(const fs::path& target, const fs::path& temporary,
                                                   std::string_view bytes);

// Appends the bytes to the file with one write, creating the file when it is missing.
[[nodiscard]] std::error_code append_to_file(const fs::path& path, std::string_view bytes);

// What the system tells of the open file.
[[nodiscard]] IoResult<FileStatus> file_status(int fd);

// Whether the status is of a regular file only this user may change: owned by the user the process
// runs as (`user_id`), writable neither by its group nor by others.
[[nodiscard]] bool is_users_own(const FileStatus& status) noexcept;

// Whether the status is of a file this user's launcher wrote: `is_users_own`, with one name. A
// record found in a folder is acted on only when this holds; anything else is left alone.
[[nodiscard]] bool is_own_file(const FileStatus& status) noexcept;

// What the system tells of `name` in the open folder `folder`; a link there is told of, not followed.
[[nodiscard]] IoResult<FileStatus> entry_status(int folder, std::string_view name);

// What the system tells of the file at `path`; with `follow_last_link` false a link in the last
// place is told of, not followed.
[[nodiscard]] IoResult<FileStatus> path_status(const fs::path& path, bool follow_last_link);

// A second descriptor of the open file, closed on exec, with a position shared with the first.
[[nodiscard]] IoResult<UniqueFd> duplicate(int fd);

// Moves the open file's position back to its start.
[[nodiscard]] std::error_code rewind_file(int fd);

// Sets the open file's mode exactly, whatever the umask.
[[nodiscard]] std::error_code set_mode(int fd, mode_t mode);

// Flushes the open file's bytes, or the open folder's entries, to the disk (fsync).
[[nodiscard]] std::error_code flush_file(int fd);

// Flushes everything written on the file system that holds the open file or folder (syncfs).
[[nodiscard]] std::error_code flush_file_system(int fd);

// Hands the `length` bytes of the open file from `offset` to the disk without waiting for them
// (sync_file_range with SYNC_FILE_RANGE_WRITE): a later flush finds little left. Only a hint.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) noexcept;

// Gives the file `name` in the open folder `folder` a second name, `to`; a link at `name` is linked
// itself, never followed, and a file already at `to` is refused with EEXIST.
[[nodiscard]] std::error_code link_file(int folder, std::string_view name, const fs::path& to);

// Makes the empty file `to` share every byte of `from` (the FICLONE ioctl of btrfs, XFS and others):
// nothing is read or written. Where the file system cannot (EOPNOTSUPP, EXDEV, EINVAL and the like)
// `to` is left as it was.
[[nodiscard]] std::error_code clone_file(int from, int to);

// Copies `from` from its position to its end into `to` at its position with copy_file_range: the
// kernel moves the bytes, and a file system that can shares them as a clone. Both positions end
// past the copy. A refusal before the first byte (EXDEV, EOPNOTSUPP, EINVAL, ENOSYS, EPERM) leaves
// both files as they were; an error after it leaves `to` part-written.
[[nodiscard]] std::error_code kernel_copy(int from, int to);

// Whether `error` from `clone_file` or from `kernel_copy`'s first call says the file system or the
// kernel cannot do it, so another way of copying may still succeed.
bool copy_way_unsupported(const std::error_code& error);

// The user the launcher runs as (the effective user id), the owner of every file it makes.
uid_t user_id() noexcept;

// Moves `from` to `to` with renameat2 and its `flags` (RENAME_NOREPLACE, RENAME_EXCHANGE, or none
// for a plain rename(2)). A file system that does not know a flag gives EINVAL, and so does every
// flagged move where renameat2 itself is refused (ENOSYS before the kernel had it, EPERM in a
// sandbox that does not know it): decided once per process and told once on standard error.
[[nodiscard]] std::error_code rename_path(const fs::path& from, const fs::path& to, unsigned int flags);

// The same, each name taken in its open folder as renameat2 takes it.
[[nodiscard]] std::error_code rename_at(int from_folder, const char* from, int to_folder, const char* to,
                                        unsigned int flags);

// Whether anything is at `path`, the last name not followed (a dangling link is something).
// An error other than "not there" counts as something, so a caller never puts a file in its place.
bool entry_present(const fs::path& path);

// The same for `name` in the open folder `folder`.
bool entry_present_in(int folder, std::string_view name);

// Moves `from` over `to`, replacing `to` in one step: a reader sees the old file or the new one.
[[nodiscard]] std::error_code replace_file(const fs::path& from, const fs::path& to);

// Removes one file (a link itself, never what it points to); a missing file is ENOENT.
[[nodiscard]] std::error_code remove_file(const fs::path& path);

// The same for `name` in the open folder `folder`.
[[nodiscard]] std::error_code remove_file_in(int folder, std::string_view name);

// Removes one file; a missing file is no error.
[[nodiscard]] std::error_code remove_file_if_present(const fs::path& path);

// Creates the folder and any missing parents; an existing folder is no error.
[[nodiscard]] std::error_code create_directories(const fs::path& path);

// The bytes the current user may still write on the volume that holds `path` (f_bavail * f_frsize of
// statvfs); a product past 64 bits is the most there is.
[[nodiscard]] IoResult<std::uint64_t> available_bytes(const fs::path& path);

// The per-user data folder: $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share
// when $HOME is; nothing when neither gives an absolute path in valid UTF-8.
std::optional<fs::path> user_data_home();

}  // namespace torvane::platform
