#pragma once

#include <cstddef>
#include <vector>

#include "patch/local_content.hpp"

namespace torvane {

// An order in which to hand the files out to the lanes that stage them: each folder's files in
// their list order, the folders taken side by side at the same pace, so that files handed out one
// after another lie in different folders whenever the release has more than one. The kernel makes
// a folder's names one at a time, so lanes that stage into one folder wait on each other.
[[nodiscard]] std::vector<std::size_t> spread_over_folders(const std::vector<PlannedClientFile>& files);

}  // namespace torvane
