#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace torvane {

// Every create, write, flush, rename and removal that an installation makes in the install root
// reports itself here once it is done. Test builds install an observer that ends the process after
// a chosen one, so that each point between two file operations can be proved to leave the old
// version or the new one complete; delivered builds install none.
using InstallFileOperationObserver = void (*)();
void set_install_file_operation_observer(InstallFileOperationObserver observer);
void install_file_operation_done();

// Called on a blocking thread once the install record says "verifying", before the staged files are
// checked. Test builds may install one that holds the installation there, so that a second launcher
// can be started while the first one verifies; delivered builds install none.
using InstallVerificationObserver = void (*)();
void set_install_verification_observer(InstallVerificationObserver observer);
void install_verification_starting();

// Test builds can make the flagged folder moves fail as a file system without them fails (EINVAL),
// so that the plain order of the activation is proved on any machine.
void set_flagged_renames_refused(bool refused);

// Whether anything is at `path`: its metadata can be read, following links.
bool exists_following_links(const std::filesystem::path& path);

// Moves the folder `from` to `to`, where nothing may be. Where renameat2 does not know
// RENAME_NOREPLACE (EINVAL: exFAT and NTFS through FUSE, some network file systems), it checks that
// nothing is at `to` and renames plainly; only the holder of the install root's lock moves folders
// there, so nothing can appear in between. EEXIST when something is at `to`.
std::error_code move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Lets the two folders trade places in one step (RENAME_EXCHANGE). EINVAL or ENOSYS where the file
// system cannot; the caller then takes the order through a backup.
std::error_code exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second);

// Removes the folder with everything in it, deepest first, following no link and entering no other
// mount; each removal reports itself. What cannot be read or is another mount stays. A missing
// folder is no error. False when anything stays.
bool remove_install_tree(const std::filesystem::path& folder);

// The same for the entry `name` in the open folder `base`.
bool remove_install_tree(int base, std::string_view name);

}  // namespace torvane
