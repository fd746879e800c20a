/*
 * Turns manifest entries into the forms used for installation and download. `verify_local_content`
 * reuses `match_local_content` with hashing and gathers a download item from each entry the visit
 * reports as not held.
 */
#include "patch/local_content.hpp"

#include "patch/local_inventory.hpp"
#include "patch/manifest_paths.hpp"

namespace torvane {

Result<PlannedClientFile> map_client_file(const ClientFileEntry& entry) {
    auto path = normalize_manifest_path(entry.path);
    if (!path) return std::unexpected(path.error());
    return PlannedClientFile{std::move(*path), ascii_lower(entry.sha256), entry.size};
}

Result<std::vector<DownloadItem>> verify_local_content(const ClientFileManifest& manifest,
                                                       const std::optional<std::filesystem::path>& version_dir,
                                                       platform::Lanes lanes) {
    std::vector<DownloadItem> items;
    auto matched = match_local_content(manifest, version_dir, [&](const ClientFileEntry& entry, bool held) {
        // Visits come in manifest order and only after every hash has succeeded, so on failure
        // `items` stays empty.
        if (held) return;
        // The listed address comes first among the sources, then the mirrors in their order.
        DownloadItem item{ascii_lower(entry.sha256), {entry.url}, entry.size};
        item.sources.insert(item.sources.end(), entry.mirrors.begin(), entry.mirrors.end());
        items.push_back(std::move(item));
    }, ContentCheck::hash, lanes);
    // The sizes of unnamed files are dropped here.
    if (!matched) return std::unexpected(matched.error());
    return items;
}

}  // namespace torvane
