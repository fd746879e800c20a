#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code held() { return std::make_error_code(std::errc::resource_unavailable_try_again); }

// The folders every process of the machine can create files in and none can remove another's:
// root's, sticky. Each process takes the first of them that is so, so all of them meet in one.
constexpr const char* kMachineLockFolders[] = {"/run/lock", "/tmp"};

// How often a lock file that appears and goes between two opens is looked for again.
constexpr int kOpenAttempts = 8;

bool is_shared_sticky_folder(const FileStatus& status) {
    return status.is_folder() && status.owner == 0 && (status.mode & S_ISVTX) != 0 && (status.mode & S_IWOTH) != 0;
}

std::expected<std::filesystem::path, std::error_code> machine_lock_folder() {
    for (const char* candidate : kMachineLockFolders) {
        const auto status = path_status(candidate, false);
        if (status && is_shared_sticky_folder(*status)) return std::filesystem::path(candidate);
    }
    return std::unexpected(std::make_error_code(std::errc::no_lock_available));
}

// Opens the lock file without ever following a link or writing a file that is not one: an existing
// file is taken as it is (never truncated, never changed), a missing one is made exclusively,
// readable and writable by every user, so every launcher of the machine can lock it. A name that is
// not a regular file, or one that another name also links to, is no lock file of ours.
std::expected<UniqueFd, std::error_code> open_lock_file(int place, const std::string& name, bool exclusive) {
    constexpr int kOpen = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        UniqueFd fd(::openat(place, name.c_str(), (exclusive ? O_RDWR : O_RDONLY) | kOpen));
        if (!fd && errno == ENOENT) {
            fd.reset(::openat(place, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpen, 0666));
            if (!fd && errno == EEXIST) continue;
            // The creator's umask must not keep the other users out.
            if (fd && ::fchmod(fd.get(), 0666) != 0) return std::unexpected(last_error());
        }
        if (!fd) return std::unexpected(last_error());
        const auto status = file_status(fd.get());
        if (!status) return std::unexpected(status.error());
        if (!status->is_regular() || status->links != 1)
            return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
        return fd;
    }
    return std::unexpected(std::make_error_code(std::errc::no_lock_available));
}

// The machine-local form of the folder's lock (see the header).
std::expected<UniqueFd, std::error_code> lock_on_this_machine(int folder, bool exclusive) {
    const auto folder_status = file_status(folder);
    if (!folder_status) return std::unexpected(folder_status.error());
    const auto place_path = machine_lock_folder();
    if (!place_path) return std::unexpected(place_path.error());
    auto place = open_folder(*place_path, false);
    if (!place) return std::unexpected(place.error());
    const auto place_status = file_status(place->get());
    if (!place_status) return std::unexpected(place_status.error());
    if (!is_shared_sticky_folder(*place_status)) return std::unexpected(std::make_error_code(std::errc::no_lock_available));
    const std::string name = machine_lock_file(folder_status->device, folder_status->inode).filename().string();
    auto lock_file = open_lock_file(place->get(), name, exclusive);
    if (!lock_file) return std::unexpected(lock_file.error());
    struct flock range {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(lock_file->get(), F_OFD_SETLK, &range) == 0) return std::move(*lock_file);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return std::unexpected(held());
        return std::unexpected(last_error());
    }
}

bool is_without_locks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

void tell_once(int error) {
    static std::once_flag told;
    std::call_once(told, [error] {
        const auto place = machine_lock_folder();
        std::fprintf(stderr, "folder locks are refused (%s): folders are locked on this machine only, in %s\n",
                     std::strerror(error), place ? place->c_str() : "no machine lock folder");
    });
}

}  // namespace

std::filesystem::path machine_lock_file(dev_t device, ino_t inode) {
    const auto place = machine_lock_folder();
    const std::string name = "torvane-folder-" + std::to_string(device) + "-" + std::to_string(inode) + ".lock";
    return (place ? *place : std::filesystem::path(kMachineLockFolders[0])) / name;
}

std::expected<FolderLock, std::error_code> FolderLock::try_exclusive(const std::filesystem::path& folder, FolderLink link) {
    return try_lock(folder, link, true);
}

std::expected<FolderLock, std::error_code> FolderLock::try_shared(const std::filesystem::path& folder, FolderLink link) {
    return try_lock(folder, link, false);
}

std::expected<FolderLock, std::error_code> FolderLock::try_lock(const std::filesystem::path& folder, FolderLink link,
                                                                bool exclusive) {
    auto opened = open_folder(folder, link == FolderLink::follow);
    if (!opened) return std::unexpected(opened.error());
    for (;;) {
        if (::flock(opened->get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return FolderLock(std::move(*opened), {});
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(held());
        if (!is_without_locks(errno)) return std::unexpected(last_error());
        break;
    }
    tell_once(errno);
    auto machine_lock = lock_on_this_machine(opened->get(), exclusive);
    if (!machine_lock) return std::unexpected(machine_lock.error());
    return FolderLock(std::move(*opened), std::move(*machine_lock));
}

std::error_code rename_no_replace(int folder, std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    return rename_at(folder, source.c_str(), folder, target.c_str(), RENAME_NOREPLACE);
}

}  // namespace torvane::platform
