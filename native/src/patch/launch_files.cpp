#include "patch/launch_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "patch/file_hash.hpp"
#include "patch/local_content.hpp"

namespace torvane {

namespace {

Result<platform::UniqueFd> inspected(platform::UniqueFd fd, bool expect_folder) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(ErrorKind::repairRequired, kLaunchPathNotInspected);
    if (expect_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return fail(ErrorKind::repairRequired, kLaunchPathNotTrusted);
    return fd;
}

Result<platform::UniqueFd> opened(int fd, bool expect_folder) {
    if (fd < 0) {
        // A link met on the way (or in the last place) is refused by the open itself.
        if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV)
            return fail(ErrorKind::repairRequired, kLaunchPathNotTrusted);
        return fail(ErrorKind::repairRequired, kLaunchPathNotLeased);
    }
    return inspected(platform::UniqueFd(fd), expect_folder);
}

// One signed file opened beneath the version folder and checked through its own descriptor: type,
// size, then its SHA-256 from one read of the whole file.
Result<platform::UniqueFd> verified_file(int base, const PlannedClientFile& file) {
    auto fd = open_trusted_launch_path(base, file.path, false);
    if (!fd) return std::unexpected(fd.error());
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return fail(ErrorKind::repairRequired, kGameFileNotInspected);
    if (static_cast<std::uint64_t>(info.st_size) != file.size) return fail(ErrorKind::repairRequired, kGameFileChanged);
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::repairRequired, kGameFileNotVerified);
    if (*digest != file.sha256) return fail(ErrorKind::repairRequired, kGameFileChanged);
    return fd;
}

}  // namespace

Result<platform::UniqueFd> open_trusted_launch_path(const std::filesystem::path& folder) {
    return opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), true);
}

Result<platform::UniqueFd> open_trusted_launch_path(int base, std::string_view relative, bool expect_folder) {
    const std::string path(relative);
    open_how how{};
    how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (expect_folder ? O_DIRECTORY : 0);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    return opened(static_cast<int>(fd), expect_folder);
}

Result<LaunchFileLease> verify_signed_launch_files(const std::vector<ClientFileEntry>& entries,
                                                   const std::filesystem::path& version_dir, HashLanes lanes) {
    std::vector<PlannedClientFile> planned;
    planned.reserve(entries.size());
    for (const auto& entry : entries) {
        auto file = map_client_file(entry);
        if (!file) return std::unexpected(file.error());
        planned.push_back(std::move(*file));
    }

    auto folder = open_trusted_launch_path(version_dir);
    if (!folder) return std::unexpected(folder.error());
    const int base = folder->get();

    // One slot per file, filled by whichever lane checks it; a slot left empty was never started,
    // which happens only after an earlier file failed.
    std::vector<std::optional<Result<platform::UniqueFd>>> checked(planned.size());
    run_in_lanes(lanes, planned.size(), [&](std::size_t n) {
        checked[n] = verified_file(base, planned[n]);
        return checked[n]->has_value();
    });

    LaunchFileLease lease;
    lease.descriptors.reserve(planned.size() + 1);
    lease.descriptors.push_back(std::move(*folder));
    for (auto& file : checked) {
        if (!file) return fail(ErrorKind::repairRequired, kGameFileNotVerified);
        if (!*file) return std::unexpected(file->error());
        lease.descriptors.push_back(std::move(**file));
    }
    return lease;
}

}  // namespace torvane
