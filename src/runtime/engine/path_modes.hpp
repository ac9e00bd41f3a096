// Path modes and search selectors: the mode test of one path
// (`path_satisfies_mode`), the filter and per-endpoint-pair selection that a
// path search prefix applies to the rows of its pattern (`apply_path_prefix`,
// `select_any`, `select_shortest_paths`, `select_shortest_groups`), and the
// path-search context that a prefix sets for the repetitions beneath it
// (`PathSearchContext`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "model/path_value.hpp"
#include "runtime/result_row.hpp"
#include "syntax/path_prefix.hpp"

namespace kelvra::runtime::engine {

// Whether one path keeps to the mode:
// - WALK: always;
// - TRAIL: no edge id occurs twice (directed and undirected edges alike);
// - SIMPLE: no node id occurs twice, except that the last may equal the first;
//   a path of fewer than two nodes always holds;
// - ACYCLIC: no node id occurs twice.
bool path_satisfies_mode(const model::Path& path, syntax::PathMode mode);

// The number of edge elements of one path.
std::size_t path_edge_count(const model::Path& path) noexcept;

// Selection works per partition: the pair (first node of the row's first path,
// last node of the row's last path), either absent when that element is not a
// node or the row has no paths. A row's length is the number of edge elements
// over all of its paths. Every selection keeps the chosen rows in input order;
// rows are moved, never copied.

// Keeps a row when fewer than `k` earlier rows of its partition were kept.
IntermediateResult select_any(IntermediateResult rows, std::size_t k);
// Keeps the `k` shortest rows of each partition; equal lengths keep row order.
IntermediateResult select_shortest_paths(IntermediateResult rows, std::size_t k);
// Keeps every row of each partition whose length is among its `k` smallest
// distinct lengths.
IntermediateResult select_shortest_groups(IntermediateResult rows, std::size_t k);

// The rows that keep to the prefix: under WALK with ALL the rows unchanged;
// otherwise the rows whose every path satisfies the mode, then the selector.
IntermediateResult apply_path_prefix(IntermediateResult rows, const syntax::PathPrefix& prefix);

// What the innermost enclosing path search prefix tells an unbounded
// repetition: `Plain` (WALK with ALL or ANY, or no prefix), `Shortest` (WALK
// with a SHORTEST selector; `second` is 0 for PATHS and 1 for GROUPS, `count`
// is k) or `Restricted` (TRAIL, SIMPLE or ACYCLIC with any selector; `second`
// is the mode byte).
struct PathSearchContext {
    enum class Kind : std::uint8_t { Plain, Shortest, Restricted };

    Kind kind = Kind::Plain;
    std::uint8_t second = 0;
    std::size_t count = 0;

    static PathSearchContext for_prefix(const syntax::PathPrefix& prefix) noexcept;

    bool groups() const noexcept { return second == 1; }
    syntax::PathMode mode() const noexcept { return static_cast<syntax::PathMode>(second); }

    friend bool operator==(const PathSearchContext&, const PathSearchContext&) = default;
};

}  // namespace kelvra::runtime::engine
