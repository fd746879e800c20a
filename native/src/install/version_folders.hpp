#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"
#include "core/install_layout.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {

using install_layout::kActiveMarkerName;
using install_layout::kFallbackMarkerName;
using install_layout::kVersionsFolderName;

// Longest marker file read: room for the longest version with white space around it. A longer file
// is not a marker, and nothing past this is read.
inline constexpr std::size_t kMarkerReadLimit = 400;

// The active version named by ".current" or, only when ".current" does not exist, by ".version";
// nothing when neither exists. A marker that is a link counts as what it points to: a dangling link
// does not exist. The text is trimmed and must be one safe folder name of at most 100 bytes.
Result<std::optional<std::string>> read_active_version_marker(const std::filesystem::path& install_root);

// The version text of the one marker file `name` in the install root, read as above; nothing when
// nothing is at that name (links followed). "Installed version marker could not be read." when it
// exists but is not a readable regular file of valid UTF-8, "Installed version marker is invalid."
// when its text breaks the rules or the file is longer than `kMarkerReadLimit`.
Result<std::optional<std::string>> read_version_marker(const std::filesystem::path& install_root,
                                                       std::string_view name);

// The install root's "versions" folder, open as the base of opens beneath it. The install root and
// "versions" may each be a link the player made (a game moved to another disk): each is followed
// once, here, and nothing beneath "versions" is. Every reader and writer of the versions opens it so.
[[nodiscard]] std::expected<platform::UniqueFd, std::error_code> open_versions_folder(const std::filesystem::path& install_root);

// The folder of a version: "versions/<version>" when it is a folder, else the install root itself
// when it holds the release's executable as a regular file (a flat installation), else nothing.
// No link inside the install root is followed but "versions" itself, as `open_versions_folder`
// follows it. `executable` is the release's normalised path.
std::optional<std::filesystem::path> installed_version_dir(const std::filesystem::path& install_root,
                                                           const std::optional<std::string>& version,
                                                           std::string_view executable);

}  // namespace torvane
