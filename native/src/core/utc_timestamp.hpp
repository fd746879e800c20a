#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace torvane {

// An instant in UTC, to the second. Every check that needs the time is handed one by its caller.
using UtcInstant = std::chrono::sys_seconds;

inline constexpr std::string_view kTimestampNotCanonical = "Timestamp is not canonical UTC.";

// Reads "YYYY-MM-DDTHH:MM:SSZ" (a date that exists, nothing before or after) and accepts it only
// when writing the instant back gives the same text. Fails with kind "releaseTrust".
Result<UtcInstant> parse_canonical_utc_timestamp(std::string_view text);

// The canonical text of an instant in the years 0000 to 9999.
std::string format_canonical_utc_timestamp(UtcInstant instant);

}  // namespace torvane
