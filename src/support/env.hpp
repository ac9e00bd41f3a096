// Reading the KELVRA_ environment switches. A variable whose value is not
// valid UTF-8 counts as unset everywhere.
//
// Switches are parsed once and kept (`env_cached`): a statement that reads its
// settings pays for one pass over the environment's entry pointers, and the
// settings are parsed again only after the environment has changed, so that a
// switch set while the process runs still takes effect at the next statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelvra::support {

// The variable's value when it is present and valid UTF-8.
std::optional<std::string_view> env_text(const char* name);

// True when the variable is present with a valid UTF-8 value, the empty
// value included: the rule of the switches that act when merely set.
bool env_switch_set(const char* name);

// A number that differs from the one the calling thread was last given
// whenever a variable has been set, replaced or removed since then. Variables
// are changed only through setenv, unsetenv and putenv with strings that are
// not written to afterwards (the C library and the host language do so); an
// entry is then recognised by its address, without comparing names or values.
std::uint64_t env_generation();

// The value of `Parse()` (a function that reads the environment), kept per
// thread and recomputed only when env_generation() has changed since.
template <auto Parse>
const auto& env_cached() {
    using T = decltype(Parse());
    struct Kept {
        std::uint64_t generation = 0;
        std::optional<T> value;
    };
    thread_local Kept kept;
    const std::uint64_t now = env_generation();
    if (!kept.value || kept.generation != now) {
        kept.value.emplace(Parse());
        kept.generation = now;
    }
    return *kept.value;
}

}  // namespace kelvra::support
