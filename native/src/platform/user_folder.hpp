#pragma once

#include <filesystem>
#include <system_error>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace torvane::platform {

// The launcher's private folder of this user on this machine, for what no other user may create,
// remove, rename, link or hold: "$XDG_RUNTIME_DIR/torvane" when that variable is an absolute path,
// else "/tmp/torvane-<uid>". The launch sockets live there (the game finds its socket by the same
// rule), and so do the machine-local lock files.
[[nodiscard]] std::filesystem::path user_runtime_folder();

// The folder, made with mode 0700 when it is missing and opened without following a link, only when
// it is a real folder owned by this user (`user_id`) with no group or other permission bit; any
// other is refused with `std::errc::operation_not_permitted`, and left as it is.
[[nodiscard]] IoResult<UniqueFd> open_user_runtime_folder();

}  // namespace torvane::platform
