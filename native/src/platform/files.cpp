#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::optional<fs::path> absolute_utf8_path(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    if (!text.starts_with('/') || !is_valid_utf8(text)) return std::nullopt;
    return fs::path(text);
}

}  // namespace

IoResult<std::string> read_at_most(int fd, std::size_t limit) {
    std::string bytes;
    const std::size_t most = limit + 1;
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() >= most) break;
            bytes.resize(std::min(most, std::max<std::size_t>(bytes.size() * 2, 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(last_error());
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return last_error();
        // A write that takes nothing of a non-empty piece would be asked again for ever.
        if (written == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

namespace {

// Opens a regular file for reading without blocking, so a FIFO or a device in its place is refused
// instead of stalling the caller.
IoResult<UniqueFd> open_regular_file(const fs::path& path, bool follow_last_link) {
    const int nofollow = follow_last_link ? 0 : O_NOFOLLOW;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | nofollow));
    if (!fd) return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return fd;
}

}  // namespace

IoResult<std::string> read_regular_file(const fs::path& path, bool follow_last_link) {
    auto fd = open_regular_file(path, follow_last_link);
    if (!fd) return std::unexpected(fd.error());
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

IoResult<std::string> read_regular_file_at_most(const fs::path& path, std::size_t limit, bool follow_last_link) {
    auto fd = open_regular_file(path, follow_last_link);
    if (!fd) return std::unexpected(fd.error());
    return read_at_most(fd->get(), limit);
}

std::error_code write_file_flushed(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) return last_error();
    if (auto error = write_all(fd.get(), bytes)) return error;
    if (::fsync(fd.get()) != 0) return last_error();
    if (!fd.close()) return last_error();
    return {};
}

std::error_code append_to_file(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644));
    if (!fd) return last_error();
    if (auto error = write_all(fd.get(), bytes)) return error;
    if (!fd.close()) return last_error();
    return {};
}

IoResult<UniqueFd> create_file(const fs::path& path, mode_t mode, NewFile existing) {
    const int how = existing == NewFile::exclusive ? O_EXCL : O_TRUNC;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | how, mode));
    if (!fd || ::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
    return fd;
}

namespace {

// renameat2 itself, not the C library's wrapper, which gives EINVAL for ENOSYS.
long renameat2_call(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    return ::syscall(SYS_renameat2, from_folder, from, to_folder, to, flags);
}

// Whether renameat2 can be used in this process; decided once, by a call that names nothing: a
// kernel that has it answers ENOENT, a kernel before it ENOSYS, a sandbox that does not know it EPERM.
bool renameat2_available() {
    static const bool available = [] {
        const long answer = renameat2_call(AT_FDCWD, "", AT_FDCWD, "", RENAME_NOREPLACE);
        const int error = errno;
        if (answer != 0 && (error == ENOSYS || error == EPERM)) {
            std::fprintf(stderr, "renameat2 is refused (%s): moves that must not replace or must exchange take the plain order\n",
                         std::strerror(error));
            return false;
        }
        return true;
    }();
    return available;
}

}  // namespace

std::error_code rename_at(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    if (flags == 0) {
        if (::renameat(from_folder, from, to_folder, to) != 0) return last_error();
        return {};
    }
    if (!renameat2_available()) return std::make_error_code(std::errc::invalid_argument);
    if (renameat2_call(from_folder, from, to_folder, to, flags) != 0) return last_error();
    return {};
}

std::error_code rename_path(const fs::path& from, const fs::path& to, unsigned int flags) {
    return rename_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

bool entry_present(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

std::error_code remove_file_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    return {};
}

std::error_code create_directories(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    return error;
}

IoResult<std::uint64_t> available_bytes(const fs::path& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::unexpected(last_error());
    std::uint64_t free = 0;
    if (__builtin_mul_overflow(std::uint64_t{volume.f_bavail}, std::uint64_t{volume.f_frsize}, &free)) return UINT64_MAX;
    return free;
}

std::optional<fs::path> user_data_home() {
    if (auto xdg = absolute_utf8_path(std::getenv("XDG_DATA_HOME"))) return xdg;
    if (auto home = absolute_utf8_path(std::getenv("HOME"))) return *home / ".local" / "share";
    return std::nullopt;
}

}  // namespace torvane::platform
