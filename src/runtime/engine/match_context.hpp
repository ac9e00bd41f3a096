// The path search context of the matcher: what the innermost enclosing path
// search prefix asks of an unbounded repetition below it.
#pragma once

#include <cstdint>

namespace kelvra::runtime::engine {

struct PathSearchContext {
    enum class Kind : std::uint8_t {
        Plain = 0,       // WALK with ALL or ANY k, and outside every prefix
        Shortest = 1,    // WALK with SHORTEST k PATHS or SHORTEST k GROUPS
        Restricted = 2,  // TRAIL, SIMPLE or ACYCLIC, whatever the selector
    };

    Kind kind = Kind::Plain;
    // Shortest: 0 for PATHS, 1 for GROUPS. Restricted: the `PathMode` byte.
    std::uint8_t flag = 0;
    // Shortest: k.
    std::uint64_t count = 0;
    // Shortest: whether a bounded repetition inside is searched shortest
    // first too (`bounded_repeats_searchable`), rather than expanded in full.
    bool bounded = false;

    friend bool operator==(const PathSearchContext&, const PathSearchContext&) = default;
};

}  // namespace kelvra::runtime::engine
