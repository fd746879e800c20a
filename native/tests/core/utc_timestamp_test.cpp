/*
 * Tests that the timestamp parser accepts only one exact UTC spelling and that the formatter
 * writes that same spelling back. Any refusal carries the same releaseTrust error and message,
 * whatever the reason.
 */
#include "core/utc_timestamp.hpp"

#include <gtest/gtest.h>

namespace torvane {
namespace {

TEST(CanonicalTimestamp, AcceptsOnlyTheOneSpelling) {
    struct Case { std::string_view name; std::string_view text; bool accepted; };
    // Rows reject variant spellings, not only impossible dates: a fraction, an offset, a
    // lower-case z or a trailing blank each fail even when the instant itself is valid.
    const Case cases[] = {
        {"plain", "2026-09-11T00:00:00Z", true},
        {"leap day", "2028-02-29T23:59:59Z", true},
        {"year 0000", "0000-01-01T00:00:00Z", true},
        {"fraction of a second", "2026-09-11T00:00:00.000Z", false},
        {"numeric offset", "2026-09-11T00:00:00+00:00", false},
        {"one-digit month", "2026-9-11T00:00:00Z", false},
        {"plus before the year", "+2026-09-11T00:00:00Z", false},
        {"lower-case z", "2026-09-11T00:00:00z", false},
        {"space for T", "2026-09-11 00:00:00Z", false},
        {"no Z", "2026-09-11T00:00:00", false},
        {"day that does not exist", "2027-02-29T00:00:00Z", false},
        {"month 13", "2026-13-01T00:00:00Z", false},
        {"hour 24", "2026-09-11T24:00:00Z", false},
        {"leap second", "2026-12-31T23:59:60Z", false},
        {"something after the Z", "2026-09-11T00:00:00Z ", false},
        {"sign inside a field", "2026-+9-11T00:00:00Z", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_canonical_utc_timestamp(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (!parsed) {
            EXPECT_EQ(parsed.error(), launcher_error(ErrorKind::releaseTrust, "Timestamp is not canonical UTC."));
        }
    }
}

TEST(CanonicalTimestamp, ReadsTheInstantInUtc) {
    auto parsed = parse_canonical_utc_timestamp("2027-01-01T00:00:00Z");
    ASSERT_TRUE(parsed);
    // 1798761600 is 20819 days of 86400 seconds: 57 years from 1970 at 365 days each, plus 14 leap
    // days.
    EXPECT_EQ(parsed->time_since_epoch().count(), 1798761600);
    EXPECT_EQ(format_canonical_utc_timestamp(*parsed), "2027-01-01T00:00:00Z");
    // Subtracting one second crosses the year boundary, so formatting must carry back through day,
    // month and year.
    EXPECT_EQ(format_canonical_utc_timestamp(*parsed - std::chrono::seconds{1}), "2026-12-31T23:59:59Z");
}

}  // namespace
}  // namespace torvane
