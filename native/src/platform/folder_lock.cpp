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
#include "platform/user_folder.hpp"

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code held() { return std::make_error_code(std::errc::resource_unavailable_try_again); }

// How often a lock file that appears and goes between two opens is looked for again.
constexpr int kOpenAttempts = 8;

std::error_code not_ours() { return std::make_error_code(std::errc::operation_not_permitted); }

std::string machine_lock_name(dev_t device, ino_t inode) {
    return "torvane-folder-" + std::to_string(device) + "-" + std::to_string(inode) + ".lock";
}

// Opens the lock file without ever following a link or writing a file that is not one: an existing
// file is taken as it is (never truncated, never changed), a missing one is made exclusively with
// mode 0600. Only this user's processes reach the folder, so the name is never another's; anything
// there that is not this user's own regular file with one name and no permission for others is
// refused all the same.
std::expected<UniqueFd, std::error_code> open_lock_file(int place, const std::string& name) {
    constexpr int kOpen = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        UniqueFd fd(::openat(place, name.c_str(), kOpen));
        if (!fd && errno == ENOENT) {
            fd.reset(::openat(place, name.c_str(), kOpen | O_CREAT | O_EXCL, 0600));
            if (!fd && errno == EEXIST) continue;
            // The creator's umask must not keep this user's other launchers out.
            if (fd && ::fchmod(fd.get(), 0600) != 0) return std::unexpected(last_error());
        }
        if (!fd) return std::unexpected(last_error());
        const auto status = file_status(fd.get());
        if (!status) return std::unexpected(status.error());
        if (!status->is_regular() || status->links != 1 || status->owner != user_id() || (status->mode & 077) != 0)
            return std::unexpected(not_ours());
        return fd;
    }
    return std::unexpected(std::make_error_code(std::errc::no_lock_available));
}

// The machine-local form of the folder's lock (see the header). A folder of another user is
// refused: its owner's launchers lock it in their own runtime folder, which this one cannot reach.
std::expected<UniqueFd, std::error_code> lock_on_this_machine(int folder, bool exclusive) {
    const auto folder_status = file_status(folder);
    if (!folder_status) return std::unexpected(folder_status.error());
    if (folder_status->owner != user_id()) return std::unexpected(not_ours());
    auto place = open_user_runtime_folder();
    if (!place) return std::unexpected(place.error());
    auto lock_file = open_lock_file(place->get(), machine_lock_name(folder_status->device, folder_status->inode));
    if (!lock_file) return std::unexpected(lock_file.error());
    if (const std::error_code locked = lock_open_file_description(lock_file->get(), exclusive))
        return std::unexpected(locked);
    return std::move(*lock_file);
}

void tell_once(int error) {
    static std::once_flag told;
    std::call_once(told, [error] {
        std::fprintf(stderr, "folder locks are refused (%s): folders are locked on this machine only, in %s\n",
                     std::strerror(error), user_runtime_folder().c_str());
    });
}

}  // namespace

bool is_without_locks(int error) noexcept { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

std::error_code lock_open_file_description(int fd, bool exclusive) {
    struct flock range {};
    range.l_type = exclusive ? F_WRLCK : F_RDLCK;
    range.l_whence = SEEK_SET;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0) return {};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return held();
        return last_error();
    }
}

std::filesystem::path machine_lock_file(dev_t device, ino_t inode) {
    return user_runtime_folder() / machine_lock_name(device, inode);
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
