/*
 * The command table and the reading of command arguments. CommandTable keeps entries in the order
 * they were added and finds one by exact name. CommandArgs reads a single member straight from the
 * call's JSON text each time it is asked. The free readers turn a read fault into refusal text
 * that names the key and the command.
 */
#include "commands/command_table.hpp"

#include <algorithm>

#include "core/json_reader.hpp"

namespace torvane {

void CommandTable::add(CommandEntry entry) { entries_.push_back(std::move(entry)); }

const CommandEntry* CommandTable::find(std::string_view name) const noexcept {
    // Names are compared byte for byte: letter case and blanks count.
    auto found = std::ranges::find_if(entries_, [&](const CommandEntry& e) {
        return e.name.size() == name.size() && e.name == name;
    });
    // The first match wins, so a later entry whose name was already added is never found.
    return found == entries_.end() ? nullptr : &*found;
}

Refusal argument_refusal(std::string_view key, std::string_view command, std::string_view detail) {
    // Example: key "email", command "verify_email_code" and detail "\"email\" is missing" give
    // invalid args `email` for command `verify_email_code`: "email" is missing.
    return Refusal{"invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                   "`: " + std::string(detail)};
}

namespace {

// The words of the typed reads of a tree, which the page's callers know: "\"key\" is missing".
json::JsonFault member_fault(std::string_view key, std::string_view what) {
    return json::JsonFault{"\"" + std::string(key) + "\" " + std::string(what)};
}

}  // namespace

json::Read<std::string_view> CommandArgs::member(std::string_view key) const {
    json::StrictReader reader(text());
    std::string_view value;
    std::uint64_t found = 0;
    // Each call scans the text again. Only `key` is captured, as its raw value text, and every
    // other member is skipped.
    const bool object = reader.peek() == '{' &&
                        reader.read_members(
                            1, [&](std::size_t) { return key; },
                            [&](std::size_t) { return reader.read_value_text(value); },
                            [&](std::string_view) { return reader.skip_value(); }, found);
    if (!object) return std::unexpected(json::JsonFault{"not an object"});
    if (found == 0) return std::unexpected(member_fault(key, "is missing"));
    return value;
}

json::Read<std::string> CommandArgs::text_member(std::string_view key) const {
    auto value = member(key);
    if (!value) return std::unexpected(value.error());
    json::StrictReader reader(*value);
    std::string text;
    // The raw text is read again as a JSON string, so a number or an object here gives "is not a
    // string".
    if (!reader.read_value(text)) return std::unexpected(member_fault(key, "is not a string"));
    return text;
}

// Text that does not parse gives an empty object.
json::Value CommandArgs::tree() const { return json::parse_strict(text()).value_or(json::Value::object()); }

std::expected<std::string, Refusal> text_argument(const CommandArgs& args, std::string_view key,
                                                  std::string_view command) {
    auto value = args.text_member(key);
    if (!value) return std::unexpected(argument_refusal(key, command, value.error().detail));
    return std::move(*value);
}

std::expected<std::string_view, Refusal> object_argument(const CommandArgs& args, std::string_view key,
                                                         std::string_view command) {
    auto value = args.member(key);
    if (!value) return std::unexpected(argument_refusal(key, command, value.error().detail));
    // Only the first character is checked; the object's members are left to the body.
    if (!value->starts_with('{')) {
        return std::unexpected(argument_refusal(key, command, member_fault(key, "is not an object").detail));
    }
    return *value;
}

}  // namespace torvane
