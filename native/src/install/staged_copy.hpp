#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "patch/local_content.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

// Opens `relative` under `root` the way the local inventory opens game files: no link on the way is
// followed and a FIFO or a device never blocks. Nothing when it is missing, is not a regular file
// reached without a link, or is not of the planned size; an error ("Install file metadata could not
// be read." or "Install file could not be verified.") only when it cannot be opened or inspected
// for another reason. Blocking.
// The descriptor is of a regular file of the planned size, at its start.
Result<std::optional<platform::UniqueFd>> open_candidate(const std::filesystem::path& root, std::string_view relative,
                                                    const PlannedClientFile& file);

// What `open_candidate` makes of a file the launcher may not read (EACCES).
enum class Unreadable : std::uint8_t {
    fails,      // an error: the folder is one the installation needs
    isAbsent,   // no copy: the folder is only a leftover that may hold good copies
};

// The folder `root` opened as the base of `open_candidate`, links followed; nothing when it is
// missing or not a folder, "Install file metadata could not be read." when it cannot be opened.
Result<std::optional<platform::UniqueFd>> open_candidate_folder(const std::filesystem::path& root);

// The same under the open folder `root`.
Result<std::optional<platform::UniqueFd>> open_candidate(int root, std::string_view relative,
                                                         const PlannedClientFile& file, Unreadable unreadable);

// Whether the open file, from its current position, hashes to the planned SHA-256 (ASCII case
// aside); the file is left at its start again, ready to be copied. Blocking.
Result<bool> candidate_matches(int candidate, const PlannedClientFile& file);

enum class CopyOutcome : std::uint8_t { copied, differs, failed };

// Copies the candidate into a new `target` with `mode`, hashing the bytes as they pass, so a file is
// checked and copied in one read. When the digest is not the planned one the target is removed
// again and the answer is `differs`; `failed` when a read, the target or a write fails. The copy is
// not flushed: the whole staging folder is flushed once, after every file is written. Blocking.
CopyOutcome copy_when_it_matches(int candidate, const std::filesystem::path& target, mode_t mode,
                                 const PlannedClientFile& file);

// Gives the file at `relative` under the open folder `root`, checked to be the planned file through
// the open `candidate`, the new name `target` (a hard link) and `mode`: no byte is copied and the
// file keeps its first name. False, and no new name, when the entry at `relative` is no longer the
// candidate or the file system cannot link. Blocking.
bool link_when_unchanged(int root, std::string_view relative, int candidate, const std::filesystem::path& target,
                         mode_t mode);

// Flushes everything written on the staging folder's file system (syncfs): the staged files, their
// folders and the receipt, in one wait. False when the flush reports an error. Blocking.
bool flush_staging(const std::filesystem::path& staging);

}  // namespace torvane
