#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/beneath.hpp"

namespace torvane::platform {

namespace {

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, FolderLink link) {
    if (link == FolderLink::refuse) return open_folder_nofollow(folder);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    return fd;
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
    auto opened = open_folder(folder, link);
    if (!opened) return std::unexpected(opened.error());
    for (;;) {
        if (::flock(opened->get(), operation | LOCK_NB) == 0) return FolderLock(std::move(*opened));
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::error_code rename_no_replace(int folder, std::string_view from, std::string_view to) {
    const std::string source(from);
    const std::string target(to);
    if (::renameat2(folder, source.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return {};
    return {errno, std::generic_category()};
}

}  // namespace torvane::platform
