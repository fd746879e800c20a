/*
 * Reads the version markers in the install root and finds the installed version's folder. A marker
 * must be valid UTF-8 and, once trimmed, one safe path segment of at most 100 bytes. The active
 * name is tried first, and the fallback name only when nothing is there. The version folder is
 * "versions/<version>" when it exists there; otherwise it is the install root itself, when the
 * executable is found in it as a regular file.
 */
#include "install/version_folders.hpp"


#include "core/text.hpp"
#include "patch/manifest_paths.hpp"
#include "platform/beneath.hpp"
#include "platform/files.hpp"

namespace torvane {

namespace {

constexpr std::string_view kMarkerNotRead = "Installed version marker could not be read.";
constexpr std::string_view kMarkerInvalid = "Installed version marker is invalid.";
constexpr std::size_t kMaxMarkerBytes = 100;

// Whether the marker's metadata can be read, following links: a dangling link is no marker.
bool present(const std::filesystem::path& path) {
    return platform::path_status(path, /*follow_last_link=*/true).has_value();
}

}  // namespace

Result<std::optional<std::string>> read_version_marker(const std::filesystem::path& install_root,
                                                       std::string_view name) {
    const auto marker = install_root / name;
    // No marker gives an empty result, not an error, so the caller may try the next name.
    if (!present(marker)) return std::optional<std::string>();
    auto bytes = platform::read_regular_file_at_most(marker, kMarkerReadLimit);
    if (!bytes) return fail(ErrorKind::installation, kMarkerNotRead);
    // A read longer than kMarkerReadLimit counts as an invalid marker, not an unread one.
    if (bytes->size() > kMarkerReadLimit) return fail(ErrorKind::installation, kMarkerInvalid);
    if (!is_valid_utf8(*bytes)) return fail(ErrorKind::installation, kMarkerNotRead);
    const std::string_view version = trim_unicode_whitespace(*bytes);
    // The version is checked after trimming, and must hold no slash or backslash, so it names one
    // folder under versions.
    if (version.size() > kMaxMarkerBytes || !is_safe_relative_path(version) ||
        version.find_first_of("/\\") != std::string_view::npos)
        return fail(ErrorKind::installation, kMarkerInvalid);
    return std::optional<std::string>(version);
}

Result<std::optional<std::string>> read_active_version_marker(const std::filesystem::path& install_root) {
    for (std::string_view name : {kActiveMarkerName, kFallbackMarkerName}) {
        auto version = read_version_marker(install_root, name);
        // An error or a found version ends the search; only an absent marker lets the fallback
        // name be read.
        if (!version || *version) return version;
        // Nothing at this name: a ".current" that exists but cannot be read is never passed over.
    }
    return std::optional<std::string>();
}

std::expected<platform::UniqueFd, std::error_code> open_versions_folder(const std::filesystem::path& install_root) {
    return platform::open_folder(install_root / kVersionsFolderName, /*follow_link=*/true);
}

std::optional<std::filesystem::path> installed_version_dir(const std::filesystem::path& install_root,
                                                           const std::optional<std::string>& version,
                                                           std::string_view executable) {
    if (version) {
        auto versions = open_versions_folder(install_root);
        // The version folder is looked up beneath the opened versions folder, not by a plain path
        // join.
        if (versions && platform::is_folder_beneath(versions->get(), *version))
            return install_root / kVersionsFolderName / *version;
    }
    // The install root itself may be a link the player made; nothing inside it is followed.
    auto root = platform::open_folder(install_root, /*follow_link=*/true);
    if (!root) return std::nullopt;
    // Without a usable version folder, the install root counts as the version's folder only when
    // the executable opens beneath it as a regular file.
    if (platform::open_regular_beneath(root->get(), executable)) return install_root;
    return std::nullopt;
}

}  // namespace torvane
