#include "patch/launch_files.hpp"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>

#include "patch/digest_record.hpp"
#include "patch/file_hash.hpp"
#include "patch/local_content.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane {

namespace {

// An opened launch path with its status as its own descriptor told it, its type already checked.
struct InspectedPath {
    platform::UniqueFd fd;
    platform::FileStatus status;
};

Result<InspectedPath> inspected(platform::UniqueFd fd, bool expect_folder) {
    const auto info = platform::file_status(fd.get());
    if (!info) return fail(ErrorKind::repairRequired, kLaunchPathNotInspected);
    if (expect_folder ? !info->is_folder() : !info->is_regular())
        return fail(ErrorKind::repairRequired, kLaunchPathNotTrusted);
    return InspectedPath{std::move(fd), *info};
}

Result<InspectedPath> opened(std::expected<platform::UniqueFd, std::error_code> fd, bool expect_folder) {
    if (!fd) {
        // A link met on the way (or in the last place) is refused by the open itself.
        const std::error_code error = fd.error();
        if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory ||
            error == std::errc::cross_device_link)
            return fail(ErrorKind::repairRequired, kLaunchPathNotTrusted);
        return fail(ErrorKind::repairRequired, kLaunchPathNotLeased, ErrorCause{"openat2", error});
    }
    return inspected(std::move(*fd), expect_folder);
}

Result<InspectedPath> opened_beneath(int base, std::string_view relative, bool expect_folder) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (expect_folder ? O_DIRECTORY : 0);
    return opened(platform::open_beneath(base, relative, flags), expect_folder);
}

Result<platform::UniqueFd> descriptor_of(Result<InspectedPath> path) {
    if (!path) return std::unexpected(path.error());
    return std::move(path->fd);
}

// A signed file checked through its own descriptor, with its facts as the descriptor told them
// before its bytes were read.
struct VerifiedFile {
    platform::UniqueFd fd;
    std::optional<FileFacts> facts;
};

// One signed file opened beneath the version folder and checked through its own descriptor: type,
// size, then its SHA-256 from one read of the whole file.
Result<VerifiedFile> verified_file(int base, const PlannedClientFile& file) {
    // The status that the type check took through the descriptor is the one the size is checked
    // against and the record's facts come from: nothing is read between the two.
    auto path = opened_beneath(base, file.path, false);
    if (!path) return std::unexpected(path.error());
    if (path->status.size != file.size) return fail(ErrorKind::repairRequired, kGameFileChanged);
    auto digest = hash_open_file(path->fd.get());
    if (!digest) return fail(ErrorKind::repairRequired, kGameFileNotVerified);
    if (*digest != file.sha256) return fail(ErrorKind::repairRequired, kGameFileChanged);
    return VerifiedFile{std::move(path->fd), facts_of(path->status)};
}

}  // namespace

Result<platform::UniqueFd> open_trusted_launch_path(const std::filesystem::path& folder) {
    return descriptor_of(opened(platform::open_folder_nofollow(folder), true));
}

Result<platform::UniqueFd> open_trusted_launch_path(int base, std::string_view relative, bool expect_folder) {
    return descriptor_of(opened_beneath(base, relative, expect_folder));
}

Result<LaunchFileLease> verify_signed_launch_files(const std::vector<ClientFileEntry>& entries,
                                                   const std::filesystem::path& version_dir,
                                                   std::optional<std::size_t> kept, platform::Lanes lanes,
                                                   const std::optional<DigestRecordPlace>& record) {
    // Every path is mapped, on the lanes, before any file is opened; the answer is the first path
    // error in list order, as one entry after another would give it.
    std::vector<PlannedClientFile> planned(entries.size());
    auto mapped = platform::run_in_lanes(lanes, entries.size(), [&](std::size_t n) -> Result<void> {
        auto file = map_client_file(entries[n]);
        if (!file) return std::unexpected(file.error());
        planned[n] = std::move(*file);
        return {};
    });
    if (!mapped) return std::unexpected(mapped.error());

    auto folder = open_trusted_launch_path(version_dir);
    if (!folder) return std::unexpected(folder.error());
    const int base = folder->get();

    // The record is read beside the lanes, on a thread of its own: what it holds decides only what
    // is written of the digests this check takes, never what the check believes.
    std::future<FolderDigests> record_read;
    if (record) record_read = platform::run_beside([&] { return FolderDigests::load(*record, version_dir); });

    // Each lane writes only its own item's slot; a lane holds one file's descriptor at a time and
    // closes it once the file is checked, all but the kept one.
    const std::uint64_t moment = digest_moment();
    platform::UniqueFd kept_fd;
    std::vector<std::optional<FileFacts>> facts(planned.size());
    std::atomic<bool> short_of_descriptors{false};
    auto checked = platform::run_in_lanes(lanes, planned.size(), [&](std::size_t n) -> Result<void> {
        auto file = verified_file(base, planned[n]);
        if (!file) {
            if (lacks_descriptors(file.error())) short_of_descriptors = true;
            return std::unexpected(file.error());
        }
        facts[n] = file->facts;
        if (kept && *kept == n) kept_fd = std::move(file->fd);
        return {};
    });
    // What this check read becomes the record of digests, whose entries it never believes: a file
    // that failed, or was not reached, has no entry, so the next refresh reads it again and plans
    // its repair. A check that ran short of descriptors left files unread for no fault of theirs, and the record
    // (which may itself not have been readable then) stays as it was.
    if (record && !short_of_descriptors) {
        std::vector<DigestRow> taken;
        taken.reserve(planned.size());
        for (std::size_t n = 0; n < planned.size(); ++n)
            if (facts[n]) taken.push_back(DigestRow{planned[n].path, *facts[n], moment, planned[n].sha256});
        replace_folder_digests(*record, version_dir, std::move(taken), record_read.get());
    }
    if (!checked) return std::unexpected(checked.error());
    return LaunchFileLease{std::move(*folder), std::move(kept_fd)};
}

}  // namespace torvane
