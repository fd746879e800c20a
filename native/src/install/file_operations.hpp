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

// How a test build's flagged folder moves are answered, so that every order of the activation is
// proved on any machine: by the kernel; refused as a file system without the flags refuses them
// (EINVAL); or with the flags dropped, as a FUSE driver that renames plainly answers them (exfat-fuse
// 1.4): an exchange with an empty folder replaces it and answers success, one with a folder that has
// files answers ENOTEMPTY. Delivered builds always ask the kernel.
enum class FlaggedRenames { kernel, refused, flags_dropped };
void set_flagged_renames(FlaggedRenames answer);

// Whether anything is at `path`: its metadata can be read, following links.
bool exists_following_links(const std::filesystem::path& path);

// Moves the folder `from` to `to`, where nothing may be. Where renameat2 does not know
// RENAME_NOREPLACE (EINVAL: exFAT and NTFS through FUSE, some network file systems), it checks that
// nothing is at `to` and renames plainly; only the holder of the install root's lock moves folders
// there, so nothing can appear in between. EEXIST when something is at `to`.
std::error_code move_folder(const std::filesystem::path& from, const std::filesystem::path& to);

// Lets the two folders trade places in one step (RENAME_EXCHANGE). Any error where the file system
// cannot (EINVAL, EOPNOTSUPP, ENOTEMPTY from a driver that renames plainly); a success is only the
// driver's word, which the caller checks.
std::error_code exchange_folders(const std::filesystem::path& first, const std::filesystem::path& second);

// Removes the folder with everything in it, deepest first, following no link and entering no other
// mount; each removal reports itself. What cannot be read or is another mount stays. A missing
// folder is no error. False when anything stays.
bool remove_install_tree(const std::filesystem::path& folder);

// The same for the entry `name` in the open folder `base`.
bool remove_install_tree(int base, std::string_view name);

}  // namespace torvane
