// Day-count and civil-date conversion, date and datetime text, and their parsers.
#include "model/calendar.hpp"

#include <charconv>
#include <limits>

namespace kelvra::model {
namespace {

// Floor division for a positive divisor.
constexpr __int128 floor_div(__int128 a, __int128 b) {
    // C++ division truncates toward zero, so a negative remainder means the quotient is one too
    // high. For example, floor_div(-1, 400) first gives q=0 with remainder -1, and then q becomes
    // -1.
    __int128 q = a / b;
    if (a % b < 0) --q;
    return q;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional "+" and one or more digits, with a value below 2^32. Date
// pieces are read the same way once the split has fixed their widths.
std::optional<std::uint32_t> read_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    // The value is checked after every digit, so it never exceeds (2^32-1)*10+9 and cannot
    // overflow 64 bits however long the string is. "4294967296" is rejected, and leading zeros are
    // accepted ("0099" reads as 99).
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

void append_padded(std::string& out, std::uint64_t v, std::size_t width) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const auto len = static_cast<std::size_t>(r.ptr - buf);
    // Padding only ever adds zeros; a longer number is written whole, so year 12345 prints as
    // "12345".
    if (len < width) out.append(width - len, '0');
    out.append(buf, len);
}

void append_civil(std::string& out, const CivilDate& d) {
    // Negative years get a minus sign and a magnitude padded to three digits, so year -1 prints as
    // "-001", four characters with the sign. The magnitude is computed in unsigned arithmetic so
    // that no signed negation can overflow.
    if (d.year < 0) {
        out.push_back('-');
        append_padded(out, 0 - static_cast<std::uint64_t>(d.year), 3);
    } else {
        append_padded(out, static_cast<std::uint64_t>(d.year), 4);
    }
    out.push_back('-');
    append_padded(out, d.month, 2);
    out.push_back('-');
    append_padded(out, d.day, 2);
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
    // The 400-year era arithmetic counts from 0000-03-01 so that the leap day
    // falls at the end of each counted year.
    const __int128 z = static_cast<__int128>(days) + 719468;
    const __int128 era = floor_div(z, 146097);
    const auto doe = static_cast<std::int64_t>(z - era * 146097);
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Worked example for day 0: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10, giving day
    // 1, month 1 and year 369+1600+1=1970.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March, so values 10 and 11 are January and February of the next
    // counted year; that is why the year is incremented when month is 2 or less.
    const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
    const __int128 year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    return {static_cast<std::int64_t>(year), month, day};
}

bool valid_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    static constexpr std::uint32_t kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month 0 or 13 and day 0 are rejected here, before kLength is indexed, because the index is
    // valid only for months 1 to 12.
    if (month < 1 || month > 12 || day == 0) return false;
    std::uint32_t length = kLength[month - 1];
    // The modulo results are zero exactly for multiples, negative years included, so 2000 and -400
    // are leap years while 1900 is not.
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) length = 29;
    return day <= length;
}

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    // January and February are counted as months 10 and 11 of the previous year. Example:
    // 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and then
    // 584388+135080-719468=0.
    const __int128 y = static_cast<__int128>(year) - (month <= 2 ? 1 : 0);
    const __int128 era = floor_div(y, 400);
    const __int128 yoe = y - era * 400;
    const __int128 m = month > 2 ? static_cast<__int128>(month) - 3 : static_cast<__int128>(month) + 9;
    const __int128 doy = (153 * m + 2) / 5 + day - 1;
    const __int128 doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
    const __int128 result = 146097 * era + doe - 719468;
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    // The 128-bit result is clamped rather than narrowed, so a huge year yields the int64 limit
    // instead of wrapped bits.
    if (result < lo) return lo;
    if (result > hi) return hi;
    return static_cast<std::int64_t>(result);
}

void append_date(std::string& out, std::int32_t days) { append_civil(out, civil_from_days(days)); }

std::string format_date(std::int32_t days) {
    std::string out;
    append_date(out, days);
    return out;
}

