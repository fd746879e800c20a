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
inline constexpr std::string_view kGameFileNotInspected = "A signed game file could not be inspected.";
inline constexpr std::string_view kGameFileChanged = "A signed game file changed during launch verification.";
inline constexpr std::string_view kGameFileNotVerified = "A signed game file could not be verified.";

// The open descriptors of a verified release: the version folder's first, then one per signed file
// in manifest order. Holding it keeps exactly the checked files at hand: the game is started from
// its executable's descriptor, so a file swapped in afterwards is never the one run. Releasing it
// closes them all.
struct LaunchFileLease {
    std::vector<platform::UniqueFd> descriptors;

    int folder() const noexcept { return descriptors.empty() ? -1 : descriptors.front().get(); }
    // The descriptor of the `index`-th file of the manifest.
    int file(std::size_t index) const noexcept { return descriptors.at(index + 1).get(); }
};

// A folder is opened by its path, refusing a link in its place; a file is opened beneath the open
// folder `base` (openat2 with no link anywhere on the way and no way out of the folder), without
// blocking on a FIFO or device. A link gives "not a trusted regular path", like a path of the wrong
// type. Kind "repairRequired".
Result<platform::UniqueFd> open_trusted_launch_path(const std::filesystem::path& folder);
Result<platform::UniqueFd> open_trusted_launch_path(int base, std::string_view relative, bool expect_folder);

// Opens the version folder and every file of the signed list through it, checks each file's type,
// size and SHA-256 through its own descriptor and hands back all descriptors. Each file is opened
// and read once. The files are checked on the given lanes; the refusal is that of the first file in
// list order that fails, as when they are checked one after another. A path the rule refuses fails
// before anything is opened; on any failure everything opened so far is closed. With a record of
// digests, the digests this check took replace the record's entries of the folder, so a file that
// failed has none; the check never reads the record.
Result<LaunchFileLease> verify_signed_launch_files(const std::vector<ClientFileEntry>& entries,
                                                   const std::filesystem::path& version_dir,
                                                   platform::Lanes lanes = {},
                                                   const std::optional<DigestRecordPlace>& record = std::nullopt);

}  // namespace torvane
