#pragma once

#include <filesystem>
#include <string_view>

namespace torvane::demo {

// Writes the file through a temporary file beside it and a rename, so a reader that waits for it sees
// no file or the whole text, never part of it. False when either step failed (no temporary is left).
bool write_whole_file(const std::filesystem::path& path, std::string_view text);

}  // namespace torvane::demo
