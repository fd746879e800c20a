#include "patch/local_inventory.hpp"

#include <fcntl.h>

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
#include "platform/lanes.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

namespace {

constexpr std::string_view kNotInspected = "Installed game files could not be inspected.";
constexpr std::string_view kNotRead = "An installed game file could not be read.";
constexpr std::string_view kNotVerified = "An installed game file could not be verified.";
constexpr std::string_view kSizesOverflowed = "Local file sizes overflowed.";
constexpr std::string_view kInterrupted = "Patch planning was interrupted.";
constexpr std::string_view kReceiptFolder = install_layout::kReceiptFolderName;

std::string join_relative(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "/" + name;
}

bool is_folder_nofollow(const std::filesystem::path& path) {
    const auto info = platform::path_status(path, /*follow_last_link=*/false);
    return info && info->is_folder();
}

// A digest taken of an installed file, with the file's facts as its descriptor told them.
struct TakenDigest {
    std::string sha256;
    std::optional<FileFacts> facts;
};

// A file that matches an entry by key and size: its digest, or nothing when it vanished after the
// scan (it then counts as absent).
Result<std::optional<TakenDigest>> digest_of(int base, const InstalledFile& file) {
    auto fd = platform::open_regular_beneath(base, file.relative);
    if (!fd) {
        if (fd.error() == std::errc::no_such_file_or_directory) return std::optional<TakenDigest>();
        return fail(ErrorKind::installation, kNotRead, ErrorCause{"openat2", fd.error()});
    }
    const auto status = platform::file_status(fd->get());
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return std::optional<TakenDigest>(TakenDigest{std::move(*digest), status ? facts_of(*status) : std::nullopt});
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
    if (!root) return fail(ErrorKind::installation, kNotInspected, ErrorCause{"open", root.error()});

    // The folders still to list, by their path under the scanned folder ("" for itself). Only the
    // folder being listed is open besides the scanned one, however many folders wait.
    InstalledFileMap files;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        const std::string current = std::move(pending.back());
        pending.pop_back();
        platform::UniqueFd opened;
        if (!current.empty()) {
            auto child = platform::open_beneath(root->get(), current, O_RDONLY | O_DIRECTORY);
            if (!child) return fail(ErrorKind::installation, kNotInspected, ErrorCause{"openat2", child.error()});
            opened = std::move(*child);
        }
        const int listed = current.empty() ? root->get() : opened.get();
        auto names = platform::list_folder(listed);
        if (!names) return fail(ErrorKind::installation, kNotInspected, ErrorCause{"opendir", names.error()});
        for (const std::string& name : *names) {
            const auto status = platform::entry_status(listed, name);
            if (!status) {
                if (status.error() == std::errc::no_such_file_or_directory) continue;  // gone since the listing
                return fail(ErrorKind::installation, kNotInspected);
            }
            const platform::FileStatus& info = *status;
            const std::string relative = join_relative(current, name);
            if (info.is_folder()) {
                if (relative != kReceiptFolder) pending.push_back(relative);
                continue;
            }
            // Links are skipped; FIFOs, sockets and devices are never game files.
            if (!info.is_regular()) continue;
            auto key = normalize_manifest_path(to_utf8_lossy(relative));
            if (!key) return std::unexpected(key.error());
            files[*key] = InstalledFile{folder / relative, relative, info.size, facts_of(info)};
        }
    }
    return files;
}

Result<std::string> hash_installed_file(const std::filesystem::path& full_path) {
    auto fd = platform::open_regular_file(full_path, /*follow_last_link=*/false);
    if (!fd) return fail(ErrorKind::installation, kNotRead, ErrorCause{"open", fd.error()});
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return std::move(*digest);
}

