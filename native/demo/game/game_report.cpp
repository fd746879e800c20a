/*
 * Builds the JSON report of what the game received and writes it to a path the caller names.
 * game_report fills every key on both outcomes, null where a value does not apply, so a reader
 * always sees one shape. write_game_report resolves the path, refuses it inside the working
 * folder, then hands the compact text with a trailing newline to write_whole_file.
 */
#include "game/game_report.hpp"

#include <algorithm>
#include <system_error>

#include "common/whole_file.hpp"
#include "core/sha256.hpp"

namespace torvane::demo {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReportNotAbsolute = "The report path must be absolute.";
constexpr std::string_view kReportInWorkingFolder =
    "The report must not be written into the game's working folder (its installation).";
constexpr std::string_view kReportNotWritten = "The report could not be written.";

// Compares path elements, not characters, from the start: true when all of folder's elements lead
// path, so /opt/game/logs/r.json is within /opt/game while /opt/gamer/r.json is not, its "gamer"
// differing from "game".
bool is_within(const fs::path& folder, const fs::path& path) {
    const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    (void)in_path;
    return in_folder == folder.end();
}

}  // namespace

json::Value game_report(const Result<LaunchHandoff>& handoff, std::span<const std::string> arguments) {
    json::Value report = json::Value::object();
    report["handedOver"] = handoff.has_value();
    report["launchSessionId"] = handoff ? json::Value(handoff->launch_session_id) : json::Value();
    report["backendUrl"] = handoff ? json::Value(handoff->backend_url) : json::Value();
    report["ticketLength"] = handoff ? json::Value(handoff->ticket.size()) : json::Value();
    report["ticketSha256"] = handoff ? json::Value(sha256_hex(handoff->ticket.view())) : json::Value();
    report["reason"] = handoff ? json::Value() : json::Value(handoff.error().message);
    report["arguments"] = json::Value::array();
    for (const std::string& argument : arguments) report["arguments"].push_back(argument);
    return report;
}

Result<void> write_game_report(const fs::path& path, const json::Value& report) {
    if (!path.is_absolute()) return fail(ErrorKind::installation, kReportNotAbsolute);
    std::error_code error;
    // The working folder is made canonical too, so both sides of is_within have their links
    // resolved alike.
    const fs::path working = fs::canonical(fs::current_path(error), error);
    if (error) return fail(ErrorKind::installation, kReportNotWritten);
    // Links and ".." are resolved first, so neither can lead the report back into the working folder.
    const fs::path target = fs::weakly_canonical(path, error);
    if (error) return fail(ErrorKind::installation, kReportNotWritten);
    if (is_within(working, target)) return fail(ErrorKind::installation, kReportInWorkingFolder);
    if (!write_whole_file(target, json::dump_compact(report) + "\n")) return fail(ErrorKind::installation, kReportNotWritten);
    return {};
}

}  // namespace torvane::demo
