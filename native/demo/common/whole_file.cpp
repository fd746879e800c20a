/*
 * Writes a file whole: the text goes first to a temporary beside the target, named with the target
 * path plus this process's id, which then replaces the target.
 */
#include "common/whole_file.hpp"

#include <unistd.h>

#include <string>

#include "platform/files.hpp"

namespace torvane::demo {

bool write_whole_file(const std::filesystem::path& path, std::string_view text) {
    const std::filesystem::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
    if (platform::write_file_flushed(temporary, text) || platform::replace_file(temporary, path)) {
        (void)platform::remove_file_if_present(temporary);
        return false;
    }
    return true;
}

}  // namespace torvane::demo
