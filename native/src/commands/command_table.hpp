#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/secret.hpp"
#include "core/strict_json.hpp"

namespace torvane {

struct LauncherContext;

// The arguments of a call: the text of its JSON object, checked strict when the call was read. A
// command reads only the members it takes, each straight from the text, so a call costs its own
// text and never a tree of everything it holds; keys a command does not take are passed over. The
// text is wiped when the call ends, since it may hold a password.
class CommandArgs {
public:
    CommandArgs() : text_("{}") {}
    // The text of a strict JSON object, as the shell and torvane-cli check it.
    explicit CommandArgs(std::string_view object_text) : text_(object_text) {}
    // An object built in code.
    CommandArgs(const json::Value& object) : text_(json::dump_compact(object)) {}

    std::string_view text() const noexcept { return text_.view(); }
    // The value of member `key` as written; the fault is "not an object" or "\"key\" is missing",
    // as the typed reads of a tree say it.
    json::Read<std::string_view> member(std::string_view key) const;
    // The text member `key`, or the typed read's fault.
    json::Read<std::string> text_member(std::string_view key) const;
    // A tree of all of the arguments, for a body that hands them on whole.
    json::Value tree() const;

private:
    SecretString text_;
};

// The shell's own refusal of a call whose inputs cannot be read (an argument missing or of the
// wrong type). It is not an error record, and nothing is logged for it.
struct Refusal {
    std::string text;
};

// How a call is answered: the reply record, the JSON error record, or the shell's refusal text.
struct CommandAnswer {
    enum class Outcome { ok, error, refused };
    Outcome outcome;
    json::Value value;    // the reply (ok) or the error record (error)
    std::string refusal;  // the refusal text (refused)
};

using Responder = std::function<void(CommandAnswer)>;

// What a body gives back: its reply record or its error, or a refusal of its inputs before it ran.
using CommandReply = Result<json::Value>;
using CommandOutcome = std::expected<CommandReply, Refusal>;

using SyncBody = std::function<CommandOutcome(LauncherContext&, const CommandArgs& args)>;
using AsyncBody = std::function<asio::awaitable<CommandOutcome>(LauncherContext&, CommandArgs args)>;

// One command of the page: its name, the failure code its failures are logged under (empty for a
// command that cannot fail), and its body, run either on the calling thread or as a task.
struct CommandEntry {
    std::string_view name;
    std::string_view failure_code;
    SyncBody sync;
    AsyncBody async;
};

// The registered commands. Each module adds its own; a name not added is refused as not found.
class CommandTable {
public:
    void add(CommandEntry entry);
    const CommandEntry* find(std::string_view name) const noexcept;

private:
    std::vector<CommandEntry> entries_;
};

// Argument readers for command bodies: a missing or mistyped argument becomes the shell's refusal.
std::expected<std::string, Refusal> text_argument(const CommandArgs& args, std::string_view key,
                                                  std::string_view command);
// The text of an object argument, as written.
std::expected<std::string_view, Refusal> object_argument(const CommandArgs& args, std::string_view key,
                                                         std::string_view command);
Refusal argument_refusal(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace torvane
