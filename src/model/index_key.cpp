// IndexKey: which values can be index keys and their normalised form.
#include "model/index_key.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <string_view>

#include "support/hash_map.hpp"

namespace kelvra::model {

namespace {
constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;
constexpr std::uint64_t kCanonicalNan = 0x7FF8000000000000ULL;
}  // namespace

// Positive doubles get the sign bit set so they sort above every negative one; negative ones are
// inverted whole so a larger magnitude gives a smaller code. For example +0.0 (bits 0) becomes
// 0x8000000000000000 and -0.0 becomes 0x7FFFFFFFFFFFFFFF, just below it, so the two zeros are
// distinct keys.
std::uint64_t IndexKey::float_code(double v) {
    std::uint64_t bits = std::isnan(v) ? kCanonicalNan : std::bit_cast<std::uint64_t>(v);
    return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}

double IndexKey::float_from_code(std::uint64_t code) {
    // A code with the sign bit set came from a non-negative double, so clearing that bit gives the
    // bits back; any other code came from a negative one and is inverted again.
    std::uint64_t bits = (code & kSignBit) ? (code & ~kSignBit) : ~code;
    return std::bit_cast<double>(bits);
}

std::optional<IndexKey> IndexKey::from_value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Int: return of_int(v.as_int());
        case Value::Kind::Str: return of_str(v.as_str());
        case Value::Kind::Bool: return of_bool(v.as_bool());
        case Value::Kind::Float: {
            double f = v.as_float();
            // -2^63 is exactly representable; 2^63 is the first double above
            // the range, so the upper test must be strict.
            if (std::isfinite(f) && f == std::trunc(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0)
                return of_int(static_cast<std::int64_t>(f));
            return of_float(f);
        }
        default: return std::nullopt;
    }
}

std::uint64_t IndexKey::hash() const {
    std::uint64_t payload = 0;
    switch (kind()) {
        case Kind::Int: payload = static_cast<std::uint64_t>(as_int()); break;
        case Kind::Float: payload = as_float_code(); break;
        case Kind::Str: payload = std::hash<std::string_view>{}(as_str()); break;
        case Kind::Bool: payload = as_bool() ? 1 : 0; break;
    }
    // Mixing in the kind keeps Int 1 and Bool true apart, though both have payload 1.
    return support::hash_combine(static_cast<std::uint64_t>(kind()), payload);
}

}  // namespace kelvra::model
