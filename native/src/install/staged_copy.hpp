#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "patch/local_content.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

// Opens `relative` under `root` the way the local inventory opens game files: no link on the way is
// followed and a FIFO or a device never blocks. Nothing when it is missing, is not a regular file
// reached without a link, or is not of the planned size; an error ("Install file metadata could not
// be read." or "Install file could not be verified.") only when it cannot be opened or inspected
// for another reason. Blocking.
// The descriptor is of a regular file of the planned size, at its start, with what the file system
// told of the file just after it was opened.
using Candidate = platform::RegularFile;
Result<std::optional<Candidate>> open_candidate(const std::filesystem::path& root, std::string_view relative,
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
Result<std::optional<Candidate>> open_candidate(int root, std::string_view relative, const PlannedClientFile& file,
                                                Unreadable unreadable);

// Whether the open file, from its current position, hashes to the planned SHA-256 (ASCII case
// aside); the file is left at its end. Blocking.
Result<bool> candidate_matches(int candidate, const PlannedClientFile& file);

// Said when a staged file, or the flush of the staging folder, fails; the error keeps the platform
// call and the system error it failed with, where the platform layer gave one.
inline constexpr std::string_view kStagedFileNotWritten = "A staged game file could not be written.";

enum class CopyOutcome : std::uint8_t { copied, differs };

// Makes a new `target` with `mode` a copy of the chosen source `source` (a verified download, or a
// copy whose digest was just taken) without reading it here: a clone where the file system can,
// else the kernel's copy (copy_file_range); its bytes are checked by the staging folder's full
// check. Only where neither can are the bytes copied and hashed as they pass: when the digest is
// not the planned one the target is removed again and the answer is `differs`. It fails with
// kStagedFileNotWritten when a read, the target or a write fails. A file already at `target` loses
// the name, never its bytes. The copy is handed to the disk without waiting for it (a hint); the
// whole staging folder is flushed once, after every file is written. Blocking.
[[nodiscard]] Result<CopyOutcome> copy_download(int source, const std::filesystem::path& target, mode_t mode,
                                                const PlannedClientFile& file);

// Whether a file found with `info` may take a second name in the staging folder: a regular file of
// the launcher's user that no other user may write, with exactly `names` names now, each of them
// one the launcher knows as its own. A file that also has a name elsewhere (a player's backup,
// another user's folder) would change with a game that writes into its files, and the mode the
// game's file gets would open it to every user: such a file is copied, never linked.
bool may_link(const platform::FileStatus& info, std::uint64_t names);

// Gives the file at `relative` under the open folder `root`, the file `chosen` (its status when it
// was chosen as the source), the new name `target` (a hard link) and `mode`: no byte is copied and
// the file keeps its first name. The link is made only while the name is still that file of that
// size, one `may_link` accepts with `names` names, and it stays only when, once it is made, the
// new name is that file, still this user's own, with exactly the `names` names it was checked with
// and the new one; only then does the file get `mode`, when it has another. Otherwise the new name
// is removed again. False, and no new name, when the link is not made or does not stay, or the file
// system cannot link. Blocking.
bool link_when_unchanged(int root, std::string_view relative, const platform::FileStatus& chosen,
                         const std::filesystem::path& target, mode_t mode, std::uint64_t names);

// Test builds may install one observer called on the staging lane between a link's check and the
// link itself, which may hold the installation there; delivered builds install none.
using LinkObserver = void (*)();
void set_link_observer(LinkObserver observer);

// Flushes everything written on the staging folder's file system (syncfs): the staged files, their
// folders and the receipt, in one wait. Fails with kStagedFileNotWritten when the flush reports an
// error. Blocking.
[[nodiscard]] Result<void> flush_staging(const std::filesystem::path& staging);

}  // namespace torvane
