/*
 * Writes the launcher's diagnostic log as one compact JSON object per line and keeps the folder to
 * a bounded set of files by rotating on size. Every value except the timestamp passes through
 * redact_log_value, so only short, token-like text reaches the disk. write_log_line holds the
 * instance lock for its whole run: it makes the folder, builds the line, rotates when the line
 * would push launcher.log past the byte limit, and then appends. write_failure wraps it and
 * swallows every error. Timestamps come from the injected clock and are written as RFC 3339 with a
 * trimmed nanosecond fraction.
 */
#include "diagnostics/diagnostic_log.hpp"


#include <cerrno>
#include <limits>

#include <date/date.h>

#include "core/strict_json.hpp"
#include "platform/files.hpp"
#include "settings/settings.hpp"

namespace torvane::diagnostics {

namespace {

bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// Expects a value below 100, which holds for every month, day, hour, minute and second passed in.
std::string two_digits(unsigned value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The size from the file's metadata, or 0 when there is none (no file yet).
std::uint64_t file_size_or_zero(const fs::path& path) {
    // Any failure to read the metadata, and not only a missing file, counts as size 0.
    const auto info = platform::path_status(path, /*follow_last_link=*/true);
    if (!info) return 0;
    return info->size;
}

bool metadata_readable(const fs::path& path) { return platform::path_status(path, /*follow_last_link=*/true).has_value(); }

// Clamps at the maximum instead of wrapping, so an oversized sum cannot compare as small and skip
// rotation.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

Result<fs::path> logs_directory(ReleaseChannel channel) {
    auto data = settings::launcher_data_directory(channel);
    if (!data) return std::unexpected(data.error());
    return *data / "logs";
}

std::string_view redact_log_value(std::string_view text) noexcept {
    // The view returned on success points into the caller's text, so it lives only as long as that
    // text does.
    if (text.empty() || text.size() > 64) return "redacted";
    for (char c : text)
        if (!is_token_byte(c)) return "redacted";
    return text;
}

std::string format_log_timestamp(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    using namespace std::chrono;
    const auto when = sys_seconds(seconds(unix_seconds));
    const auto day = floor<days>(when);
    const date::year_month_day ymd(day);
    const int year = static_cast<int>(ymd.year());
    // Checked once the date is known: a year outside 0 to 9999 cannot be written in four digits,
    // and a nanosecond count of a whole second or more is out of range.
    if (year < 0 || year > 9999 || nanoseconds >= 1'000'000'000u) return "unavailable";
    const date::hh_mm_ss<seconds> time(when - day);

    std::string text = std::to_string(year);
    // Pads the year to four digits; for example, 987 becomes "0987".
    text.insert(0, 4 - text.size(), '0');
    text += '-' + two_digits(static_cast<unsigned>(ymd.month())) + '-' + two_digits(static_cast<unsigned>(ymd.day()));
    text += 'T' + two_digits(static_cast<unsigned>(time.hours().count())) + ':' +
            two_digits(static_cast<unsigned>(time.minutes().count())) + ':' +
            two_digits(static_cast<unsigned>(time.seconds().count()));
    if (nanoseconds != 0) {
        // Pads to nine digits and then cuts the trailing zeros: 120000000 gives ".12", and 5 gives
        // ".000000005". The zero case never gets here, so find_last_not_of always finds a digit.
        std::string fraction = std::to_string(nanoseconds);
        fraction.insert(0, 9 - fraction.size(), '0');
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.' + fraction;
    }
    return text + 'Z';
}

std::string format_log_timestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // Flooring to whole seconds keeps the remainder within one second and non-negative even before
    // 1970, as the other overload needs.
    const auto since_epoch = duration_cast<nanoseconds>(when.time_since_epoch());
    const auto whole = floor<seconds>(since_epoch);
    return format_log_timestamp(whole.count(), static_cast<std::uint32_t>((since_epoch - whole).count()));
}

// max_files is raised to at least 2, so rotation always has launcher.1.log to move into, and
// max_files_ - 1 can never wrap below zero.
DiagnosticLog::DiagnosticLog(fs::path directory, std::uint64_t max_file_bytes, std::uint64_t max_files, Clock clock)
    : directory_(std::move(directory)),
      max_file_bytes_(max_file_bytes),
      max_files_(max_files < 2 ? 2 : max_files),
      clock_(std::move(clock)) {}

fs::path DiagnosticLog::current_log_path() const { return directory_ / "launcher.log"; }

fs::path DiagnosticLog::rotated_log_path(std::uint64_t n) const {
    return directory_ / ("launcher." + std::to_string(n) + ".log");
}

std::error_code DiagnosticLog::rotate() {
    // The oldest file goes first, so there are never more than the maximum number of files.
    if (auto error = platform::remove_file_if_present(rotated_log_path(max_files_ - 1))) return error;
    for (std::uint64_t n = max_files_ - 1; n >= 2; --n) {
        const fs::path older = rotated_log_path(n - 1);
        // Missing files are skipped, so a gap in the numbering does not stop the shift.
        if (!metadata_readable(older)) continue;
        if (auto error = platform::replace_file(older, rotated_log_path(n))) return error;
    }
    const fs::path current = current_log_path();
    if (metadata_readable(current)) {
        if (auto error = platform::replace_file(current, rotated_log_path(1))) return error;
    }
    return {};
}

std::error_code DiagnosticLog::write_log_line(std::string_view level, std::string_view event, std::string_view code) {
    std::lock_guard hold(lock_);
    // Made on every write, so a folder removed since the last line is created again before the
    // append.
    if (auto error = platform::create_directories(directory_)) return error;

    json::Value line;
    line["timestamp"] = format_log_timestamp(clock_());
    line["level"] = redact_log_value(level);
    line["event"] = redact_log_value(event);
    line["code"] = redact_log_value(code);
    const std::string text = json::dump_compact(line) + '\n';

    const fs::path current = current_log_path();
    // Rotation comes before the append, so a line never spans two files. A line bigger than the
    // limit still rotates, then lands alone in the new file.
    if (saturating_add(file_size_or_zero(current), text.size()) > max_file_bytes_) {
        if (auto error = rotate()) return error;
    }
    return platform::append_to_file(current, text);
}

// The error code is dropped, and any exception (from allocation or from the clock) is caught, so
// the noexcept promise holds.
void DiagnosticLog::write_failure(std::string_view event, std::string_view code) noexcept {
    try {
        (void)write_log_line("error", event, code);
    } catch (...) {
        // Logging is best effort and never fails the command that logs.
    }
}

}  // namespace torvane::diagnostics
