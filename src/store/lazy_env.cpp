/*
 * Reports a switch set when its variable exists with a value that is valid UTF-8, the empty value
 * included.
 */
#include "store/lazy_env.hpp"

#include <cstdlib>

#include "support/unicode.hpp"

namespace kelvra::store {

bool env_switch_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && support::is_valid_utf8(value);
}

}  // namespace kelvra::store
