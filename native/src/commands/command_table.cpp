#include "commands/command_table.hpp"

#include <algorithm>

namespace torvane {

void CommandTable::add(CommandEntry entry) { entries_.push_back(std::move(entry)); }

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
    // Names are compared byte for byte: letter case and blanks count.
    auto found = std::ranges::find_if(entries_, [&](const CommandEntry& e) {
        return e.name.size() == name.size() && e.name == name;
    });
    return found == entries_.end() ? nullptr : &*found;
}

Refusal argument_refusal(std::string_view key, std::string_view command, std::string_view detail) {
    return Refusal{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                   "`: " + std::string(detail)};
}

std::expected<std::string, Refusal> text_argument(const json::Value& args, std::string_view key,
                                                  std::string_view command) {
    auto value = json::read_text(args, key);
    if (!value) return std::unexpected(argument_refusal(key, command, value.error().detail));
    return std::move(*value);
}

std::expected<const json::Value*, Refusal> object_argument(const json::Value& args, std::string_view key,
                                                           std::string_view command) {
    auto value = json::read_object(args, key);
    if (!value) return std::unexpected(argument_refusal(key, command, value.error().detail));
    return *value;
}

}  // namespace torvane
