#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace torvane {

// Makes the verified staging folder "versions/<version>" and the active version, and replaces
// ".current" through a new, exclusively created ".tmp" file holding the version and one line feed.
// When the version's folder exists, the staging folder and it trade places in one step
// (renameat2 with RENAME_EXCHANGE), so there is no moment without that folder; the old one, now
// under the staging name, is removed once the marker is in place. A file system that refuses the
// exchange, whatever its answer, gets the order through a backup: the old folder moves to
// "versions/.backup-<version>-<id>", the staging folder moves in, the marker moves, the backup goes.
// An exchange answered with success is trusted only when a fresh listing shows the old folder under
// the staging name; a driver that replaced an empty folder instead (and said it exchanged) leaves
// the new folder in place, and the activation goes on from there. Otherwise the staging folder
// moves with renameat2(RENAME_NOREPLACE). The versions folder is flushed before the marker moves
// and the install root after, so after a power cut the marker never names a folder that is not
// complete on disk. A failing step undoes the earlier ones: the old folder is back under the
// version's name, the new one removed, the previous marker kept. Blocking.
Result<void> activate_staged_version(const std::filesystem::path& install_root, std::string_view version,
                                     const std::filesystem::path& staging);

// Undoes an activation stopped in the order through a backup between the old folder's move to
// "versions/.backup-<version>-<id>" and the staging folder's move in: when the active version has no
// folder, its backup moves back under the version's name, so the operation that calls it (a
// refresh, a download's or an installation's planning, a game start) sees the installed files
// again instead of planning each one anew; the staging folder stays for the installation to reuse.
// Done only with the install root locked for an installation, without waiting: while another
// launcher installs there, or a game runs from there, nothing is moved. Nothing else is touched.
// Blocking.
void restore_interrupted_activation(const std::filesystem::path& install_root);

// Removes what interrupted installations left: "versions/.staging-<version>-<id>" and
// "versions/.backup-<version>-<id>" folders and ".tmp" marker files of six letters or digits in the
// install root. Nothing else is touched, and no link is followed. Only to be called while no other
// installation runs. Removal failures are ignored. Blocking.
void remove_installation_leftovers(const std::filesystem::path& install_root);

// The version of a folder name under "versions" that only an installation makes: ".staging-" or
// ".backup-", a version, "-" and a 32-digit lowercase hexadecimal identifier. Nothing for any other name.
std::optional<std::string_view> leftover_folder_version(std::string_view name);

}  // namespace torvane
