// The path search context of the matcher: what the innermost enclosing path
// search prefix asks of an unbounded repetition below it.
#pragma once

#include <cstdint>

#include "syntax/path_prefix.hpp"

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

    static PathSearchContext from_prefix(const syntax::PathPrefix& prefix) noexcept {
        using S = syntax::PathSearch::Kind;
        if (prefix.mode != syntax::PathMode::Walk)
            return {Kind::Restricted, static_cast<std::uint8_t>(prefix.mode), 0};
        if (prefix.search.kind == S::ShortestPaths || prefix.search.kind == S::ShortestGroups)
            return {Kind::Shortest, static_cast<std::uint8_t>(prefix.search.kind == S::ShortestGroups ? 1 : 0),
                    static_cast<std::uint64_t>(prefix.search.count)};
        return {};
    }

    friend bool operator==(const PathSearchContext&, const PathSearchContext&) = default;
};

}  // namespace kelvra::runtime::engine
