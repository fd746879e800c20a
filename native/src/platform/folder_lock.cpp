#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <map>
#include <string>
#include <utility>

#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane::platform {

namespace {

std::mutex unlocked_mutex;

// The folders this process holds without a lock: -1 for an exclusive holder, else the number of
// shared holders.
std::map<std::pair<dev_t, ino_t>, int>& unlocked_folders() {
    static std::map<std::pair<dev_t, ino_t>, int> folders;
    return folders;
}

}  // namespace

std::expected<FolderLock, std::error_code> FolderLock::try_exclusive(const std::filesystem::path& folder, FolderLink link) {
    return try_lock(folder, link, LOCK_EX);
}

std::expected<FolderLock, std::error_code> FolderLock::try_shared(const std::filesystem::path& folder, FolderLink link) {
    return try_lock(folder, link, LOCK_SH);
}

std::expected<FolderLock, std::error_code> FolderLock::try_lock(const std::filesystem::path& folder, FolderLink link,
                                                                int operation) {
    auto opened = open_folder(folder, link == FolderLink::follow);
    if (!opened) return std::unexpected(opened.error());
    for (;;) {
        if (::flock(opened->get(), operation | LOCK_NB) == 0) return FolderLock(std::move(*opened), std::nullopt);
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        if (errno != ENOLCK && errno != EOPNOTSUPP) return std::unexpected(std::error_code(errno, std::generic_category()));
        break;
    }
    // No locks on this file system: the holders of this process keep to the same rules among themselves.
    static std::once_flag told;
    std::call_once(told, [error = errno] {
        std::fprintf(stderr, "folder locks are refused (%s): folders are used without a lock\n", std::strerror(error));
    });
    auto info = file_status(opened->get());
    if (!info) return std::unexpected(info.error());
    const Unlocked unlocked{info->st_dev, info->st_ino};
    std::lock_guard guard(unlocked_mutex);
    auto& holders = unlocked_folders()[unlocked];
    const bool exclusive = operation == LOCK_EX;
    if (exclusive ? holders != 0 : holders < 0)
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    holders = exclusive ? -1 : holders + 1;
    return FolderLock(std::move(*opened), unlocked);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::move(other.fd_)), unlocked_(std::exchange(other.unlocked_, std::nullopt)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release_unlocked();
        fd_ = std::move(other.fd_);
        unlocked_ = std::exchange(other.unlocked_, std::nullopt);
    }
    return *this;
}

FolderLock::~FolderLock() { release_unlocked(); }

void FolderLock::release_unlocked() noexcept {
    if (!unlocked_) return;
    std::lock_guard guard(unlocked_mutex);
    auto& folders = unlocked_folders();
    if (const auto held = folders.find(*unlocked_); held != folders.end() && --held->second <= 0) folders.erase(held);
    unlocked_.reset();
}

std::error_code rename_no_replace(int folder, std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    return rename_at(folder, source.c_str(), folder, target.c_str(), RENAME_NOREPLACE);
}

}  // namespace torvane::platform
