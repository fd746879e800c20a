#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// Whether a link in the locked folder's own place is followed: the install root may be a link the
// player made; a folder the launcher makes for itself never is.
enum class FolderLink { follow, refuse };

// An advisory lock on one folder, exclusive or shared. It is held on the folder's own descriptor
// (flock), so it needs no file of its own and ends with the last process that holds a descriptor of
// it, however that process ends. Every process, and every holder within one process, that locks the
// same folder this way excludes the others.
//
// Where the folder's file system has no locks (flock answers ENOLCK, as a network share mounted
// without a lock service does, EOPNOTSUPP or ENOSYS), the lock is taken in a form that holds among
// every process of this user on this machine instead, told once on standard error: an
// open-file-description lock (F_OFD_SETLK) on a lock file named after the folder's device and inode
// in the user's runtime folder (`user_runtime_folder`, checked as `open_user_runtime_folder` checks
// it), the user's own file of mode 0600 with one name, where no other user can create, remove,
// rename, link or hold a name. It has the same rules and the same life: it belongs to the open lock
// file and ends with its last descriptor. A folder that another user owns is not locked this way
// (its owner's launchers lock it where this one cannot): that lock fails, as it does where the
// machine-local form is refused too. Processes of other machines that share the folder are not kept
// out by it.
class FolderLock {
public:
    // Takes the lock without waiting: `std::errc::resource_unavailable_try_again` when another
    // holder has it, the system's error when the folder cannot be opened or locked.
    [[nodiscard]] static std::expected<FolderLock, std::error_code> try_exclusive(const std::filesystem::path& folder,
                                                                                 FolderLink link = FolderLink::refuse);

    // A shared hold of the same lock: any number of shared holders together, none while an
    // exclusive holder has it, and no exclusive holder while one of them has it. The same errors.
    [[nodiscard]] static std::expected<FolderLock, std::error_code> try_shared(const std::filesystem::path& folder,
                                                                              FolderLink link = FolderLink::refuse);

    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) noexcept = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() = default;

    // The locked folder, open for use as the base of `*at` calls.
    int folder() const noexcept { return fd_.get(); }

    // The descriptor the lock belongs to: the folder's own, or the machine-local lock file's. A
    // process that inherits it holds the lock with this one, and goes on holding it after this
    // holder has gone, until its own copy is closed.
    int held_descriptor() const noexcept { return machine_lock_ ? machine_lock_.get() : fd_.get(); }

private:
    FolderLock(UniqueFd fd, UniqueFd machine_lock) noexcept : fd_(std::move(fd)), machine_lock_(std::move(machine_lock)) {}
    static std::expected<FolderLock, std::error_code> try_lock(const std::filesystem::path& folder, FolderLink link,
                                                               bool exclusive);

    UniqueFd fd_;            // closing it releases a lock held on the folder itself
    UniqueFd machine_lock_;  // the lock file, where the folder's file system has no locks
};

// Whether flock's error says that the file system has no locks (ENOLCK, EOPNOTSUPP, ENOSYS).
[[nodiscard]] bool is_without_locks(int error) noexcept;

// An open-file-description lock (F_OFD_SETLK) on the whole open file, taken without waiting:
// `std::errc::resource_unavailable_try_again` while another holder has it, the system's error when
// it cannot be taken. It ends with the last descriptor of the open file.
[[nodiscard]] std::error_code lock_open_file_description(int fd, bool exclusive);

// Where the machine-local form keeps the lock of the folder with this device and inode.
[[nodiscard]] std::filesystem::path machine_lock_file(dev_t device, ino_t inode);

// Whether a lock attempt failed because another holder has the lock.
inline bool is_held_elsewhere(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again;
}

// Renames `from` to `to` in the open folder only when nothing is at `to` yet (renameat2 with
// RENAME_NOREPLACE): `std::errc::file_exists` then, and the file at `to` is left as it is. A file
// system that cannot refuse to replace, or a system where renameat2 is refused, gives
// `std::errc::invalid_argument`.
[[nodiscard]] std::error_code rename_no_replace(int folder, std::string_view from, std::string_view to);

}  // namespace torvane::platform
