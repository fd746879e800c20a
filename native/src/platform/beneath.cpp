#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int openat2_no_links(int base, const char* relative, std::uint64_t flags) {
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, base, relative, &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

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
