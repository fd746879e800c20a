#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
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

// Reads a whole regular file. The file is opened without blocking, so a FIFO or a device in its place
// is refused instead of stalling the caller; anything but a regular file is refused.
// With `follow_last_link` false, a link in the file's place is refused (ELOOP) instead of followed.
[[nodiscard]] IoResult<std::string> read_regular_file(const fs::path& path, bool follow_last_link = true);

// Reads a regular file as `read_regular_file` does, but never more than `limit` + 1 bytes: a result
// longer than `limit` says the file is over it, without reading the rest.
[[nodiscard]] IoResult<std::string> read_regular_file_at_most(const fs::path& path, std::size_t limit,
                                                              bool follow_last_link = true);

// Reads the open descriptor to its end, but never more than `limit` + 1 bytes: a result longer
// than `limit` says the source is over it, without reading the rest.
[[nodiscard]] IoResult<std::string> read_at_most(int fd, std::size_t limit);

// Writes all of the bytes to the open descriptor, asking again after a short or interrupted write;
// a write that takes nothing is an I/O error.
[[nodiscard]] std::error_code write_all(int fd, std::string_view bytes);

// Writes the bytes to the file, creating or truncating it, and flushes them to the disk before it
// is closed, so a later rename never makes an empty or half-written file live.
[[nodiscard]] std::error_code write_file_flushed(const fs::path& path, std::string_view bytes);

// Appends the bytes to the file with one write, creating the file when it is missing.
[[nodiscard]] std::error_code append_to_file(const fs::path& path, std::string_view bytes);

// How `create_file` treats a file already at its path.
enum class NewFile : unsigned char {
    exclusive,       // refused with EEXIST: only a file this call made is ever written
    replaceContent,  // emptied and written again
};

// Creates the file at `path` with `mode` (exactly, whatever the umask) for reading and writing. A
// link in the file's place is refused (ELOOP), never followed.
[[nodiscard]] IoResult<UniqueFd> create_file(const fs::path& path, mode_t mode, NewFile existing);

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

// Moves `from` over `to`, replacing `to` in one step: a reader sees the old file or the new one.
[[nodiscard]] std::error_code replace_file(const fs::path& from, const fs::path& to);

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
