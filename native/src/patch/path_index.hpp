#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

// An index of a list's entries by path, for passes over many files: one hash table of positions,
// no allocation per entry. Internal to the passes over version folders.
namespace torvane {

class PathIndex {
public:
    PathIndex() = default;
    // Room for `count` entries.
    explicit PathIndex(std::size_t count);

    // Enters `position` under `path`; the position already there under the same path, if any, is
    // replaced and answered. `path` must stay valid while the index is used.
    std::optional<std::uint32_t> put(std::string_view path, std::uint32_t position);
    // The position entered under `path`.
    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view path) const;

private:
    struct Slot {
        std::string_view path;
        std::uint32_t position = 0;
        bool used = false;
    };
    [[nodiscard]] std::size_t first_slot(std::string_view path) const {
        return std::hash<std::string_view>{}(path) & (slots_.size() - 1);
    }
    std::vector<Slot> slots_;
};

}  // namespace torvane
