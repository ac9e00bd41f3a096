// Walk counts by frontiers (`WalkCountShape`, `count_walks`): a statement
// `MATCH (a)-[E]->{m,n}(b) RETURN count(*)` (or `count(DISTINCT b)`) whose
// walks are never read, or the distinct ends of a fixed chain of single
// edges whose inner nodes nothing reads, is answered level by level over a
// frontier of (node, number of walks ending there), never listing a walk.
// The count equals the number of rows the matcher gives for the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {

class PathSearchHost;

// The parts of a walk-count statement; the pointers point into its query,
// which must outlive the shape.
struct WalkCountShape {
    // The start and end node descriptors (null: any node).
    const syntax::Descriptor* start = nullptr;
    const syntax::Descriptor* end = nullptr;
    // The edge pattern repeated, without a variable; null for a chain.
    const syntax::PathPattern* edge = nullptr;
    std::size_t lb = 0;
    std::size_t ub = 0;
    // One step of a fixed chain: its edge pattern (without a variable) and
    // the descriptor of the inner node it reaches (a label at most; null:
    // any node, and always null on the last step, whose node is `end`).
    struct Step {
        const syntax::PathPattern* edge = nullptr;
        const syntax::Descriptor* node = nullptr;
    };
    // A fixed chain of two steps or more, lb = ub = its length; empty for a
    // repetition.
    std::vector<Step> chain;
    // count(DISTINCT b): the number of distinct end nodes; else every walk.
    bool distinct_ends = false;
    // Walk ends taken per start node (`for_each_walk_pair`).
    bool per_start = false;

    // The print detail: the pattern and what is counted.
    std::string describe() const;
};

// The shape of `query` when it is one MATCH of a node, a bounded repetition
// of one edge pattern without variables (or its unrolled alternation, or a
// chain of two single edges or more through inner nodes nothing reads) and a
// node of another variable, without conditions outside the descriptors, and
// a RETURN of count(*) (not over a chain) or count(DISTINCT end) alone;
// absent otherwise.
std::optional<WalkCountShape> walk_count_shape(const syntax::Query& query);

// The count of walks (or of distinct ends) of `shape` in the store of
// `host`, a `PathSearchHost`. A count past the largest int is held there: it
// cannot be represented, and listing that many walks would never end.
std::int64_t count_walks(PathSearchHost& host, const WalkCountShape& shape);

// The shape of `query`'s one MATCH statement when it is a bounded repetition
// between a start node and an end node with a variable (as
// `walk_count_shape` takes it, not a chain), whatever the query returns;
// absent otherwise. Whether the rows may be taken as end nodes with counts is
// the caller's to settle from what the query reads.
std::optional<WalkCountShape> walk_ends_shape(const syntax::Query& query);

// Hands `take(node, walks)` the end nodes of `shape`'s walks that pass the
// end's descriptor with the number of walks ending there, level by level
// from lb to ub and, within a level, in the order the rows of the walks
// first reach them: `take` sees each row's end node where its first row of
// that length comes, the others of the level standing with it as a count.
// The counts handed over add up to at most the largest int (beyond that,
// listing the walks would never end). Stops when `take` answers false;
// answers whether it went to the end.
bool for_each_walk_end(PathSearchHost& host, const WalkCountShape& shape,
                       const std::function<bool(std::uint32_t node, std::uint64_t walks)>& take);

// Whether `for_each_walk_pair` can hand `shape`'s walks in the order the
// repetition lists them: not over an edge of any direction.
bool walk_pairs_in_listed_order(const WalkCountShape& shape);

// Hands `take(start, end, walks)` the pairs of start and end node of
// `shape`'s walks whose end passes the end's descriptor, with the number of
// walks between them, where the first listed walk of that length between
// them comes; `for_each_walk_end`'s bounds and stop. Needs
// `walk_pairs_in_listed_order`.
bool for_each_walk_pair(PathSearchHost& host, const WalkCountShape& shape,
                        const std::function<bool(std::uint32_t start, std::uint32_t end, std::uint64_t walks)>& take);

}  // namespace kelvra::runtime::engine
