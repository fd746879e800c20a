#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::platform {

// Opens a folder for use as the base of the functions below; with `follow_link` false the folder
// itself must not be a link.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, bool follow_link);

inline std::expected<UniqueFd, std::error_code> open_folder_nofollow(const std::filesystem::path& folder) {
    return open_folder(folder, false);
}

// Where openat2 is refused (ENOSYS before the kernel had it, EPERM in a sandbox that does not know
// it), every open below walks the path one name at a time with openat and O_NOFOLLOW, checking the
// file system and mount at each step where no mount may be entered, with the same answers. Decided
// once per process at the first open and told once on standard error; true when the walk is used.
bool opening_beneath_walks();

// Whether `relative` under `base` is a folder, reached without following any link.
bool is_folder_beneath(int base, std::string_view relative);

// Opens the regular file at `relative` under the folder `base` for reading, without following any
// link on the way and without leaving the folder (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS). The open never blocks: a FIFO or a device is refused (EINVAL), as is anything
// but a regular file. The descriptor is the caller's lease on exactly the file that was checked, and
// the status is what the check was told through it.
struct RegularFile {
    UniqueFd fd;
    FileStatus status;
};
[[nodiscard]] std::expected<RegularFile, std::error_code> open_regular_beneath(int base, std::string_view relative);

// Opens `relative` under `base` with the open(2) `flags`, without following any link on the way or
// in the last place and without leaving the folder. The caller inspects what it opened.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_beneath(int base, std::string_view relative, int flags);

// Opens the folder at `relative` under `base` as the base of further opens, following no link and
// entering no other mount on the way (a mount point, a bind mount included, gives EXDEV), so what
// is done through it stays on the file system and in the folder of `base`.
[[nodiscard]] std::expected<UniqueFd, std::error_code> open_folder_beneath(int base, std::string_view relative);

// The names in the open folder, "." and ".." left out, read through a stream of its own; `folder`
// stays open and keeps its position.
[[nodiscard]] std::expected<std::vector<std::string>, std::error_code> list_folder(int folder);

// A name in a folder with the kind of file the listing itself tells (the file system's entry type),
// none where the file system does not tell it: then only the file's status tells.
struct FolderEntry {
    std::string name;
    std::optional<FileKind> kind;
};

// The same listing with each name's kind as the listing tells it, without asking for any file's status.
[[nodiscard]] std::expected<std::vector<FolderEntry>, std::error_code> list_folder_entries(int folder);

// Removes `name` in the folder `base` with everything it holds, deepest first. A link is removed
// itself, never followed; a folder that is another mount, or that cannot be opened or read (EACCES),
// is left whole with what it holds, and its parents stay too. `removed` is called after each removal.
// A missing `name` is no error. False when anything stays.
bool remove_tree_beneath(int base, std::string_view name, const std::function<void()>& removed);

}  // namespace torvane::platform
