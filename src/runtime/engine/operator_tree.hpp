// The operator tree a plan's debug print shows (`Operator`): each node's
// kind, detail, the route it takes and, after a run, which alternative
// answered and the rows it gave. The planner (runtime/plan) builds the tree
// of a statement, the executor and the matcher's compiled pattern operators
// describe themselves in it, and `print_plan` prints it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::engine {

enum class OpKind : std::uint8_t {
    // Sources of binding rows.
    IndexOrdered,
    Nearest,
    EngineStream,
    MatchChain,
    // Pattern operators, run by the matcher.
    LeapfrogJoin,
    NodeScan,
    EdgeScan,
    Expand,
    HashJoin,
    NaturalJoin,
    PairJoin,
    OptionalJoin,
    Union,
    Filter,
    Repetition,
    Questioned,
    PathSearch,
    NamedPath,
    // Walks counted by frontiers, never listed.
    WalkCounts,
    // A labelled node pattern over property columns.
    ColumnScan,
    // An EXISTS body as it answered the statement's rows: its mode, pinned
    // runs, the set of keys of a semi join.
    Exists,
    // A VALUE body as it answered the statement's rows: runs per outer row,
    // pinned runs per key, or one run grouped by key.
    ValueSubquery,
    // Row operators.
    Sort,
    TopK,
    Projection,
    Aggregate,
    Distinct,
    Limit,
    // Executor routes tried in order until one answers.
    Alternative,
    // A data-manipulation statement's operation over its MATCH part's rows.
    DataManipulation,
};

std::string_view op_name(OpKind kind) noexcept;

struct Operator {
    OpKind kind = OpKind::MatchChain;
    // What the print shows after the name: a pattern, keys, a count.
    std::string detail;
    // The route the operator takes and why, as planned; for one that may
    // decline at run time, the alternatives it falls back on.
    std::string route;
    // After a run: which alternative answered, and what the join engine
    // chose (empty when nothing was recorded).
    std::string ran;
    // After a run: the rows the operator produced over every run of it
    // (absent before the statement ran, or where nothing is counted).
    std::optional<std::uint64_t> rows;
    // A pattern offered to the join engine, whose variable order the
    // runtime fills in after the run (`ran`); null otherwise.
    const syntax::PathPattern* offered = nullptr;
    std::vector<Operator> inputs;
};

// An operator node for the print, over `inputs`.
Operator node(OpKind kind, std::string detail = {}, std::vector<Operator> inputs = {});

// A pattern offered whole to the join engine, over what runs when the
// engine declines it.
Operator offered_node(const syntax::PathPattern& pattern, Operator fallback);

// The print detail of a repetition: its bounds as "{lb,ub}" ("{lb,}" when
// unbounded).
std::string repetition_bounds(const syntax::PathPattern::Repeat& repeat);

// The print of the routes a compiled pattern operator settles when it is
// built (the plan's print and the compiled operators' say the same): a
// concatenation ending in a repetition seeded from the left rows,
// a path search tried first by the breadth-first shortcut (the planner's
// `shortcut_first` says whether a path search, a `Selected` pattern, is).
std::string seeded_route();
std::string shortcut_route();
// A comma join whose right side the pinned shortcut may answer; a filter
// whose node candidates an equality index probe may give, or whose
// conditions on the ends go to the path search.
std::string pinned_shortcut_route();
std::string probe_route();
std::string split_route();

// The indented tree, one operator a line: the name and detail, then
// " | route: ...", " | ran: ..." and " | rows: N" where known.
std::string print_plan(const Operator& root);

}  // namespace kelvra::runtime::engine