void append_datetime(std::string& out, std::int64_t millis) {
    // Floor division without forming day * kMillisPerDay, which leaves the
    // 64-bit range for the smallest counts.
    std::int64_t day = millis / kMillisPerDay;
    std::int64_t ms = millis % kMillisPerDay;
    if (ms < 0) {
        ms += kMillisPerDay;
        --day;
    }
    append_civil(out, civil_from_days(day));
    out.push_back('T');
    append_padded(out, static_cast<std::uint64_t>(ms / 3'600'000), 2);
    out.push_back(':');
    append_padded(out, static_cast<std::uint64_t>(ms % 3'600'000 / 60'000), 2);
    out.push_back(':');
    append_padded(out, static_cast<std::uint64_t>(ms % 60'000 / 1000), 2);
    // A fraction is written only when it is nonzero, always with three digits, so 500 ms prints as
    // ".500".
    if (const auto milli = ms % 1000; milli != 0) {
        out.push_back('.');
        append_padded(out, static_cast<std::uint64_t>(milli), 3);
    }
}

std::string format_datetime(std::int64_t millis) {
    std::string out;
    append_datetime(out, millis);
    return out;
}

std::optional<std::int32_t> parse_date_str(std::string_view text) {
    const auto first = text.find('-');
    // The first dash must sit at byte 4 and the second at byte 7 of a 10-byte text. A text
    // beginning with '-', as the formatter writes negative years, is therefore rejected.
    if (first != 4) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second != 7 || text.size() != 10) return std::nullopt;
    const auto year = read_unsigned(text.substr(0, 4));
    const auto month = read_unsigned(text.substr(5, 2));
    const auto day = read_unsigned(text.substr(8, 2));
    // A well-formed but nonexistent day, such as 2023-02-29, is rejected by valid_civil.
    if (!year || !month || !day || !valid_civil(*year, *month, *day)) return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(days);
}

std::optional<std::int64_t> parse_datetime_str(std::string_view text) {
    const auto t = text.find('T');
    // The split is at the first 'T'; the date part must then be exactly the 10-byte form.
    if (t == std::string_view::npos) return std::nullopt;
    const auto days = parse_date_str(text.substr(0, t));
    if (!days) return std::nullopt;

    std::string_view time = text.substr(t + 1);
    const auto c1 = time.find(':');
    if (c1 == std::string_view::npos) return std::nullopt;
    const auto c2 = time.find(':', c1 + 1);
    // A third colon anywhere in the time makes the whole text invalid.
    if (c2 != std::string_view::npos && time.find(':', c2 + 1) != std::string_view::npos) return std::nullopt;

    const auto hour = read_unsigned(time.substr(0, c1));
    // Without a second colon, the minute is everything after the first colon and the second stays
    // 0.
    const auto minute = read_unsigned(time.substr(c1 + 1, c2 == std::string_view::npos ? c2 : c2 - c1 - 1));
    if (!hour || !minute) return std::nullopt;

    std::uint32_t second = 0;
    std::uint32_t milli = 0;
    if (c2 != std::string_view::npos) {
        std::string_view sec = time.substr(c2 + 1);
        const auto dot = sec.find('.');
        const auto whole = read_unsigned(sec.substr(0, dot));
        if (!whole) return std::nullopt;
        second = *whole;
        if (dot != std::string_view::npos) {
            std::string_view frac = sec.substr(dot + 1);
            if (frac.empty() || frac.size() > 3) return std::nullopt;
            for (char c : frac) {
                if (!is_digit(c)) return std::nullopt;
                milli = milli * 10 + static_cast<std::uint32_t>(c - '0');
            }
            // A short fraction is scaled to milliseconds, so ".5" gives 500 and ".05" gives 50.
            for (auto n = frac.size(); n < 3; ++n) milli *= 10;
        }
    }
    // Ranges are checked only after all fields are read, so "24:00" and a second of 60 are
    // rejected.
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    return static_cast<std::int64_t>(*days) * kMillisPerDay + static_cast<std::int64_t>(*hour) * 3'600'000 +
           static_cast<std::int64_t>(*minute) * 60'000 + static_cast<std::int64_t>(second) * 1000 + milli;
}

}  // namespace kelvra::model
