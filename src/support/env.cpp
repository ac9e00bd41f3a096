#include "support/env.hpp"

#include <cstdlib>

#include "support/unicode.hpp"

namespace kelvra::support {

std::optional<std::string_view> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

bool env_switch_set(const char* name) { return env_text(name).has_value(); }

}  // namespace kelvra::support
