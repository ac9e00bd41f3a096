// Reading decimal numbers without locale.
#pragma once

#include <optional>
#include <string_view>

namespace kelvra::support {

// Reads a decimal floating-point text: an optional '-', digits, an optional
// fraction and an optional exponent ("12", "1.5", "1e400", "2.5E-3"). The
// result is correctly rounded; a magnitude beyond the double range gives an
// infinity and one below the smallest subnormal gives zero, both signed.
// Absent when the text is not entirely such a number.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace kelvra::support
