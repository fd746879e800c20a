#include "platform/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.hpp"

namespace torvane::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Whether openat2 can be used in this process; decided once, by a harmless first call. A kernel
// before it gives ENOSYS, a sandbox that does not know it EPERM: the walk below is used then.
bool openat2_available() {
    static const bool available = [] {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
        const int error = errno;
        if (fd >= 0) ::close(static_cast<int>(fd));
        if (fd < 0 && (error == ENOSYS || error == EPERM)) {
            std::fprintf(stderr, "openat2 is refused (%s): opening beneath a folder walks each name with openat and O_NOFOLLOW\n",
                         std::strerror(error));
            return false;
        }
        return true;
    }();
    return available;
}

// The file system and mount an open descriptor is on; the mount only where the kernel tells it.
struct Place {
    dev_t device = 0;
    std::optional<std::uint64_t> mount;
    bool operator==(const Place&) const = default;
};

std::optional<Place> place_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    Place place{info.st_dev, std::nullopt};
    struct statx extended {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_MNT_ID, &extended) == 0 &&
        (extended.stx_mask & STATX_MNT_ID) != 0)
        place.mount = extended.stx_mnt_id;
    return place;
}

bool same_place(const Place& base, const Place& reached) {
    if (base.device != reached.device) return false;
    return !base.mount || !reached.mount || *base.mount == *reached.mount;
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// The same guarantees as openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, one name at a time:
// each folder on the way is opened from the one before with O_NOFOLLOW, so a link anywhere gives
// ELOOP and a name swapped for a link meanwhile is never followed; ".." and an absolute path are
// refused with EXDEV, as leaving the folder is. With `same_mount`, reaching another file system or
// mount gives EXDEV too.
int walk_no_links(int base, std::string_view relative, int flags, bool same_mount) {
    if (relative.starts_with('/')) return fail_with(EXDEV);
    if (relative.empty()) return fail_with(ENOENT);
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= relative.size();) {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view name = relative.substr(start, end - start);
        if (name == "..") return fail_with(EXDEV);
        if (!name.empty() && name != ".") names.emplace_back(name);
        start = end + 1;
    }
    if (names.empty()) names.emplace_back(".");  // the folder itself, as "." names it
    std::optional<Place> origin;
    if (same_mount && !(origin = place_of(base))) return -1;
    auto stays = [&](int fd) {
        if (!same_mount) return true;
        const auto reached = place_of(fd);
        return reached && same_place(*origin, *reached);
    };

    UniqueFd folder;
    int at = base;
    for (std::size_t n = 0; n + 1 < names.size(); ++n) {
        UniqueFd next(::openat(at, names[n].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return -1;
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) return -1;
        if (S_ISLNK(info.st_mode)) return fail_with(ELOOP);
        if (!S_ISDIR(info.st_mode)) return fail_with(ENOTDIR);
        if (!stays(next.get())) return fail_with(EXDEV);
        folder = std::move(next);
        at = folder.get();
    }
    for (;;) {
        UniqueFd last(::openat(at, names.back().c_str(), flags | O_NOFOLLOW));
        if (!last) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!stays(last.get())) return fail_with(EXDEV);
        return last.release();
    }
}

int openat2_no_links(int base, const char* relative, std::uint64_t flags, std::uint64_t resolve = 0) {
    if (!openat2_available())
        return walk_no_links(base, relative, static_cast<int>(flags), (resolve & RESOLVE_NO_XDEV) != 0);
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

bool opening_beneath_walks() { return !openat2_available(); }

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

std::expected<RegularFile, std::error_code> open_regular_beneath(int base, std::string_view relative) {
    const std::string path(relative);
    UniqueFd fd(openat2_no_links(base, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::unexpected(last_error());
    auto status = file_status(fd.get());
    if (!status) return std::unexpected(status.error());
    if (!status->is_regular()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    return RegularFile{std::move(fd), *status};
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

namespace {

// Hands each entry of the open folder but "." and ".." to `take`, read through a stream of its own.
template <class Take>
std::error_code read_folder(int folder, Take take) {
    // The stream owns a descriptor of its own, so closing it leaves `folder` open.
    auto own = duplicate(folder);
    if (!own) return own.error();
    DirectoryStream stream(::fdopendir(own->get()));
    if (!stream) return last_error();
    (void)own->release();
    // A duplicate shares the position of `folder`: list from the start and put it back there after.
    ::rewinddir(stream.get());
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) {
            if (errno != 0) return last_error();
            break;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") take(name, entry->d_type);
    }
    ::rewinddir(stream.get());
    return {};
}

std::optional<FileKind> kind_of_entry(unsigned char type) {
    switch (type) {
        case DT_REG: return FileKind::regular;
        case DT_DIR: return FileKind::folder;
        case DT_LNK: return FileKind::link;
        case DT_UNKNOWN: return std::nullopt;
        default: return FileKind::other;
    }
}

}  // namespace

std::expected<std::vector<std::string>, std::error_code> list_folder(int folder) {
    std::vector<std::string> names;
    if (const auto error = read_folder(folder, [&](std::string_view name, unsigned char) { names.emplace_back(name); }))
        return std::unexpected(error);
    return names;
}

std::expected<std::vector<FolderEntry>, std::error_code> list_folder_entries(int folder) {
    std::vector<FolderEntry> entries;
    const auto error = read_folder(folder, [&](std::string_view name, unsigned char type) {
        entries.push_back(FolderEntry{std::string(name), kind_of_entry(type)});
    });
    if (error) return std::unexpected(error);
    return entries;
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
