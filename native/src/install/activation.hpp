#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace torvane {

// Makes the verified staging folder "versions/<version>" and the active version. An existing folder
// of that version is first moved to "versions/.backup-<version>-<id>"; then the staging folder takes
// its place and ".current" is replaced through a new, exclusively created ".tmp" file holding the
// version and one line feed. Folders move with renameat2(RENAME_NOREPLACE), so nothing is ever
// overwritten; the versions folder is flushed before the marker moves and the install root after,
// so after a power cut the marker never names a folder that is not complete on disk. A failing
// step undoes the earlier ones (the new folder removed, the backup moved back). Blocking.
Result<void> activate_staged_version(const std::filesystem::path& install_root, std::string_view version,
                                     const std::filesystem::path& staging);

}  // namespace torvane
