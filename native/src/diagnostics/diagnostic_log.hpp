#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "core/channel.hpp"
#include "core/error.hpp"

namespace torvane::diagnostics {

namespace fs = std::filesystem;

// The launcher data folder joined with "logs". Creates nothing.
Result<fs::path> logs_directory(ReleaseChannel channel);

// The text itself when it is 1 to 64 bytes, each an ASCII letter or digit, ".", "_" or "-";
// otherwise "redacted". Nothing else ever reaches the log.
std::string_view redact_log_value(std::string_view text) noexcept;

// RFC 3339 UTC text with "Z": a fraction of a second only when it is not zero, in nanoseconds
// without trailing zeros; "unavailable" for a year outside 0 to 9999.
std::string format_log_timestamp(std::int64_t unix_seconds, std::uint32_t nanoseconds);
std::string format_log_timestamp(std::chrono::system_clock::time_point when);

// The diagnostic log: JSON lines in "launcher.log", rotated by size into "launcher.1.log" (newest)
// up to "launcher.<files-1>.log". Each line is written whole under the writer's lock, which is held
// across rotation and file work, so lines from different threads never interleave.
class DiagnosticLog : public FailureLog {
public:
    static constexpr std::uint64_t kMaxFileBytes = 1'048'576;
    static constexpr std::uint64_t kMaxFiles = 4;

    // The launcher's clock is the system's precise wall clock; tests fix it.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit DiagnosticLog(fs::path directory, std::uint64_t max_file_bytes = kMaxFileBytes,
                           std::uint64_t max_files = kMaxFiles, Clock clock = std::chrono::system_clock::now);

    // Writes one line: the timestamp, then level, event and code each passed through
    // `redact_log_value`. Returns the file-system error that stopped it; a line is never half-written.
    std::error_code write_log_line(std::string_view level, std::string_view event, std::string_view code);

    // A failed command's line (level "error"); a failure to write it is ignored.
    void write_failure(std::string_view event, std::string_view code) noexcept override;

    fs::path current_log_path() const;
    fs::path rotated_log_path(std::uint64_t n) const;
    const fs::path& directory() const noexcept { return directory_; }

private:
    std::error_code rotate();

    fs::path directory_;
    std::uint64_t max_file_bytes_;
    std::uint64_t max_files_;
    Clock clock_;
    std::mutex lock_;
};

}  // namespace torvane::diagnostics
