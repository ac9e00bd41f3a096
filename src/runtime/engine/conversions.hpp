// The value conversions that built-in functions and ORDER BY share: CAST to
// INTEGER or FLOAT, dates and local date-times from field records, and the
// wall clock as a day or millisecond count.
#pragma once

#include <cstdint>
#include <optional>

#include "model/value.hpp"
#include "runtime/engine/expr_result.hpp"
#include "types/simple_type.hpp"

namespace kelvra::runtime::engine {

// Converts `value` to `target`. Only int and float are conversion targets:
// null stays null; a float goes to int truncated toward zero, saturating at
// the 64-bit bounds, NaN giving 0; strings are trimmed of Unicode white space
// and read as a decimal integer or floating-point number. Every other pair is
// an evaluation error.
ExprResult cast_value_to_type(const model::Value& value, const types::SimpleType& target);

// The day count of a record with Int fields year, month and day naming a day
// of the proleptic Gregorian calendar; absent otherwise or beyond 32 bits.
std::optional<std::int32_t> date_from_record(const model::Record& record);

// The millisecond count of a record with the date fields above plus hour,
// minute, second and millisecond (each 0 when missing or not an Int) within
// 0..23, 0..59, 0..59 and 0..999; absent otherwise.
std::optional<std::int64_t> datetime_from_record(const model::Record& record);

// Milliseconds since 1970-01-01T00:00 UTC by the wall clock; 0 before 1970.
std::int64_t now_epoch_millis();
// `now_epoch_millis` in whole days.
std::int32_t now_epoch_days();

}  // namespace kelvra::runtime::engine