Result<InstalledFileMap> match_local_content(const ClientFileManifest& manifest,
                                             const std::optional<std::filesystem::path>& version_dir,
                                             const std::function<void(const ClientFileEntry&, bool)>& visit,
                                             ContentCheck check, platform::Lanes lanes,
                                             const std::optional<DigestRecordPlace>& record) {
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

    // In list order: each entry's key and the file of that key at the entry's size, if any. A path
    // the rule refuses ends the list there; the files before it are still hashed, so a failure
    // among them is answered first, as one entry after another would answer.
    std::vector<std::string> keys;
    std::vector<std::optional<InstalledFile>> candidates;
    keys.reserve(manifest.files.size());
    candidates.reserve(manifest.files.size());
    std::optional<LauncherError> refused_path;
    for (const ClientFileEntry& entry : manifest.files) {
        auto key = normalize_manifest_path(entry.path);
        if (!key) {
            refused_path = key.error();
            break;
        }
        auto found = installed.extract(*key);
        if (found && found.mapped().size == entry.size) candidates.emplace_back(std::move(found.mapped()));
        else candidates.emplace_back();
        keys.push_back(std::move(*key));
    }

    std::vector<bool> held(candidates.size());
    if (check == ContentCheck::already_verified) {
        for (std::size_t n = 0; n < candidates.size(); ++n) held[n] = candidates[n].has_value();
    } else {
        // A file the record vouches for is not read; every other one is hashed and its digest goes
        // into the record. Each lane writes only its own item's slots.
        const bool recorded = record && version_dir && base;
        const std::map<std::string, DigestEntry> known =
            recorded ? load_folder_digests(*record, *version_dir) : std::map<std::string, DigestEntry>();
        const std::uint64_t moment = digest_moment();
        std::vector<char> matched(candidates.size());
        std::vector<char> relied_on(candidates.size());
        std::vector<std::optional<DigestEntry>> taken(candidates.size());
        auto hashed = platform::run_in_lanes(lanes, candidates.size(), [&](std::size_t n) -> Result<void> {
            if (!candidates[n]) return {};
            const std::string_view listed = manifest.files[n].sha256;
            if (auto entry = known.find(keys[n]); entry != known.end() && candidates[n]->facts) {
                if (auto digest = vouched_digest(entry->second, *candidates[n]->facts)) {
                    matched[n] = equals_ignoring_ascii_case(*digest, listed);
                    relied_on[n] = 1;
                    return {};
                }
            }
            auto digest = digest_of(base.get(), *candidates[n]);
            if (!digest) return std::unexpected(digest.error());
            if (!*digest) return {};
            matched[n] = equals_ignoring_ascii_case((*digest)->sha256, listed);
            if ((*digest)->facts) taken[n] = DigestEntry{*(*digest)->facts, moment, std::move((*digest)->sha256)};
            return {};
        });
        if (!hashed) return std::unexpected(hashed.error());
        for (std::size_t n = 0; n < candidates.size(); ++n) held[n] = matched[n] != 0;
        if (recorded && !refused_path) {
            DigestChanges changes;
            changes.whole_folder = true;
            for (std::size_t n = 0; n < candidates.size(); ++n) {
                if (taken[n]) changes.taken.emplace(keys[n], std::move(*taken[n]));
                if (relied_on[n]) changes.relied_on.push_back(keys[n]);
            }
            update_folder_digests(*record, *version_dir, changes);
        }
    }
    if (refused_path) return std::unexpected(std::move(*refused_path));

    for (std::size_t n = 0; n < candidates.size(); ++n) visit(manifest.files[n], held[n]);
    return installed;
}

Result<PatchPlan> inventory_local_content(const ClientFileManifest& manifest,
                                          const std::optional<std::filesystem::path>& version_dir,
                                          ContentCheck check, platform::Lanes lanes,
                                          const std::optional<DigestRecordPlace>& record) {
    PatchPlan plan;
    auto unnamed = match_local_content(manifest, version_dir, [&](const ClientFileEntry& entry, bool retained) {
        if (retained) {
            ++plan.retainedFiles;
            plan.retainedBytes += entry.size;
        } else {
            ++plan.downloadFiles;
            plan.downloadBytes += entry.size;
        }
    }, check, lanes, record);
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
                                              std::optional<std::filesystem::path> version_dir,
                                              std::optional<DigestRecordPlace> record) {
    try {
        co_return co_await runtime.run_blocking(
            [&] {
                return inventory_local_content(manifest, version_dir, ContentCheck::hash,
                                               {&runtime.blocking_pool(), platform::file_pass_lanes()}, record);
            });
    } catch (...) {
        co_return fail(ErrorKind::installation, kInterrupted);
    }
}

}  // namespace torvane
