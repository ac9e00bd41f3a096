#include "support/env.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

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

std::uint64_t env_generation() {
    // The entry addresses last seen by this thread; generation 0 is never
    // handed out, so the first call differs from a cache's initial state.
    thread_local std::vector<const char*> seen;
    thread_local std::uint64_t generation = 0;
    std::size_t n = 0;
    bool same = generation != 0;
    for (char** e = environ; e != nullptr && e[n] != nullptr; ++n)
        same = same && n < seen.size() && seen[n] == e[n];
    if (same && n == seen.size()) return generation;
    seen.assign(environ, environ + n);
    return ++generation;
}

}  // namespace kelvra::support
