// What the innermost enclosing path search prefix asks of an unbounded
// repetition below it (`PathSearchContext`).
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
    std::uint8_t flag = 0;    // Shortest: 0 for PATHS, 1 for GROUPS; Restricted: the `PathMode`
    std::uint64_t count = 0;  // Shortest: k
    // Shortest: a bounded repetition inside is searched shortest first too
    // (`bounded_repeats_searchable`) rather than expanded in full.
    bool bounded = false;

    friend bool operator==(const PathSearchContext&, const PathSearchContext&) = default;
};

}  // namespace kelvra::runtime::engine
