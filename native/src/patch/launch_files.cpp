#include "patch/launch_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "patch/file_hash.hpp"
#include "patch/local_content.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane {

namespace {

Result<platform::UniqueFd> inspected(platform::UniqueFd fd, bool expect_folder) {
    const auto info = platform::file_status(fd.get());
    if (!info) return fail(ErrorKind::repairRequired, kLaunchPathNotInspected);
    if (expect_folder ? !S_ISDIR(info->st_mode) : !S_ISREG(info->st_mode))
        return fail(ErrorKind::repairRequired, kLaunchPathNotTrusted);
    return fd;
}

Result<platform::UniqueFd> opened(std::expected<platform::UniqueFd, std::error_code> fd, bool expect_folder) {
    if (!fd) {
        // A link met on the way (or in the last place) is refused by the open itself.
        const std::error_code error = fd.error();
        if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory ||
            error == std::errc::cross_device_link)
            return fail(ErrorKind::repairRequired, kLaunchPathNotTrusted);
        return fail(ErrorKind::repairRequired, kLaunchPathNotLeased);
    }
    return inspected(std::move(*fd), expect_folder);
}

// One signed file opened beneath the version folder and checked through its own descriptor: type,
// size, then its SHA-256 from one read of the whole file.
Result<platform::UniqueFd> verified_file(int base, const PlannedClientFile& file) {
    auto fd = open_trusted_launch_path(base, file.path, false);
    if (!fd) return std::unexpected(fd.error());
    const auto info = platform::file_status(fd->get());
    if (!info) return fail(ErrorKind::repairRequired, kGameFileNotInspected);
    if (static_cast<std::uint64_t>(info->st_size) != file.size) return fail(ErrorKind::repairRequired, kGameFileChanged);
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::repairRequired, kGameFileNotVerified);
    if (*digest != file.sha256) return fail(ErrorKind::repairRequired, kGameFileChanged);
    return fd;
}

}  // namespace

Result<platform::UniqueFd> open_trusted_launch_path(const std::filesystem::path& folder) {
    return opened(platform::open_folder_nofollow(folder), true);
}

Result<platform::UniqueFd> open_trusted_launch_path(int base, std::string_view relative, bool expect_folder) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (expect_folder ? O_DIRECTORY : 0);
    return opened(platform::open_beneath(base, relative, flags), expect_folder);
}

Result<LaunchFileLease> verify_signed_launch_files(const std::vector<ClientFileEntry>& entries,
                                                   const std::filesystem::path& version_dir, platform::Lanes lanes) {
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

    // One slot per file, filled by whichever lane checks it; on a failure the slots close what
    // they hold.
    std::vector<platform::UniqueFd> files(planned.size());
    auto checked = platform::run_in_lanes(lanes, planned.size(), [&](std::size_t n) -> Result<void> {
        auto file = verified_file(base, planned[n]);
        if (!file) return std::unexpected(file.error());
        files[n] = std::move(*file);
        return {};
    });
    if (!checked) return std::unexpected(checked.error());

    LaunchFileLease lease;
    lease.descriptors.reserve(planned.size() + 1);
    lease.descriptors.push_back(std::move(*folder));
    for (auto& file : files) lease.descriptors.push_back(std::move(file));
    return lease;
}

}  // namespace torvane
