// The operator tree a plan's debug print shows (`Operator`): what each node
// is, its route, and after a run which alternative answered and its rows.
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
    IndexOrdered, Nearest, EngineStream, MatchChain,
    // Pattern operators, run by the matcher.
    LeapfrogJoin, NodeScan, EdgeScan, Expand, HashJoin, NaturalJoin, PairJoin, OptionalJoin, Union, Filter,
    Repetition, Questioned, PathSearch, NamedPath,
    WalkCounts,  // walks counted by frontiers, never listed
    ColumnScan,  // a labelled node pattern over property columns
    // EXISTS and VALUE bodies as they answered the statement's rows.
    Exists, ValueSubquery,
    // Row operators.
    Sort, TopK, Projection, Aggregate, Distinct, Limit,
    Alternative,       // executor routes tried in order until one answers
    DataManipulation,  // a data-manipulation statement over its MATCH part's rows
};

std::string_view op_name(OpKind kind) noexcept;

struct Operator {
    OpKind kind = OpKind::MatchChain;
    std::string detail;  // shown after the name: a pattern, keys, a count
    std::string route;   // as planned: the route and why, with what it falls back on
    // After a run: which alternative answered and what the join engine chose;
    // the rows over every run (absent where nothing is counted).
    std::string ran;
    std::optional<std::uint64_t> rows;
    const syntax::PathPattern* offered = nullptr;  // a pattern offered to the join engine
    std::vector<Operator> inputs;
};

Operator node(OpKind kind, std::string detail = {}, std::vector<Operator> inputs = {});
// A pattern offered whole to the join engine, over what runs when it declines.
Operator offered_node(const syntax::PathPattern& pattern, Operator fallback);
// A repetition's bounds as "{lb,ub}" ("{lb,}" when unbounded).
std::string repetition_bounds(const syntax::PathPattern::Repeat& repeat);

// The routes a compiled pattern operator settles when it is built, as both the
// plan's print and the compiled operators' say them.
std::string seeded_route();
std::string shortcut_route();
std::string pinned_shortcut_route();
std::string probe_route();
std::string split_route();

// The indented tree, one operator a line: the name and detail, then
// " | route: ...", " | ran: ..." and " | rows: N" where known.
std::string print_plan(const Operator& root);
}  // namespace kelvra::runtime::engine
