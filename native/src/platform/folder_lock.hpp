#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace torvane::platform {

// An exclusive advisory lock (flock) on a folder's own descriptor, held for as long as the object
// lives and released by the system when the process ends, however it ends. It needs no lock file,
// so nothing is left behind in the folder. Every process that writes the folder takes it first.
class FolderLock {
public:
    // Takes the lock without waiting. The error `resource_unavailable_try_again` (EWOULDBLOCK) says
    // that another holder has it; any other error, that the folder could not be opened or locked.
    // A link in the folder's place is followed, as the player may have made it.
    [[nodiscard]] static std::expected<FolderLock, std::error_code> try_exclusive(const std::filesystem::path& folder);

    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) noexcept = default;

private:
    explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

    // Closing the descriptor releases the lock.
    UniqueFd fd_;
};

}  // namespace torvane::platform
