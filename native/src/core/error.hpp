#pragma once

#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace torvane {

// The closed list of error kinds. Every kind travels as its fixed camelCase text; "paused" and
// "cancelled" only stop a download task and never reach the page or the log.
enum class ErrorKind : std::uint8_t {
    state,
    installation,
    network,
    service,
    invalidResponse,
    validation,
    configuration,
    settings,
    diagnostics,
    releaseTrust,
    invalidManifest,
    repairRequired,
    notInstalled,
    updateRequired,
    disk,
    diskFull,
    checksum,
    writeDenied,
    gameRunning,
    operationActive,
    authentication,
    authenticationExpired,
    launch,
    launchTicket,
    handoff,
    handoffTimeout,
    localPlaytest,
    rateLimited,
    invalidCredentials,
    emailVerificationRequired,
    registrationRejected,
    verificationRejected,
    verificationInvalidOrExpired,
    resetRejected,
    resetInvalid,
    resetUsed,
    resetInvalidOrExpired,
    paused,
    cancelled,
};

// The wire text of a kind, exactly as the page and the log see it.
std::string_view error_kind_text(ErrorKind kind) noexcept;

// Where a failure of the platform layer came from: the platform call that failed and the system's
// error. It is there for tests and a developer's debugger only.
struct ErrorCause {
    std::string_view call;  // the call's name, a literal
    std::error_code error;

    friend bool operator==(const ErrorCause&, const ErrorCause&) = default;
};

// The one error value of the launcher: what went wrong for the program (kind), one English
// sentence for the player (message), and, only when an account-service answer set it, how many
// whole seconds the player must wait before trying again. A failure of the platform layer may keep
// its cause; the cause is never sent to the page nor part of the sentence (the log names only a
// want of descriptors, see `log_command_failure`), and two errors that differ only in it are equal.
struct [[nodiscard]] LauncherError {
    ErrorKind kind;
    std::string message;
    std::optional<std::uint64_t> retry_after_seconds;
    std::optional<ErrorCause> cause;

    friend bool operator==(const LauncherError& a, const LauncherError& b) {
        return a.kind == b.kind && a.message == b.message && a.retry_after_seconds == b.retry_after_seconds;
    }
};

// The result of every fallible step: its value or the first failure. A dropped Result is a
// compile error, so no failure can go unnoticed.
template <class T>
class [[nodiscard]] Result : public std::expected<T, LauncherError> {
public:
    using Base = std::expected<T, LauncherError>;
    using Base::Base;
    Result(Base other) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(other)) {}
};

// An error with the given kind and a copy of the message, without a retry-after time.
LauncherError launcher_error(ErrorKind kind, std::string_view message);

// A failed Result in one expression: `return fail(ErrorKind::settings, kMessage);`.
inline std::unexpected<LauncherError> fail(ErrorKind kind, std::string_view message) {
    return std::unexpected(launcher_error(kind, message));
}

// The same, keeping the platform call and the system error it failed with.
inline std::unexpected<LauncherError> fail(ErrorKind kind, std::string_view message, ErrorCause cause) {
    LauncherError error = launcher_error(kind, message);
    error.cause = cause;
    return std::unexpected(std::move(error));
}

// Whether the failure is an open that the system refused for want of descriptors (EMFILE, the
// process's limit; ENFILE, the system's): it tells nothing of the file it was to open.
[[nodiscard]] bool lacks_descriptors(const LauncherError& error) noexcept;

// The JSON error record a failed command answers with: "kind", "message" and, only when set,
// "retryAfterSeconds", in that order.
nlohmann::ordered_json serialize_command_error(const LauncherError& error);

// Where failure lines go. The diagnostic log implements it; logging is off when there is none.
class FailureLog {
public:
    virtual ~FailureLog() = default;
    // Writes one line; a line that cannot be written is lost and nothing is reported.
    virtual void write_failure(std::string_view event, std::string_view code) noexcept = 0;
};

// Writes the one "error" line of a failed command: its failure code as the event and the error's
// kind as the code. Nothing of the message or the retry-after time is written. A failure for want
// of descriptors (`lacks_descriptors`) is followed by a second line that names that cause, event
// "files.descriptors.exhausted" and code "EMFILE" or "ENFILE", as its sentence cannot. With no log
// (logging off for the run) it does nothing.
void log_command_failure(FailureLog* log, std::string_view failure_code, const LauncherError& error) noexcept;

}  // namespace torvane
