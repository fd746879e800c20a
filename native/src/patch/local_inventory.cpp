#include "patch/local_inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "core/install_layout.hpp"
#include "core/text.hpp"
#include "patch/file_hash.hpp"
#include "patch/manifest_paths.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

namespace {

constexpr std::string_view kNotInspected = "Installed game files could not be inspected.";
constexpr std::string_view kNotRead = "An installed game file could not be read.";
constexpr std::string_view kNotVerified = "An installed game file could not be verified.";
constexpr std::string_view kSizesOverflowed = "Local file sizes overflowed.";
constexpr std::string_view kInterrupted = "Patch planning was interrupted.";
constexpr std::string_view kReceiptFolder = install_layout::kReceiptFolderName;

struct PendingFolder {
    platform::UniqueFd fd;
    std::string relative;  // "" for the scanned folder itself
};

std::string join_relative(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

bool is_folder_nofollow(const std::filesystem::path& path) {
    const auto info = platform::path_status(path, /*follow_last_link=*/false);
    return info && S_ISDIR(info->st_mode);
}

// A file that matches an entry by key and size: its digest, or nothing when it vanished after the
// scan (it then counts as absent).
Result<std::optional<std::string>> digest_of(int base, const InstalledFile& file) {
    auto fd = platform::open_regular_beneath(base, file.relative);
    if (!fd) {
        if (fd.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
        return fail(ErrorKind::installation, kNotRead);
    }
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return std::optional<std::string>(std::move(*digest));
}

}  // namespace

json::Value serialize_patch_plan(const PatchPlan& plan) {
    json::Value value;
    value["retainedFiles"] = plan.retainedFiles;
    value["downloadFiles"] = plan.downloadFiles;
    value["removeFiles"] = plan.removeFiles;
    value["retainedBytes"] = plan.retainedBytes;
    value["downloadBytes"] = plan.downloadBytes;
    value["reclaimableBytes"] = plan.reclaimableBytes;
    value["requiredStagingBytes"] = plan.requiredStagingBytes;
    return value;
}

Result<InstalledFileMap> scan_installed_files(const std::filesystem::path& folder) {
    auto root = platform::open_folder_nofollow(folder);
    if (!root) return fail(ErrorKind::installation, kNotInspected);

    InstalledFileMap files;
    std::vector<PendingFolder> stack;
    stack.push_back({std::move(*root), ""});
    while (!stack.empty()) {
        PendingFolder current = std::move(stack.back());
        stack.pop_back();
        // `current.fd` stays valid for fstatat and openat.
        auto names = platform::list_folder(current.fd.get());
        if (!names) return fail(ErrorKind::installation, kNotInspected);
        for (const std::string& name : *names) {
            const auto status = platform::entry_status(current.fd.get(), name);
            if (!status) {
                if (status.error() == std::errc::no_such_file_or_directory) continue;  // gone since the listing
                return fail(ErrorKind::installation, kNotInspected);
            }
            const platform::FileStatus& info = *status;
            const std::string relative = join_relative(current.relative, name);
            if (S_ISDIR(info.st_mode)) {
                if (relative == kReceiptFolder) continue;
                auto child = platform::open_beneath(current.fd.get(), name, O_RDONLY | O_DIRECTORY);
                if (!child) return fail(ErrorKind::installation, kNotInspected);
                stack.push_back({std::move(*child), relative});
                continue;
            }
            // Links are skipped; FIFOs, sockets and devices are never game files.
            if (!S_ISREG(info.st_mode)) continue;
            auto key = normalize_manifest_path(to_utf8_lossy(relative));
            if (!key) return std::unexpected(key.error());
            files[*key] = InstalledFile{folder / relative, relative, static_cast<std::uint64_t>(info.st_size)};
        }
    }
    return files;
}

Result<std::string> hash_installed_file(const std::filesystem::path& full_path) {
    auto fd = platform::open_regular_file(full_path, /*follow_last_link=*/false);
    if (!fd) return fail(ErrorKind::installation, kNotRead);
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return std::move(*digest);
}

Result<InstalledFileMap> match_local_content(const ClientFileManifest& manifest,
                                             const std::optional<std::filesystem::path>& version_dir,
                                             const std::function<void(const ClientFileEntry&, bool)>& visit,
                                             ContentCheck check) {
    InstalledFileMap installed;
    platform::UniqueFd base;
    if (version_dir && is_folder_nofollow(*version_dir)) {
        auto scanned = scan_installed_files(*version_dir);
        if (!scanned) return std::unexpected(scanned.error());
        installed = std::move(*scanned);
        auto opened = platform::open_folder_nofollow(*version_dir);
        if (!opened) return fail(ErrorKind::installation, kNotInspected);
        base = std::move(*opened);
    }

    for (const ClientFileEntry& entry : manifest.files) {
        auto key = normalize_manifest_path(entry.path);
        if (!key) return std::unexpected(key.error());
        bool retained = false;
        if (auto found = installed.extract(*key); found && found.mapped().size == entry.size) {
            retained = true;
            if (check == ContentCheck::hash) {
                auto digest = digest_of(base.get(), found.mapped());
                if (!digest) return std::unexpected(digest.error());
                retained = digest->has_value() && equals_ignoring_ascii_case(**digest, entry.sha256);
            }
        }
        visit(entry, retained);
    }
    return installed;
}

Result<PatchPlan> inventory_local_content(const ClientFileManifest& manifest,
                                          const std::optional<std::filesystem::path>& version_dir,
                                          ContentCheck check) {
    PatchPlan plan;
    auto unnamed = match_local_content(manifest, version_dir, [&](const ClientFileEntry& entry, bool retained) {
        if (retained) {
            ++plan.retainedFiles;
            plan.retainedBytes += entry.size;
        } else {
            ++plan.downloadFiles;
            plan.downloadBytes += entry.size;
        }
    }, check);
    if (!unnamed) return std::unexpected(unnamed.error());
    for (const auto& [key, file] : *unnamed) {
        if (plan.reclaimableBytes > std::numeric_limits<std::uint64_t>::max() - file.size)
            return fail(ErrorKind::installation, kSizesOverflowed);
        plan.reclaimableBytes += file.size;
        ++plan.removeFiles;
    }
    plan.requiredStagingBytes = manifest.totalSize;
    return plan;
}

asio::awaitable<Result<PatchPlan>> plan_patch(platform::Runtime& runtime, ClientFileManifest manifest,
                                              std::optional<std::filesystem::path> version_dir) {
    try {
        co_return co_await runtime.run_blocking(
            [&] { return inventory_local_content(manifest, version_dir); });
    } catch (...) {
        co_return fail(ErrorKind::installation, kInterrupted);
    }
}

}  // namespace torvane
