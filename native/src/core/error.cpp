/*
 * Maps each error kind to its wire text by the kind's position in a table. It also builds the two
 * outputs of a failed command from a LauncherError: the JSON record the page gets and the failure
 * lines the log gets.
 */
#include "core/error.hpp"

#include <array>

namespace torvane {

namespace {

// The table is indexed by the enum's value, so its entries must follow ErrorKind's declaration
// order one for one.
constexpr std::array<std::string_view, 39> kKindTexts = {
    "state",
    "installation",
    "network",
    "service",
    "invalidResponse",
    "validation",
    "configuration",
    "settings",
    "diagnostics",
    "releaseTrust",
    "invalidManifest",
    "repairRequired",
    "notInstalled",
    "updateRequired",
    "disk",
    "diskFull",
    "checksum",
    "writeDenied",
    "gameRunning",
    "operationActive",
    "authentication",
    "authenticationExpired",
    "launch",
    "launchTicket",
    "handoff",
    "handoffTimeout",
    "localPlaytest",
    "rateLimited",
    "invalidCredentials",
    "emailVerificationRequired",
    "registrationRejected",
    "verificationRejected",
    "verificationInvalidOrExpired",
    "resetRejected",
    "resetInvalid",
    "resetUsed",
    "resetInvalidOrExpired",
    "paused",
    "cancelled",
};

// This catches a kind added without a text, or a text without a kind, but not two entries out of
// order.
static_assert(static_cast<std::size_t>(ErrorKind::cancelled) + 1 == kKindTexts.size(),
              "every error kind needs its wire text");

}  // namespace

std::string_view error_kind_text(ErrorKind kind) noexcept {
    return kKindTexts[static_cast<std::size_t>(kind)];
}

LauncherError launcher_error(ErrorKind kind, std::string_view message) {
    return LauncherError{kind, std::string(message), std::nullopt, std::nullopt};
}

nlohmann::ordered_json serialize_command_error(const LauncherError& error) {
    nlohmann::ordered_json record;
    record["kind"] = error_kind_text(error.kind);
    record["message"] = error.message;
    // An ordered_json keeps insertion order, so the record reads kind, then message, then
    // retryAfterSeconds when it is present.
    if (error.retry_after_seconds) record["retryAfterSeconds"] = *error.retry_after_seconds;
    return record;
}

bool lacks_descriptors(const LauncherError& error) noexcept {
    // An error without a cause gives false.
    return error.cause && (error.cause->error == std::errc::too_many_files_open ||
                           error.cause->error == std::errc::too_many_files_open_in_system);
}

void log_command_failure(FailureLog* log, std::string_view failure_code, const LauncherError& error) noexcept {
    if (log == nullptr) return;
    // Only the kind reaches the log; the message, the retry-after time and the cause stay out of
    // it.
    log->write_failure(failure_code, error_kind_text(error.kind));
    if (lacks_descriptors(error))
        log->write_failure("files.descriptors.exhausted",
                           error.cause->error == std::errc::too_many_files_open ? "EMFILE" : "ENFILE");
}

}  // namespace torvane
