#pragma once

#include <cstddef>

namespace torvane::platform {

// Asks the kernel to back the `length` bytes at `start` (aligned to 2 MiB) with huge pages, so a
// pass over a large buffer takes fewer page faults. Only a hint: a kernel that refuses it changes
// nothing.
void advise_huge_pages(void* start, std::size_t length) noexcept;

}  // namespace torvane::platform
