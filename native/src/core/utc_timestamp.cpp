/*
 * Reads and writes the canonical "YYYY-MM-DDTHH:MM:SSZ" text of a UTC instant. Parsing first
 * matches the text against a fixed pattern of digit slots and literal separators, reads each field
 * as decimal digits, and refuses dates the calendar lacks and times out of range. It then formats
 * the instant back and accepts only identical text. The formatter is therefore the one definition
 * of canonical text, and the parser depends on it for its final check.
 */
#include "core/utc_timestamp.hpp"

#include <optional>

#include <date/date.h>

namespace torvane {

namespace {

// Each 'd' is a slot that must hold an ASCII digit, and every other character must match exactly;
// its length of 20 is also the only input length accepted.
constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";

// Reads `count` digits from `at`; the caller has already checked the length, so the range is in
// bounds. Any non-digit gives nothing, and with at most four digits the value stays below 10000.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Pads with leading zeros up to `width` and writes a longer number in full; for example, 7 at
// width 2 gives "07".
void append_padded(std::string& out, long long value, int width) {
    std::string digits_text = std::to_string(value);
    if (static_cast<int>(digits_text.size()) < width) out.append(width - digits_text.size(), '0');
    out += digits_text;
}

}  // namespace

Result<UtcInstant> parse_canonical_utc_timestamp(std::string_view text) {
    if (text.size() != kPattern.size()) return fail(ErrorKind::releaseTrust, kTimestampNotCanonical);
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        if (kPattern[i] != 'd' && text[i] != kPattern[i]) return fail(ErrorKind::releaseTrust, kTimestampNotCanonical);
    }
    // The offsets follow kPattern: the year starts at 0, the month at 5, the day at 8, the hour at
    // 11, the minute at 14 and the second at 17.
    const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) {
        return fail(ErrorKind::releaseTrust, kTimestampNotCanonical);
    }
    const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                   date::day{static_cast<unsigned>(*day)}};
    // ok() refuses a day the month lacks, such as 2023-02-29, and the second limit also refuses
    // ":60".
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return fail(ErrorKind::releaseTrust, kTimestampNotCanonical);
    }
    const UtcInstant instant = date::sys_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                               std::chrono::seconds{*second};
    // The round trip is the definition of canonical: whatever the reading above let through must
    // write back to the very same text.
    if (format_canonical_utc_timestamp(instant) != text) return fail(ErrorKind::releaseTrust, kTimestampNotCanonical);
    return instant;
}

std::string format_canonical_utc_timestamp(UtcInstant instant) {
    // Flooring to days rather than truncating keeps instants before 1970 on their own calendar
    // day, with a non-negative time of day.
    const auto day = date::floor<date::days>(instant);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> time{instant - day};
    std::string out;
    out.reserve(kPattern.size());
    append_padded(out, static_cast<int>(ymd.year()), 4);
    out += '-';
    append_padded(out, static_cast<unsigned>(ymd.month()), 2);
    out += '-';
    append_padded(out, static_cast<unsigned>(ymd.day()), 2);
    out += 'T';
    append_padded(out, time.hours().count(), 2);
    out += ':';
    append_padded(out, time.minutes().count(), 2);
    out += ':';
    append_padded(out, time.seconds().count(), 2);
    out += 'Z';
    return out;
}

}  // namespace torvane
