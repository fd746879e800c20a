#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/error.hpp"
#include "core/strict_json.hpp"

namespace torvane {

struct LauncherContext;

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

using SyncBody = std::function<CommandOutcome(LauncherContext&, const json::Value& args)>;
using AsyncBody = std::function<asio::awaitable<CommandOutcome>(LauncherContext&, json::Value args)>;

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
std::expected<std::string, Refusal> text_argument(const json::Value& args, std::string_view key,
                                                  std::string_view command);
std::expected<const json::Value*, Refusal> object_argument(const json::Value& args, std::string_view key,
                                                           std::string_view command);
Refusal argument_refusal(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace torvane
