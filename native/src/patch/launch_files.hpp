#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "patch/client_manifest.hpp"
#include "patch/digest_record.hpp"
#include "platform/lanes.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

inline constexpr std::string_view kLaunchPathNotLeased = "A signed launch path could not be leased.";
inline constexpr std::string_view kLaunchPathNotInspected = "A signed launch path could not be inspected.";
inline constexpr std::string_view kLaunchPathNotTrusted = "A signed launch path is not a trusted regular path.";
inline constexpr std::string_view kGameFileChanged = "A signed game file changed during launch verification.";
inline constexpr std::string_view kGameFileNotVerified = "A signed game file could not be verified.";

// What a verified release keeps open until the game has exited: the version folder's descriptor and
// that of the one file the game is started from (its executable), each checked through the
// descriptor kept. Linux has no share modes, so a descriptor held on any other file would keep no
// one from writing, moving or removing it; those are closed once verified, and a release of any
// size leases two descriptors. The game is started from the kept descriptor, so a file swapped in
// after the check is never the one run. Releasing it closes both.
struct LaunchFileLease {
    platform::UniqueFd folder_fd;
    platform::UniqueFd kept_fd;  // none when no file was to be kept

    int folder() const noexcept { return folder_fd.get(); }
    int kept_file() const noexcept { return kept_fd.get(); }
};

// A folder is opened by its path, refusing a link in its place; a file is opened beneath the open
// folder `base` (openat2 with no link anywhere on the way and no way out of the folder), without
// blocking on a FIFO or device. A link gives "not a trusted regular path", like a path of the wrong
// type. Kind "repairRequired".
Result<platform::UniqueFd> open_trusted_launch_path(const std::filesystem::path& folder);
Result<platform::UniqueFd> open_trusted_launch_path(int base, std::string_view relative, bool expect_folder);

// Opens the version folder and every file of the signed list through it, checks each file's type,
// size and SHA-256 through its own descriptor, and keeps the folder's descriptor and that of the
// entry `kept` (an index into `entries`, for the game's executable), closing every other file once
// it is checked. Each file is opened and read once. The files are checked on the given lanes, so
// at most one descriptor per lane is open besides the two kept and the record's (read beside the
// lanes, see below), whatever the number of files; the refusal is that of the first file in list
// order that fails, as when they are checked one after another. A path the rule refuses fails
// before anything is opened; on any failure everything opened so far is closed.
//
// With a record of digests, the digests this check took replace the record's entries of the
// folder, so a file that failed or was not reached has none; the check believes no entry, and the
// record is written only when it changed (see `replace_folder_digests`). An
// open refused for want of descriptors (EMFILE, ENFILE) says nothing about the file: the refusal
// keeps its sentence and carries that cause (see `lacks_descriptors`), and the record is left as
// it was, so no entry is lost and no later refresh plans a repair for it.
Result<LaunchFileLease> verify_signed_launch_files(const std::vector<ClientFileEntry>& entries,
                                                   const std::filesystem::path& version_dir,
                                                   std::optional<std::size_t> kept = std::nullopt,
                                                   platform::Lanes lanes = {},
                                                   const std::optional<DigestRecordPlace>& record = std::nullopt);

}  // namespace torvane
