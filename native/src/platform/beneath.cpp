#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string>

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int openat2_no_links(int base, const char* relative, std::uint64_t flags, std::uint64_t resolve = 0) {
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | resolve;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

struct DirectoryStreamClose {
    void operator()(DIR* stream) const { ::closedir(stream); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryStreamClose>;

}  // namespace

std::expected<UniqueFd, std::error_code> open_folder(const std::filesystem::path& folder, bool follow_link) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

bool is_folder_beneath(int base, std::string_view relative) {
    const std::string path(relative);
    UniqueFd fd(openat2_no_links(base, path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return static_cast<bool>(fd);
}

std::expected<UniqueFd, std::error_code> open_regular_beneath(int base, std::string_view relative) {
    const std::string path(relative);
    UniqueFd fd(openat2_no_links(base, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return fd;
}

}  // namespace torvane::platform

namespace torvane::platform {

std::expected<UniqueFd, std::error_code> open_beneath(int base, std::string_view relative, int flags) {
    const std::string path(relative);
    UniqueFd fd(openat2_no_links(base, path.c_str(), static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC)));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

std::expected<UniqueFd, std::error_code> open_folder_beneath(int base, std::string_view relative) {
    const std::string path(relative);
    UniqueFd fd(openat2_no_links(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, RESOLVE_NO_XDEV));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

std::expected<std::vector<std::string>, std::error_code> list_folder(int folder) {
    // The stream owns a descriptor of its own, so closing it leaves `folder` open.
    UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!own) return std::unexpected(last_error());
    DirectoryStream stream(::fdopendir(own.get()));
    if (!stream) return std::unexpected(last_error());
    (void)own.release();
    // A duplicate shares the position of `folder`: list from the start and put it back there after.
    ::rewinddir(stream.get());
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(last_error());
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::rewinddir(stream.get());
    return names;
}

bool remove_tree_beneath(int base, std::string_view name, const std::function<void()>& removed) {
    const std::string own_name(name);
    auto folder = open_folder_beneath(base, own_name);
    if (!folder) {
        const std::error_code error = folder.error();
        if (error == std::errc::no_such_file_or_directory) return true;
        // Not a folder, or a link: the entry itself goes.
        if (error != std::errc::not_a_directory && error != std::errc::too_many_symbolic_link_levels) return false;
        if (::unlinkat(base, own_name.c_str(), 0) != 0) return errno == ENOENT;
        removed();
        return true;
    }
    auto names = list_folder(folder->get());
    if (!names) return false;
    bool removed_all = true;
    for (const std::string& inner : *names)
        if (!remove_tree_beneath(folder->get(), inner, removed)) removed_all = false;
    folder->reset();
    if (!removed_all) return false;
    if (::unlinkat(base, own_name.c_str(), AT_REMOVEDIR) != 0) return errno == ENOENT;
    removed();
    return true;
}

}  // namespace torvane::platform
