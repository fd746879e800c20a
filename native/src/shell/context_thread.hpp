#pragma once

#include <cstddef>
#include <functional>

namespace torvane::shell {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new, short-lived thread with an 8 MiB stack and waits for it to finish. False
// when the thread cannot be created; `work` has not run then.
bool run_on_context_thread(const std::function<void()>& work) noexcept;

}  // namespace torvane::shell
