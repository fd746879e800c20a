#pragma once

#include <cstdint>
#include <span>

namespace torvane::platform {

// Fills the bytes from getrandom(2). The kernel's source does not fail once it is seeded; if it is
// missing altogether the process cannot make a safe identifier and stops with a message.
void fill_random(std::span<std::uint8_t> bytes);

}  // namespace torvane::platform
