#pragma once

#include <string_view>

// The names of the install root's layout, in one place for every module that reads or writes it:
//
//   .current                           the active-version marker: the version and one line feed
//   .version                           a second marker name, read only when ".current" does not exist
//   .tmp<six letters or digits>        the new marker while it is written, then moved over ".current"
//   versions/<version>/                an installed version, with its receipt folder ".release"
//   versions/.staging-<version>-<id>/  the version being built by the install operation <id>
//   versions/.backup-<version>-<id>/   the folder of the same version that an activation replaces
namespace torvane::install_layout {

inline constexpr std::string_view kActiveMarkerName = ".current";
inline constexpr std::string_view kFallbackMarkerName = ".version";
inline constexpr std::string_view kMarkerTemporaryPrefix = ".tmp";
inline constexpr std::string_view kVersionsFolderName = "versions";
inline constexpr std::string_view kReceiptFolderName = ".release";
inline constexpr std::string_view kStagingPrefix = ".staging-";
inline constexpr std::string_view kBackupPrefix = ".backup-";

}  // namespace torvane::install_layout
