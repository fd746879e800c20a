#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// Whether a link in the locked folder's own place is followed: the install root may be a link the
// player made; a folder the launcher makes for itself never is.
enum class FolderLink { follow, refuse };

// An exclusive advisory lock on one folder, held on the folder's own descriptor (flock), so it
// needs no file of its own and ends with the process that holds it, however that process ends.
// Every process, and every holder within one process, that locks the same folder this way excludes
// the others.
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

    // The locked folder, open for use as the base of `*at` calls.
    int folder() const noexcept { return fd_.get(); }

private:
    explicit FolderLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
    static std::expected<FolderLock, std::error_code> try_lock(const std::filesystem::path& folder, FolderLink link,
                                                               int operation);
    UniqueFd fd_;  // closing it releases the lock
};

// Whether a lock attempt failed because another holder has the lock.
inline bool is_held_elsewhere(const std::error_code& error) {
    return error == std::errc::resource_unavailable_try_again;
}

// Renames `from` to `to` in the open folder only when nothing is at `to` yet (renameat2 with
// RENAME_NOREPLACE): `std::errc::file_exists` then, and the file at `to` is left as it is. A file
// system that cannot refuse to replace gives `std::errc::invalid_argument`.
[[nodiscard]] std::error_code rename_no_replace(int folder, std::string_view from, std::string_view to);

}  // namespace torvane::platform
