// The value conversions that built-in functions and ORDER BY share: CAST to
// INTEGER or FLOAT, dates and local date-times from field records, and the
// wall clock as a day or millisecond count.
#include "runtime/engine/builtins.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "model/calendar.hpp"
#include "support/decimal.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::runtime::engine {

namespace {

using model::Value;
using types::SimpleType;

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len = 1;
        const char32_t c = support::decode_utf8(text, pos, len);
        if (!support::is_white_space(c)) {
            if (begin == text.size()) begin = pos;
            end = pos + len;
        }
        pos += len;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and at least one decimal digit, within 64 bits.
std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    const bool signed_text = !text.empty() && (text.front() == '+' || text.front() == '-');
    if (text.size() <= static_cast<std::size_t>(signed_text) || !is_digit(text[signed_text ? 1 : 0])) {
        return std::nullopt;
    }
    // from_chars reads a minus sign itself but no plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An optional sign, then inf, infinity or nan in any letter case, or a
// decimal number with an optional point and exponent.
std::optional<double> parse_float_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double magnitude = 0.0;
    if (equals_ascii_ignoring_case(text, "inf") || equals_ascii_ignoring_case(text, "infinity")) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (equals_ascii_ignoring_case(text, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else {
        if (text.empty() || !(is_digit(text.front()) || text.front() == '.')) return std::nullopt;
        const std::optional<double> parsed = support::parse_decimal(text);
        if (!parsed) return std::nullopt;
        magnitude = *parsed;
    }
    return negative ? -magnitude : magnitude;
}

// Truncates toward zero, saturating at the 64-bit bounds; NaN gives 0.
std::int64_t saturating_float_to_int(double v) {
    constexpr double two_pow_63 = 9223372036854775808.0;
    if (std::isnan(v)) return 0;
    if (v >= two_pow_63) return std::numeric_limits<std::int64_t>::max();
    if (v < -two_pow_63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// The Int under `name`, or `fallback` when the field is missing or not an Int.
std::int64_t int_field_or(const model::Record& record, std::string_view name, std::int64_t fallback) {
    const Value* v = record.find(name);
    return v != nullptr && v->is_int() ? v->as_int() : fallback;
}

}  // namespace

// A float goes to int truncated toward zero, saturating at the 64-bit bounds,
// NaN giving 0; strings are trimmed of Unicode white space and read as a
// decimal integer or floating-point number.
ExprResult cast_value_to_type(const Value& value, const SimpleType& target) {
    if (value.is_null()) return Value();
    if (target.is(SimpleType::Kind::Z)) {
        switch (value.kind()) {
            case Value::Kind::Int: return value;
            case Value::Kind::Float: return Value(saturating_float_to_int(value.as_float()));
            case Value::Kind::Str:
                if (auto v = parse_integer_text(trim_white_space(value.as_str()))) return Value(*v);
                return eval_error(support::format("cannot cast '{}' to INTEGER", value.as_str()));
            default: return std::unexpected(cannot_cast(value, target));
        }
    }
    if (target.is(SimpleType::Kind::F)) {
        switch (value.kind()) {
            case Value::Kind::Int: return Value(static_cast<double>(value.as_int()));
            case Value::Kind::Float: return value;
            case Value::Kind::Str:
                if (auto v = parse_float_text(trim_white_space(value.as_str()))) return Value(*v);
                return eval_error(support::format("cannot cast '{}' to FLOAT", value.as_str()));
            default: return std::unexpected(cannot_cast(value, target));
        }
    }
    return std::unexpected(cannot_cast(value, target));
}

// The day of the proleptic Gregorian calendar.
std::optional<std::int32_t> date_from_record(const model::Record& record) {
    const Value* year = record.find("year");
    const Value* month = record.find("month");
    const Value* day = record.find("day");
    if (year == nullptr || month == nullptr || day == nullptr) return std::nullopt;
    if (!year->is_int() || !month->is_int() || !day->is_int()) return std::nullopt;
    const std::int64_t m = month->as_int();
    const std::int64_t d = day->as_int();
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const auto um = static_cast<std::uint32_t>(m);
    const auto ud = static_cast<std::uint32_t>(d);
    if (!model::valid_civil(year->as_int(), um, ud)) return std::nullopt;
    const std::int64_t days = model::days_from_civil(year->as_int(), um, ud);
    if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(days);
}

// Hour, minute, second and millisecond are each 0 when missing or not an
// Int, and must lie within 0..23, 0..59, 0..59 and 0..999.
std::optional<std::int64_t> datetime_from_record(const model::Record& record) {
    const std::optional<std::int32_t> days = date_from_record(record);
    if (!days) return std::nullopt;
    const std::int64_t hour = int_field_or(record, "hour", 0);
    const std::int64_t minute = int_field_or(record, "minute", 0);
    const std::int64_t second = int_field_or(record, "second", 0);
    const std::int64_t millisecond = int_field_or(record, "millisecond", 0);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999) {
        return std::nullopt;
    }
    return *days * model::kMillisPerDay + hour * 3'600'000 + minute * 60'000 + second * 1000 + millisecond;
}

std::int64_t now_epoch_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

std::int32_t now_epoch_days() { return static_cast<std::int32_t>(now_epoch_millis() / model::kMillisPerDay); }

}  // namespace kelvra::runtime::engine
