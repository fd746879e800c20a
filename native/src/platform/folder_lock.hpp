#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// Whether a link in the locked folder's own place is followed: the install root may be a link the
// player made; a folder the launcher makes for itself never is.
enum class FolderLink { follow, refuse };

// An exclusive advisory lock on one folder, held on the folder's own descriptor (flock), so it
// needs no file of its own and ends with the process that holds it, however that process ends.
// Every process, and every holder within one process, that locks the same folder this way excludes
// the others. Where the file system has no locks (flock answers ENOLCK, as a network share mounted
// without them does, or EOPNOTSUPP), the folder is taken without one, told once on standard error:
// holders within this process still keep to the exclusive and shared rules, other processes are
// not kept out.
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

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // The locked folder, open for use as the base of `*at` calls.
    int folder() const noexcept { return fd_.get(); }

private:
    // A folder taken without a lock, by its file system and inode, while this holder has it.
    using Unlocked = std::pair<dev_t, ino_t>;

    FolderLock(UniqueFd fd, std::optional<Unlocked> unlocked) noexcept : fd_(std::move(fd)), unlocked_(unlocked) {}
    static std::expected<FolderLock, std::error_code> try_lock(const std::filesystem::path& folder, FolderLink link,
                                                               int operation);
    void release_unlocked() noexcept;

    UniqueFd fd_;  // closing it releases the lock
    std::optional<Unlocked> unlocked_;
};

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
