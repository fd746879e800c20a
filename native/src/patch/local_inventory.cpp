#include "patch/local_inventory.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <deque>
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
// The names of a folder whose status one lane asks for at a time.
constexpr std::size_t kStatusSlice = 128;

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
Result<std::optional<TakenDigest>> digest_of(int base, std::string_view relative) {
    auto opened = platform::open_regular_beneath(base, relative);
    if (!opened) {
        if (opened.error() == std::errc::no_such_file_or_directory) return std::optional<TakenDigest>();
        return fail(ErrorKind::installation, kNotRead, ErrorCause{"openat2", opened.error()});
    }
    auto digest = hash_open_file(opened->fd.get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return std::optional<TakenDigest>(TakenDigest{std::move(*digest), facts_of(opened->status)});
}

// The key of a path found on disk: the path itself when the path rule gives it back unchanged (as
// it does for every path a release lays out), else the rule's form of its text.
Result<std::optional<std::string>> key_of_found(std::string_view relative) {
    if (is_valid_utf8(relative) && is_normalized_manifest_path(relative)) return std::optional<std::string>();
    auto key = normalize_manifest_path(to_utf8_lossy(relative));
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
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

InstalledFiles::File InstalledFiles::file(std::size_t n) const {
    const Found& found = files_[n];
    const std::string_view paths(*paths_);
    return File{paths.substr(found.key_at, found.key_size), paths.substr(found.relative_at, found.relative_size),
                found.size, found.facts};
}

std::optional<std::size_t> InstalledFiles::find(std::string_view key) const {
    const auto found = by_key_.find(key);
    if (!found) return std::nullopt;
    return *found;
}

void InstalledFiles::index() {
    by_key_ = PathIndex(files_.size());
    const std::string_view paths(*paths_);
    for (std::size_t n = 0; n < files_.size(); ++n) {
        const Found& found = files_[n];
        if (auto earlier = by_key_.put(paths.substr(found.key_at, found.key_size), static_cast<std::uint32_t>(n)))
            files_[*earlier].kept = false;
    }
}

Result<InstalledFiles> scan_installed_files(const std::filesystem::path& folder, platform::Lanes lanes,
                                            ScanDetail detail) {
    auto root = platform::open_folder_nofollow(folder);
    if (!root) return fail(ErrorKind::installation, kNotInspected, ErrorCause{"open", root.error()});

    // The folders still to list, by their path under the scanned folder ("" for itself). Only the
    // folder being listed is open besides the scanned one, however many folders wait.
    InstalledFiles found;
    std::vector<std::string> pending{""};
    std::string relative;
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
        auto entries = platform::list_folder_entries(listed);
        if (!entries) return fail(ErrorKind::installation, kNotInspected, ErrorCause{"opendir", entries.error()});
        // The status of every name that needs one, asked on the lanes a slice at a time (the system
        // answers each from the folder's entries in memory, and one processor asks a fraction of
        // what several do), then taken in the listing's order.
        const auto needs_status = [&](std::size_t n) {
            return detail == ScanDetail::status || !(*entries)[n].kind;
        };
        std::vector<platform::IoResult<platform::FileStatus>> statuses(entries->size());
        const std::size_t slices = (entries->size() + kStatusSlice - 1) / kStatusSlice;
        (void)platform::run_in_lanes(lanes, slices, [&](std::size_t slice) -> Result<void> {
            const std::size_t end = std::min(entries->size(), (slice + 1) * kStatusSlice);
            for (std::size_t n = slice * kStatusSlice; n < end; ++n)
                if (needs_status(n)) statuses[n] = platform::entry_status(listed, (*entries)[n].name);
            return {};
        });
        for (std::size_t n = 0; n < entries->size(); ++n) {
            const std::string& name = (*entries)[n].name;
            const platform::FileStatus* info = nullptr;
            if (needs_status(n)) {
                const auto& status = statuses[n];
                if (!status) {
                    if (status.error() == std::errc::no_such_file_or_directory) continue;  // gone since the listing
                    return fail(ErrorKind::installation, kNotInspected);
                }
                info = &*status;
            }
            const platform::FileKind kind = info ? info->kind : *(*entries)[n].kind;
            relative.assign(current);
            if (!relative.empty()) relative += '/';
            relative += name;
            if (kind == platform::FileKind::folder) {
                if (relative != kReceiptFolder) pending.push_back(relative);
                continue;
            }
            // Links are skipped; FIFOs, sockets and devices are never game files.
            if (kind != platform::FileKind::regular) continue;
            auto key = key_of_found(relative);
            if (!key) return std::unexpected(key.error());
            InstalledFiles::Found file;
            if (info) {
                file.size = info->size;
                file.facts = facts_of(*info);
            }
            file.relative_at = static_cast<std::uint32_t>(found.paths_->size());
            file.relative_size = static_cast<std::uint32_t>(relative.size());
            *found.paths_ += relative;
            file.key_at = file.relative_at;
            file.key_size = file.relative_size;
            if (*key) {
                file.key_at = static_cast<std::uint32_t>(found.paths_->size());
                file.key_size = static_cast<std::uint32_t>((*key)->size());
                *found.paths_ += **key;
            }
            found.files_.push_back(file);
        }
    }
    found.index();
    return found;
}

Result<std::string> hash_installed_file(const std::filesystem::path& full_path) {
    auto fd = platform::open_regular_file(full_path, /*follow_last_link=*/false);
    if (!fd) return fail(ErrorKind::installation, kNotRead, ErrorCause{"open", fd.error()});
    auto digest = hash_open_file(fd->get());
    if (!digest) return fail(ErrorKind::installation, kNotVerified);
    return std::move(*digest);
}

Result<std::vector<std::uint64_t>> match_local_content(const ClientFileManifest& manifest,
                                                       const std::optional<std::filesystem::path>& version_dir,
                                                       const std::function<void(const ClientFileEntry&, bool)>& visit,
                                                       ContentCheck check, platform::Lanes lanes,
                                                       const std::optional<DigestRecordPlace>& record) {
    // Files verified through their own descriptors just before need only their names; their sizes
    // were checked then.
    const ScanDetail detail = check == ContentCheck::already_verified ? ScanDetail::kinds : ScanDetail::status;
    InstalledFiles installed;
    platform::UniqueFd base;
    if (version_dir && is_folder_nofollow(*version_dir)) {
        auto scanned = scan_installed_files(*version_dir, lanes, detail);
        if (!scanned) return std::unexpected(scanned.error());
        installed = std::move(*scanned);
        auto opened = platform::open_folder_nofollow(*version_dir);
        if (!opened) return fail(ErrorKind::installation, kNotInspected);
        base = std::move(*opened);
    }

    // In list order: each entry's key and the file of that key at the entry's size, if any. A path
    // the rule refuses ends the list there; the files before it are still hashed, so a failure
    // among them is answered first, as one entry after another would answer. A key is the entry's
    // own text when the rule gives it back unchanged.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::string_view> keys;
    std::vector<std::size_t> candidates;
    std::deque<std::string> rewritten;
    std::vector<char> taken_out(installed.count());
    keys.reserve(manifest.files.size());
    candidates.reserve(manifest.files.size());
    std::optional<LauncherError> refused_path;
    for (const ClientFileEntry& entry : manifest.files) {
        std::string_view key = entry.path;
        if (!is_normalized_manifest_path(key)) {
            auto normalized = normalize_manifest_path(entry.path);
            if (!normalized) {
                refused_path = normalized.error();
                break;
            }
            key = rewritten.emplace_back(std::move(*normalized));
        }
        std::size_t candidate = kNone;
        if (auto found = installed.find(key); found && !taken_out[*found]) {
            taken_out[*found] = 1;
            if (detail == ScanDetail::kinds || installed.file(*found).size == entry.size) candidate = *found;
        }
        candidates.push_back(candidate);
        keys.push_back(key);
    }

    std::vector<char> held(candidates.size());
    if (check == ContentCheck::already_verified) {
        for (std::size_t n = 0; n < candidates.size(); ++n) held[n] = candidates[n] != kNone;
    } else {
        // A file the record vouches for is not read; every other one is hashed on the lanes and its
        // digest goes into the record. Each lane writes only its own item's slots.
        const bool recorded = record && version_dir && base;
        const FolderDigests known = recorded ? FolderDigests::load(*record, *version_dir) : FolderDigests();
        const std::uint64_t moment = digest_moment();
        std::vector<DigestRow> rows(candidates.size());
        std::vector<std::string> digests(candidates.size());
        std::vector<std::size_t> to_hash;
        for (std::size_t n = 0; n < candidates.size(); ++n) {
            if (candidates[n] == kNone) continue;
            const InstalledFiles::File file = installed.file(candidates[n]);
            if (const DigestRow* row = known.find(keys[n], n); row && file.facts && vouches(row->facts, row->taken_ns, *file.facts)) {
                held[n] = equals_ignoring_ascii_case(row->sha256, manifest.files[n].sha256);
                rows[n] = *row;
                continue;
            }
            to_hash.push_back(n);
        }
        auto hashed = platform::run_in_lanes(lanes, to_hash.size(), [&](std::size_t item) -> Result<void> {
            const std::size_t n = to_hash[item];
            auto digest = digest_of(base.get(), installed.file(candidates[n]).relative);
            if (!digest) return std::unexpected(digest.error());
            if (!*digest) return {};
            held[n] = equals_ignoring_ascii_case((*digest)->sha256, manifest.files[n].sha256);
            if ((*digest)->facts) {
                digests[n] = std::move((*digest)->sha256);
                rows[n] = DigestRow{keys[n], *(*digest)->facts, moment, digests[n]};
            }
            return {};
        });
        if (!hashed) return std::unexpected(hashed.error());
        if (recorded && !refused_path) {
            std::erase_if(rows, [](const DigestRow& row) { return row.path.empty(); });
            write_folder_digests(*record, *version_dir, rows, known);
        }
    }
    if (refused_path) return std::unexpected(std::move(*refused_path));

    for (std::size_t n = 0; n < candidates.size(); ++n) visit(manifest.files[n], held[n] != 0);
    std::vector<std::uint64_t> unnamed;
    for (std::size_t n = 0; n < installed.count(); ++n) {
        if (!installed.kept(n) || taken_out[n]) continue;
        // A file no entry names was listed by its kind alone: its size is asked for now.
        std::uint64_t size = installed.file(n).size;
        if (detail == ScanDetail::kinds) {
            const auto fd = platform::open_beneath(base.get(), installed.file(n).relative, O_PATH);
            const auto status = fd ? platform::file_status(fd->get()) : platform::IoResult<platform::FileStatus>();
            size = fd && status ? status->size : 0;
        }
        unnamed.push_back(size);
    }
    return unnamed;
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
    for (const std::uint64_t size : *unnamed) {
        if (plan.reclaimableBytes > std::numeric_limits<std::uint64_t>::max() - size)
            return fail(ErrorKind::installation, kSizesOverflowed);
        plan.reclaimableBytes += size;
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
