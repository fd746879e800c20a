/*
 * A fixed-size open-addressing table with linear probing. The slot count is a power of two so that
 * masking wraps the probe, and reaching a free slot ends both insertion and lookup.
 */
#include "patch/path_index.hpp"

#include <bit>
#include <utility>

namespace torvane {

// Twice the count plus two, rounded up to a power of two: 3 entries get 8 slots and 5 entries get
// 16.
PathIndex::PathIndex(std::size_t count) : slots_(std::bit_ceil(count * 2 + 2)) {}

std::optional<std::uint32_t> PathIndex::put(std::string_view path, std::uint32_t position) {
    for (std::size_t at = first_slot(path);; at = (at + 1) & (slots_.size() - 1)) {
        Slot& slot = slots_[at];
        if (!slot.used) {
            slot = {path, position, true};
            return std::nullopt;
        }
        if (slot.path == path) return std::exchange(slot.position, position);
    }
}

std::optional<std::uint32_t> PathIndex::find(std::string_view path) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t at = first_slot(path);; at = (at + 1) & (slots_.size() - 1)) {
        const Slot& slot = slots_[at];
        if (!slot.used) return std::nullopt;
        if (slot.path == path) return slot.position;
    }
}

}  // namespace torvane
