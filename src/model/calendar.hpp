// Calendar arithmetic of the proleptic Gregorian calendar: conversion between
// day counts since 1970-01-01 and civil dates, the text forms of dates and
// local datetimes, and the strict parsers that read them back. Every function
// is total over its argument types; none overflows on extreme inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra::model {

inline constexpr std::int64_t kMillisPerDay = 86'400'000;

// A civil date; month 1 to 12, day 1 to 31.
struct CivilDate {
    std::int64_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;

    bool operator==(const CivilDate&) const = default;
};

// The civil date of a day count (day 0 is 1970-01-01). Exact for every count.
CivilDate civil_from_days(std::int64_t days);

// Whether (year, month, day) names a day of the calendar. Leap years follow the
// Gregorian rule on the signed year, so years 0 and -400 are leap years.
bool valid_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// The day count of a civil date. Meant for dates that `valid_civil` accepts;
// for years so large that the count leaves the 64-bit range the result is
// clamped to that range.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);

// "YYYY-MM-DD": the year has at least four characters, a minus sign counted
// among them ("0099", "-001", "12345").
void append_date(std::string& out, std::int32_t days);
std::string format_date(std::int32_t days);

// The date as above, "T", "hh:mm:ss" and ".mmm" when the milliseconds are not 0.
// Times before 1970 have a non-negative time of day.
void append_datetime(std::string& out, std::int64_t millis);
std::string format_datetime(std::int64_t millis);

// Reads "YYYY-MM-DD" exactly (pieces of 4, 2 and 2 bytes; a piece may begin with
// "+"); absent for any other text or a day that does not exist.
std::optional<std::int32_t> parse_date_str(std::string_view text);

// Reads "<date>T<h>:<m>[:<s>[.<f>]]" with a date as `parse_date_str` reads it,
// decimal hour, minute and second of any length with an optional "+", and a
// fraction of one to three digits; absent for anything else, including time
// zones and out-of-range fields.
std::optional<std::int64_t> parse_datetime_str(std::string_view text);

}  // namespace kelvra::model
