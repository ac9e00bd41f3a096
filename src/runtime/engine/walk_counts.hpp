// Walk counts by frontiers (`WalkCountShape`, `count_walks`): counts, ends
// and start/end pairs of bounded repetitions and fixed chains whose walks are
// never read, taken level by level; and single edge steps counted per node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/descriptor.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {
class PathSearchHost;

// One edge step from a node variable: a pattern `(v)-[e]->(f)` or `(v)<-[e]-(f)`
// whose matches from a node can be counted for every node at once.
struct EdgeStep {
    bool outgoing = true;                        // the edge leaves v's node (else enters it)
    std::optional<std::string_view> edge_label;  // absent: any directed edge
    std::optional<std::string_view> far_label;   // absent: any node
    const syntax::Descriptor* far = nullptr;     // the far node's pushed-down comparisons
    std::string_view near;                       // v, as the pattern names it
};

// The one label a descriptor tests, nothing else (but comparisons with `preds`);
// outer absent: it tests more; inner absent: no label.
std::optional<std::optional<std::string_view>> plain_label(const std::optional<syntax::Descriptor>& desc, bool preds);
std::optional<std::optional<std::string_view>> plain_label(const syntax::Descriptor* desc, bool preds);

// The step when `pattern` is one such edge pattern from `var`; absent otherwise.
std::optional<EdgeStep> edge_step_from(const syntax::PathPattern& pattern, std::string_view var);
// The label of a node pattern `(var:L)` that tests its one label and nothing else.
std::optional<std::string_view> lone_label_node(const syntax::PathPattern& pattern, std::string_view* var = nullptr);
// The element patterns of a chain of concatenations, left to right, added to
// `out`; false when some operand is not a node or a directed edge.
bool chain_elements(const syntax::PathPattern& pattern, std::vector<const syntax::PathPattern*>& out);

// The parts of a walk-count statement; the pointers point into its query,
// which must outlive the shape.
struct WalkCountShape {
    const syntax::Descriptor* start = nullptr;  // start and end node descriptors (null: any node)
    const syntax::Descriptor* end = nullptr;
    const syntax::PathPattern* edge = nullptr;  // the repeated edge pattern; null for a chain
    std::size_t lb = 0;
    std::size_t ub = 0;
    // One step of a fixed chain: its edge pattern and the inner node it
    // reaches (null: any node; always null on the last step).
    struct Step {
        const syntax::PathPattern* edge = nullptr;
        const syntax::Descriptor* node = nullptr;
    };
    std::vector<Step> chain;     // two steps or more, lb = ub = its length; empty for a repetition
    bool distinct_ends = false;  // count(DISTINCT b) rather than every walk
    bool per_start = false;      // walk ends taken per start node (`for_each_walk_pair`)

    std::string describe() const;  // the print detail
};

// The shape of `query` when its walk count (count(*) or count(DISTINCT end)
// alone) can be taken by frontiers; absent otherwise.
std::optional<WalkCountShape> walk_count_shape(const syntax::Query& query);

// The count of walks (or of distinct ends) of `shape`, equal to the
// matcher's row count; held at the largest int.
std::int64_t count_walks(PathSearchHost& host, const WalkCountShape& shape);

// The shape of `query`'s one MATCH when it is a repetition whose end node has
// a variable, whatever the query returns; absent otherwise.
std::optional<WalkCountShape> walk_ends_shape(const syntax::Query& query);

// Hands `take(node, walks)` the passing end nodes with their walk counts (in
// all at most the largest int) in row order, until it answers false; whether it went to the end.
bool for_each_walk_end(PathSearchHost& host, const WalkCountShape& shape,
                       const std::function<bool(std::uint32_t node, std::uint64_t walks)>& take);

// Whether `for_each_walk_pair` can hand `shape`'s walks in listed order.
bool walk_pairs_in_listed_order(const WalkCountShape& shape);

// As `for_each_walk_end`, per pair of start and end node, where the first
// listed walk between them comes. Needs `walk_pairs_in_listed_order`.
bool for_each_walk_pair(PathSearchHost& host, const WalkCountShape& shape,
                        const std::function<bool(std::uint32_t start, std::uint32_t end, std::uint64_t walks)>& take);
}  // namespace kelvra::runtime::engine
