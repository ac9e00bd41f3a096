/*
 * Tests the conversions between day or millisecond counts from the epoch and calendar text:
 * formatting, validity of a year, month and day, the days-to-civil round trip and its clamping,
 * and parsing of date and datetime strings. Table cases pin exact outputs for negative years,
 * years with more than four digits, and the 32-bit and 64-bit extremes. Loops cover wide spans.
 * The last test ties formatting to parsing by reading each formatted text back to the count it
 * came from.
 */
#include "model/calendar.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace kelvra::model {
namespace {

// These limits serve as table entries, so the extremes are formatted, validated and round-tripped
// without overflow.
constexpr auto kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr auto kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr auto kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kI64Max = std::numeric_limits<std::int64_t>::max();

// Day 0 is the epoch, and negative counts go back from it. Year 0 exists, because day -719528
// formats as year 0000. Negative years print as a minus sign plus three digits. Years past 9999
// print every digit.
TEST(Calendar, FormatDate) {
    const struct {
        std::int32_t days;
        const char* text;
    } cases[] = {
        {0, "1970-01-01"},
        {-1, "1969-12-31"},
        {19782, "2024-02-29"},
        {-683303, "0099-03-07"},
        {-719162, "0001-01-01"},
        {-719528, "0000-01-01"},
        {-719529, "-001-12-31"},
        // Year -1 is not a leap year, so its first day is 365 days before year 0.
        {-719893, "-001-01-01"},
        {-719894, "-002-12-31"},
        {2932896, "9999-12-31"},
        {2932897, "10000-01-01"},
        {kI32Max, "5881580-07-11"},
        {kI32Min, "-5877641-06-23"},
    };
    // The day count is streamed so that a failure names its row.
    for (const auto& c : cases) EXPECT_EQ(format_date(c.days), c.text) << c.days;
}

// The fraction is printed only when it is nonzero, and then always as three digits (5 ms gives
// .005). A count of -1 ms lands on the last millisecond of the previous day, so negative counts
// round down to the day rather than toward zero.
TEST(Calendar, FormatDatetime) {
    const struct {
        std::int64_t millis;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00"},
        {1500, "1970-01-01T00:00:01.500"},
        {5, "1970-01-01T00:00:00.005"},
        {-1, "1969-12-31T23:59:59.999"},
        {-kMillisPerDay, "1969-12-31T00:00:00"},
        {kMillisPerDay, "1970-01-02T00:00:00"},
        {1704438300000, "2024-01-05T07:05:00"},
        {kI64Max, "292278994-08-17T07:12:55.807"},
        {kI64Min, "-292275055-05-16T16:47:04.192"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_datetime(c.millis), c.text) << c.millis;
}

// The leap rule is every fourth year except centuries not divisible by 400. It holds for negative
// years too: -400 and -4 are leap years, while -100 and -1 are not. Months run from 1 to 12, days
// are limited to the month's length, and the extreme years still validate.
TEST(Calendar, ValidCivil) {
    const struct {
        std::int64_t year;
        std::uint32_t month, day;
        bool valid;
    } cases[] = {
        {2024, 2, 29, true},  {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
        {0, 2, 29, true},     {-400, 2, 29, true},  {-100, 2, 29, false}, {-4, 2, 29, true},
        {-1, 2, 29, false},   {2024, 2, 30, false}, {2024, 4, 31, false}, {2024, 12, 31, true},
        {2024, 13, 1, false}, {2024, 0, 10, false}, {2024, 1, 0, false},  {2024, 1, 32, false},
        {kI64Min, 2, 29, true}, {kI64Max, 12, 31, true}, {kI64Max, 4294967295u, 4294967295u, false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_civil(c.year, c.month, c.day), c.valid) << c.year << "-" << c.month << "-" << c.day;
}

// Every day of a wide span, across negative years and century boundaries,
// survives the trip to a civil date and back, and lands on a valid date.
TEST(Calendar, DaysRoundTripThroughCivil) {
    // A step of 7 keeps the loop short while crossing every month length, leap rule and century
    // boundary in the span.
    for (std::int64_t d = -1'200'000; d <= 3'000'000; d += 7) {
        const CivilDate c = civil_from_days(d);
        ASSERT_TRUE(valid_civil(c.year, c.month, c.day)) << d;
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
    }
    // The 32-bit bounds and the day counts reachable from 64-bit millisecond values must
    // round-trip too.
    for (std::int64_t d : {std::int64_t{kI32Min}, std::int64_t{kI32Max}, kI64Max / kMillisPerDay, kI64Min / kMillisPerDay}) {
        const CivilDate c = civil_from_days(d);
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
    }
}

// Out-of-range years saturate at the 64-bit limits instead of overflowing.
TEST(Calendar, DaysFromCivilClampsOutOfRangeYears) {
    EXPECT_EQ(days_from_civil(kI64Max, 12, 31), kI64Max);
    EXPECT_EQ(days_from_civil(kI64Min, 1, 1), kI64Min);
    // Year 0 starts at -719528, the same count that format_date prints as 0000-01-01.
    EXPECT_EQ(days_from_civil(0, 1, 1), -719528);
}

// Year, month and day need exactly four, two and two characters. A single leading plus may take a
// digit's place, as in +999 and +1. Negative years, a second sign, a sign after a digit, padding,
// other separators and invalid days are all refused.
TEST(Calendar, ParseDate) {
    const struct {
        const char* text;
        std::optional<std::int32_t> days;
    } cases[] = {
        {"2024-02-29", 19782},
        {"1970-01-01", 0},
        {"0000-01-01", -719528},
        {"9999-12-31", 2932896},
        {"+999-+1-05", -354646},
        {"2000-02-29", 11016},
        {"2023-02-29", std::nullopt},
        {"1900-02-29", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-01-05-", std::nullopt},
        {"-001-01-01", std::nullopt},
        {"2024-1-05", std::nullopt},
        {"2024-01-5", std::nullopt},
        {"02024-01-05", std::nullopt},
        {"2024/01/05", std::nullopt},
        {"20240105", std::nullopt},
        {" 2024-01-05", std::nullopt},
        {"2024-01-05 ", std::nullopt},
        {"202a-01-05", std::nullopt},
        {"++99-01-05", std::nullopt},
        {"2024-0+-05", std::nullopt},
        {"2024-++-05", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date_str(c.text), c.days) << '"' << c.text << '"';
}

// jan5 is 19727 whole days in milliseconds, and at0705 adds 7 hours and 5 minutes.
TEST(Calendar, ParseDatetime) {
    const std::int64_t jan5 = 19727 * kMillisPerDay;
    const std::int64_t at0705 = jan5 + 7 * 3'600'000 + 5 * 60'000;
    const struct {
        const char* text;
        // Hours and minutes take one digit, three digits or a plus sign. Seconds are optional. A
        // fraction of one to three digits is scaled to milliseconds, so .5 gives 500 and .05 gives
        // 50. Out-of-range fields, a lowercase t, a space, a zone suffix, signs in the fraction
        // and oversized numbers all give nullopt.
        std::optional<std::int64_t> millis;
    } cases[] = {
        {"2024-01-05T7:5", at0705},
        {"2024-01-05T07:05", at0705},
        {"2024-01-05T007:+05:00", at0705},
        {"2024-01-05T07:05:09", at0705 + 9000},
        {"2024-01-05T07:05:09.5", at0705 + 9500},
        {"2024-01-05T07:05:09.05", at0705 + 9050},
        {"2024-01-05T07:05:09.123", at0705 + 9123},
        {"2024-01-05T23:59:59.999", jan5 + kMillisPerDay - 1},
        {"1969-12-31T23:59:59.999", -1},
        {"2024-01-05T24:00", std::nullopt},
        {"2024-01-05T12:60", std::nullopt},
        {"2024-01-05T12:00:60", std::nullopt},
        {"2024-01-05T07", std::nullopt},
        {"2024-01-05T07:05:09:00", std::nullopt},
        {"2024-01-05T07:05:.5", std::nullopt},
        {"2024-01-05T07:05:09.", std::nullopt},
        {"2024-01-05T07:05:09.1234", std::nullopt},
        {"2024-01-05T07:05:09.+5", std::nullopt},
        {"2024-01-05T07:05:09.5.5", std::nullopt},
        {"2024-01-05t07:05", std::nullopt},
        {"2024-01-05 07:05", std::nullopt},
        {"2024-01-05T07:05:00Z", std::nullopt},
        {"2024-01-05T:05", std::nullopt},
        {"2024-01-05T07:", std::nullopt},
        {"2024-01-05T+:05", std::nullopt},
        {"2024-01-05T-1:05", std::nullopt},
        {"2024-01-05T4294967296:00", std::nullopt},
        {"2024-01-05T99999999999999999999:00", std::nullopt},
        {"2024-13-05T07:05", std::nullopt},
        {"T07:05", std::nullopt},
        {"2024-01-05", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_datetime_str(c.text), c.millis) << '"' << c.text << '"';
}

TEST(Calendar, FormattedTextsParseBack) {
    // The span starts at year 0 because negative-year texts from format_date are refused by
    // parse_date_str. It ends at the last day with a four-digit year, and the step of 101 keeps it
    // short.
    for (std::int32_t d = -719528; d <= 2932896; d += 101) {
        ASSERT_EQ(parse_date_str(format_date(d)), d) << d;
        // A time of day is derived from d. For d = 101 that is 101 s plus 101 ms. The sum stays
        // below one day, since at most 86399 s and 999 ms are added.
        const std::int64_t ms = std::int64_t{d} * kMillisPerDay + std::abs(d) % 86'400 * 1000 + std::abs(d) % 1000;
        ASSERT_EQ(parse_datetime_str(format_datetime(ms)), ms) << ms;
    }
}

}  // namespace
}  // namespace kelvra::model
