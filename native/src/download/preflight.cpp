/*
 * Runs the checks made before a download operation is published. They confirm that the version
 * works as a single folder name, that the item sizes sum without overflow, that the folder can be
 * created, that the volume has room, and that a file can be written and removed there. Each
 * failure carries an error kind and a sentence. run_download_preflight chains only free space,
 * room and the probe, and stops at the first failure.
 */
#include "download/preflight.hpp"

#include <string>

#include "patch/manifest_paths.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/uuid.hpp"

namespace torvane {

namespace {

constexpr std::string_view kUnsafeVersion = "Patch version is not a safe directory name.";
constexpr std::string_view kSizeOverflowed = "Download size overflowed.";
constexpr std::string_view kStorageUnknown = "Available download storage could not be determined.";
constexpr std::string_view kNotWritable = "Download location is not writable.";
constexpr std::string_view kProbeNotRemoved = "Download preflight could not clean up.";
constexpr std::string_view kProbeText = "Torvane launcher preflight";
constexpr std::size_t kMaxVersionFolderBytes = 100;

}  // namespace

Result<void> check_version_folder_name(std::string_view version) {
    auto normalized = normalize_manifest_path(version);
    if (!normalized) return std::unexpected(normalized.error());
    // Rejecting "/" after normalization keeps the version to one path component.
    if (normalized->find('/') != std::string::npos || normalized->size() > kMaxVersionFolderBytes)
        return fail(ErrorKind::invalidManifest, kUnsafeVersion);
    return {};
}

Result<std::uint64_t> total_download_size(const std::vector<DownloadItem>& items) {
    std::uint64_t total = 0;
    for (const auto& item : items)
        if (__builtin_add_overflow(total, item.size, &total)) return fail(ErrorKind::invalidManifest, kSizeOverflowed);
    return total;
}

Result<void> create_download_folder(const std::filesystem::path& folder) {
    // A truthy result from the platform call is treated as failure.
    if (platform::create_directories(folder)) return fail(ErrorKind::installation, kFolderNotCreated);
    return {};
}

Result<std::uint64_t> available_download_bytes(const std::filesystem::path& folder) {
    auto free = platform::available_bytes(folder);
    if (!free) return fail(ErrorKind::disk, kStorageUnknown);
    return *free;
}

Result<void> check_download_room(std::uint64_t total, std::uint64_t free) {
    if (total <= free) return {};
    // The subtraction runs only when total exceeds free, so it cannot wrap: total 5000 and free
    // 3000 give "requires 2000 additional bytes but only 3000 are available".
    return fail(ErrorKind::diskFull, "Download requires " + std::to_string(total - free) + " additional bytes but only " +
                                         std::to_string(free) + " are available.");
}

Result<void> probe_download_folder(const std::filesystem::path& folder) {
    // The probe is made beside the download files, in the folder they are written to: a link the
    // player put in the folder's place is followed once, as the download task follows it.
    auto base = platform::open_folder(folder, /*follow_link=*/true);
    if (!base) return fail(ErrorKind::writeDenied, kNotWritable);
    // A fresh identifier together with exclusive creation keeps the probe from landing on an
    // existing file.
    const std::string name = ".write-probe-" + new_identifier();
    auto probe = platform::create_file_in(base->get(), name, 0600, platform::NewFile::exclusive, platform::NewMode::lessUmask);
    if (!probe) return fail(ErrorKind::writeDenied, kNotWritable);
    // A failed write, flush or close returns here, before removal, so the probe file stays in the
    // folder.
    if (platform::write_all(probe->get(), kProbeText) || platform::flush_file(probe->get()) || !probe->close())
        return fail(ErrorKind::writeDenied, kNotWritable);
    if (platform::remove_file_in(base->get(), name)) return fail(ErrorKind::writeDenied, kProbeNotRemoved);
    return {};
}

Result<void> run_download_preflight(const std::filesystem::path& folder, std::uint64_t total) {
    auto free = available_download_bytes(folder);
    if (!free) return std::unexpected(free.error());
    if (auto room = check_download_room(total, *free); !room) return room;
    return probe_download_folder(folder);
}

}  // namespace torvane
