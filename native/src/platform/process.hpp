#pragma once

#include <string>
#include <system_error>
#include <vector>

namespace torvane::platform {

// Starts a program found on PATH with the given arguments, without a shell, with its standard
// streams on /dev/null and the launcher's environment, and does not wait for it. Its exit is
// collected in the background so it never lingers as a zombie.
[[nodiscard]] std::error_code spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace torvane::platform
