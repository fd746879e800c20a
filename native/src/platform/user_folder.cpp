/*
 * Chooses the per-user runtime folder and opens it, then accepts it only after checking the opened
 * descriptor: it must be a folder owned by this user with no group or other bits.
 */
#include "platform/user_folder.hpp"

#include "platform/beneath.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace torvane::platform {

std::filesystem::path user_runtime_folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative or empty XDG_RUNTIME_DIR is ignored in favour of the /tmp fallback.
    if (runtime != nullptr && runtime[0] == '/') return std::filesystem::path(runtime) / "torvane";
    return std::filesystem::path("/tmp") / ("torvane-" + std::to_string(::getuid()));
}

IoResult<UniqueFd> open_user_runtime_folder() {
    const std::filesystem::path folder = user_runtime_folder();
    // An existing entry (EEXIST) is accepted here and judged by the checks below; mode 0700
    // applies only to a folder made now.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
    auto opened = open_folder(folder, /*follow_link=*/false);
    if (!opened) return std::unexpected(opened.error());
    const auto status = file_status(opened->get());
    if (!status) return std::unexpected(status.error());
    // The checks run on the open descriptor, so what is judged is what was opened; 077 masks the
    // group and other bits, so a folder of mode 0750 is refused.
    if (!status->is_folder() || status->owner != user_id() || (status->mode & 077) != 0)
        return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
    return opened;
}

}  // namespace torvane::platform
