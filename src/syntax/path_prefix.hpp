// The path search prefix of a selected path pattern: the path mode and the
// search selector (ALL, ANY k, SHORTEST k PATHS, SHORTEST k GROUPS), with
// equality and text and debug forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::syntax {

// Stored as the bytes 0 to 3 in this order.
enum class PathMode : std::uint8_t { Walk, Trail, Simple, Acyclic };

// "WALK", "TRAIL", "SIMPLE", "ACYCLIC".
std::string_view mode_text(PathMode mode) noexcept;
// "Walk", "Trail", "Simple", "Acyclic".
std::string_view mode_name(PathMode mode) noexcept;

// The search selector. `count` is the number of paths (Any, ShortestPaths) or
// of length groups (ShortestGroups) kept per pair of endpoints; All has none
// and keeps 0 there.
struct PathSearch {
    enum class Kind : std::uint8_t { All, Any, ShortestPaths, ShortestGroups };

    Kind kind = Kind::All;
    std::size_t count = 0;

    static PathSearch all() noexcept { return PathSearch{}; }
    static PathSearch any(std::size_t count) noexcept { return PathSearch{Kind::Any, count}; }
    static PathSearch shortest_paths(std::size_t count) noexcept { return PathSearch{Kind::ShortestPaths, count}; }
    static PathSearch shortest_groups(std::size_t count) noexcept { return PathSearch{Kind::ShortestGroups, count}; }

    // Same variant and, outside All, the same count.
    friend bool operator==(const PathSearch& a, const PathSearch& b) noexcept {
        return a.kind == b.kind && (a.kind == Kind::All || a.count == b.count);
    }

    // "All", "Any { count: 1 }", "ShortestGroups { count: 2 }".
    void debug(std::string& out) const;
};

struct PathPrefix {
    PathMode mode = PathMode::Walk;
    PathSearch search;

    friend bool operator==(const PathPrefix&, const PathPrefix&) = default;

    // "TRAIL", "ANY 2 TRAIL", "SHORTEST 1 PATHS", "SHORTEST 3 ACYCLIC GROUPS".
    void fmt(std::string& out) const;
    std::string to_string() const;
    // "PathPrefix { mode: Trail, search: Any { count: 1 } }".
    void debug(std::string& out) const;
    std::string debug_string() const;
};

}  // namespace kelvra::syntax
