#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torvane {

// Names in the install root.
inline constexpr std::string_view kActiveMarkerName = ".current";
inline constexpr std::string_view kFallbackMarkerName = ".version";
inline constexpr std::string_view kVersionsFolderName = "versions";

// The active version named by ".current" or, only when ".current" does not exist, by ".version";
// nothing when neither exists. The text is trimmed and must be one safe folder name of at most 100
// bytes. No link is followed: a marker that is a link cannot be read.
Result<std::optional<std::string>> read_active_version_marker(const std::filesystem::path& install_root);

// The folder of a version: "versions/<version>" when it is a folder, else the install root itself
// when it holds the release's executable as a regular file (a flat installation), else nothing.
// No link inside the install root is followed. `executable` is the release's normalised path.
std::optional<std::filesystem::path> installed_version_dir(const std::filesystem::path& install_root,
                                                           const std::optional<std::string>& version,
                                                           std::string_view executable);

}  // namespace torvane
