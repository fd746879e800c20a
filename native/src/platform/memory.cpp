/*
 * Forwards the huge-page hint to madvise, dropping any error it returns.
 */
#include "platform/memory.hpp"

#include <sys/mman.h>

namespace torvane::platform {

void advise_huge_pages(void* start, std::size_t length) noexcept { (void)::madvise(start, length, MADV_HUGEPAGE); }

}  // namespace torvane::platform
