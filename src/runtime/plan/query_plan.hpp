// The physical plan of one query statement (`QueryPlan`), made once before
// the statement runs (`make_plan`) and never changed while it runs: a tree of
// operators that describes it, and the decisions the executor built from it
// (runtime/exec) carries out.
//
// The tree reads from the root: the final cut (Limit), DISTINCT, the ordering
// of projected rows (Sort, or TopK under a cut), projection or aggregation,
// the ordering of binding rows, and one source of binding rows:
//   IndexOrdered   the ORDER BY key walked through B-tree indexes, the
//                  pattern run per node by the join engine;
//   Nearest        vector search;
//   EngineStream   the whole MATCH offered to the join engine, its rows
//                  streamed into the operator above (count, aggregate,
//                  LIMIT); on a decline the matcher streams them;
//   MatchChain     the statements through the matcher, each concatenation
//                  and join offered to the join engine first; "streamed":
//                  the rows of its last step are passed on as they come.
//   WalkCounts     a count over the walks of a bounded edge repetition,
//                  taken by frontiers of walk counts per node, no walk
//                  listed (the whole statement, under its cut).
//   ColumnScan     one labelled node pattern answered over the label's
//                  property columns: filters, aggregates, projection and
//                  ordering by binding keys (runtime/columns).
// Below a source the pattern operators show how the matcher takes the
// pattern (the executor's print shows the operators the runtime compiled,
// which are the same): LeapfrogJoin (offered whole; its inputs are what runs when the
// engine declines), scans, Expand, HashJoin, NaturalJoin, OptionalJoin,
// Union, Filter, Repetition, PathSearch and NamedPath. The compiled print
// alone names PairJoin: a comma join under a condition over both sides,
// tested pair by pair or through a hash of an equality's keys without the
// product kept, which the plan's own print shows as the Filter over the
// NaturalJoin.
//
// Each operator that has more than one way to run names it (`route`): the
// way the plan settled from the statement and the switches, and where only
// the data can tell (the join engine declines a pattern, the breadth-first
// shortcut an endpoint, an index is missing) the alternatives it falls back
// on. A streamed source's route is settled here (`StreamShape::route`), not
// while it runs. The print of the tree that ran adds to each operator which
// alternative answered (`ran`) and the rows it gave (`rows`).
//
// The plan is turned into a tree of executor objects (runtime/exec) that run
// it; per-execution state (rows, accumulators, heaps, caches, the budget)
// lives in those operators' runs and in the runtime; the plan only refers to
// the query, which must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/columns/column_scan.hpp"
#include "runtime/engine/edge_step.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/pinned_tail.hpp"
#include "runtime/engine/key_read.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/walk_counts.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine::detail {
struct BodyPlan;
}  // namespace kelvra::runtime::engine::detail

namespace kelvra::runtime::plan {

// The static part of the index-ordered route: the query's shape allows it
// (the indexes are asked when the plan runs).
struct IndexOrder {
    // The MATCH part as one pattern, run once per node.
    std::unique_ptr<const syntax::PathPattern> pattern;
    std::string_view var;
    std::string_view attr;
    bool ascending = true;
};

// A RETURN whose aggregates fold row by row: each item is a set function
// that is not elementwise (`aggs[i]`) or a plain expression (null).
struct StreamedAggregate {
    std::vector<const syntax::Aggregator*> aggs;
    // The grouping keys: GROUP BY, else the plain items.
    std::vector<engine::KeyRead> keys;
    // Per item, how a plain item is read on a group's first row.
    std::vector<engine::KeyRead> plain;
};

// A RETURN without aggregation, each row projected as it comes: DISTINCT
// keeps first occurrences as they come, and an ORDER BY under a cut keeps
// only the first rows in a bounded heap.
struct StreamedProjection {
    // Per item, how it is read from a row.
    std::vector<engine::KeyRead> items;
    // None: the rows in the order they come, the source stopping at the cut;
    // Columns: the projected rows ordered by their column keys; Keys: under
    // a cut and without DISTINCT, ordered by the keys read from the binding
    // rows (`keys`), unless an index orders the key (the rows are then
    // collected and bucketed in index order).
    enum class Order : std::uint8_t { None, Columns, Keys };
    Order order = Order::None;
    std::vector<engine::KeyRead> keys;
};

struct StreamShape;

// How the matches of a left join's edge step are counted per near node for
// every node at once, settled at planning from the step and the switches:
//   Edges    a pass over the step's edge list, the far node's label as a set
//            of allowed nodes;
//   Columns  the same pass, the far node's tests (its comparisons and the
//            body's conditions on it alone) read from property columns
//            into the set of allowed nodes;
//   Pairs    the same pass under conditions that read both ends as well:
//            each edge tested a batch at a time over both ends' property
//            columns;
//   Engine   the join engine counts them per near node (tests the columns
//            do not answer, or the columns switched off).
enum class StepMatches : std::uint8_t { Edges, Columns, Pairs, Engine };

// The route of `step`'s matches under the body's conditions `conds`.
StepMatches step_matches_route(const engine::EdgeStep& step, std::span<const syntax::Expr* const> conds,
                               bool column_scan);
// The print of such a route, as a parenthesis after the left join's.
std::string_view step_matches_text(StepMatches route) noexcept;

// A count over the nodes of one label that builds no row: the head `(var:
// label)` is the query's first statement, and each of its nodes adds
//   LeftJoin  max(1, the matches of `step` from it): the one OPTIONAL
//             statement after the head, its matches per node counted for
//             every node at once into an array by node id, from the edge
//             list and the far node's label as a set of allowed nodes, or
//             by the join engine when the far node compares properties
//             (its node sets); the counted tail when the engine declines;
//   Exists    1 when `exists` (an EXISTS or NOT EXISTS condition, the
//             head's only one) holds for it, else 0.
// Only under a consumer that reads nothing (COUNT(*) alone).
struct NodeCount {
    enum class Kind : std::uint8_t { LeftJoin, Exists };
    Kind kind = Kind::LeftJoin;
    std::string var;
    std::string label;
    // LeftJoin: the OPTIONAL statement's pattern and its step, and how the
    // step's matches are counted.
    const syntax::PathPattern* body = nullptr;
    engine::EdgeStep step;
    StepMatches matches = StepMatches::Engine;
    // Exists: the condition.
    const syntax::Expr* exists = nullptr;
};

// The OPTIONAL statements at the end of a chain that a consumer reading only
// the earlier statements' variables (the head's) can take as counts: each
// shares with the statements before it only names the head binds, through
// node patterns, and is pushed into the join engine. Per head row each then
// adds a factor of max(1, its matches) to the row's count, and no row of
// theirs is built.
struct CountedTail {
    // The first counted statement; the statements before it are the head.
    std::size_t from = 0;
    // The names the head binds.
    syntax::NameSet head_vars;
    // Per counted statement, the names it shares with the head, sorted.
    std::vector<std::vector<std::string>> shared;
    // The head when it is one statement without a path search prefix, its
    // rows streamed as those of a query of that statement alone; absent: the
    // head's rows are collected as the chain collects them.
    std::shared_ptr<const StreamShape> head;
};

// The MATCH part when its rows can stream: a query without NEAREST or
// OPTIONAL, as one collapsed pattern, or a chain ending in a pushed-down
// OPTIONAL statement (absent under path search prefixes,
// which only the breadth-first shortcut streams). When the
// pattern's core (a concatenation or join under conditions) can go to the
// join engine whole, `core` points into `pattern` and `conds` are the
// conditions applied to the engine's rows, the core's own first; else (and
// when the engine declines) the matcher streams the pattern's rows.
struct StreamShape {
    // Held apart, so that `core` and `conds` stay where they point.
    std::unique_ptr<const syntax::PathPattern> pattern;
    const syntax::PathPattern* core = nullptr;
    std::vector<const syntax::Expr*> conds;
    // The pattern of a query of one MATCH statement, offered first to the
    // breadth-first shortest-path shortcut.
    const syntax::PathPattern* shortest = nullptr;
    // A query whose last statement is an OPTIONAL one pushed into the join
    // engine: the statements before it run as the chain runs them, and the
    // rows of the last pass on as the pushdown makes them (the other members
    // are then empty).
    const syntax::Query* optional_tail = nullptr;
    // With `optional_tail`, when the consumer the plan sets up reads only
    // variables of the head: the statements it takes as counts.
    std::optional<CountedTail> counted{};
    // When the rows are only counted and their head is one label's nodes.
    std::optional<NodeCount> node_count{};
    // With the WalkEnds route: the walks' shape.
    std::optional<engine::WalkCountShape> walk_ends{};
    // How the rows are found, settled when the plan is made from the shape
    // and the switches alone:
    //   LeftJoin      one count over the head's nodes (`node_count`, a
    //   SemiJoin      LeftJoin or an Exists count);
    //   CountedTail   the head's rows, each with the count the counted
    //                 OPTIONAL statements give it (`counted`);
    //   OptionalTail  the head as the chain runs it, the last statement's
    //                 rows as the OPTIONAL pushdown makes them;
    //   Engine        `core` offered to the join engine; when it declines
    //                 (a need only the data shows), the matcher;
    //   Matcher       the matcher over `pattern`;
    //   WalkEnds      a walk repetition under a fold that reads only its
    //                 end node and whose groups and set functions do not
    //                 depend on the order of rows with one end: the end
    //                 nodes with their walk counts, level by level, never a
    //                 walk listed (`walk_ends`);
    //   None          nothing but the breadth-first shortcut (a path
    //                 search): the source declines when the shortcut does.
    enum class Route : std::uint8_t { LeftJoin, SemiJoin, CountedTail, OptionalTail, Engine, Matcher, WalkEnds, None };
    Route route = Route::Matcher;
    // The breadth-first shortest-path shortcut is tried first (`shortest`
    // has its shape and the shortcut is not switched off); when it declines
    // at run time, `route` answers.
    bool shortcut_first = false;
    // `core` as the join engine made it ready at planning (`settle_offers`);
    // with `engine_declined` the engine declines it whatever a run brings
    // and `route` is the matcher.
    std::shared_ptr<const engine::PlannedOffer> offer{};
    bool engine_declined = false;
};

// OPTIONAL as a left join over the head's nodes: the head is one labelled
// node `(var:L)` whose filters column programs compile (`head`), selected
// over the label's columns in the order of its node list; the one OPTIONAL
// statement after it shares only `var` with it, and one run of the comma
// join of head and body (`body`) finds the body's matches for every head
// node at once, the body never run per head row. Under a fold that reads no
// more than the head's properties and counts, the matches are counted per
// node: each head node stands for max(1, its matches) rows, and COUNT of a
// variable every match of the body binds counts its matches, the row with
// nulls none. Otherwise (one edge step, the rows collected) each head
// node's matches are its rows, in the order the body gave them, or the row
// with nulls.
struct NodeLeftJoin {
    columns::ColumnScanShape head;
    StreamShape body;
    // Under a fold, a body of one edge step from the head's variable whose
    // tests the edge list and the columns answer (`step_matches` Edges,
    // Columns or Pairs): its matches counted per node by one pass over the
    // step's edges (`step_conds` the body's conditions, on the far node
    // alone or, under Pairs, on both ends), the body never run.
    std::optional<engine::EdgeStep> step{};
    std::vector<const syntax::Expr*> step_conds{};
    StepMatches step_matches = StepMatches::Edges;
};

// The print of a `NodeLeftJoin`'s route, and what it falls back on.
inline constexpr std::string_view left_join_route =
    "left join over the head's nodes, the body run once for them all; else the next route";
// The same when the body's edge step counts its matches per node.
inline constexpr std::string_view left_join_step_route =
    "left join over the head's nodes, the body's matches counted per node from its edge list when the heads are many "
    "against the edges, else the body run once for them all; else the next route";

// The variables a fold reads when it can take rows that agree on them as one
// row and a count: COUNT(*) is its only set function and every key and plain
// item reads a variable or one of its properties; absent otherwise.
std::optional<std::set<std::string>> fold_reads(const StreamedAggregate& fold);

// How a left join's rows of one edge step find each head node's matches
// (`exec::left_join_rows`): chosen per run from the counts, or forced by
// KELVRA_LEFT_JOIN_ADJACENCY=never (the whole run) or =always (each head's
// adjacency wherever the step allows it).
enum class LeftJoinAdjacency : std::uint8_t { ByCounts, Never, Always };

// KELVRA_LEFT_JOIN_ADJACENCY's value as a setting (absent or another value:
// by counts).
LeftJoinAdjacency left_join_adjacency(std::optional<std::string_view> text) noexcept;

// The switches a plan reads, taken from the runtime's once-read settings.
struct PlanSettings {
    // KELVRA_ORDERBY_FORCE: any valid value means no index-ordered route.
    engine::OrderByForce orderby_force = engine::OrderByForce::None;
    // KELVRA_DISABLE_ANYDIR_LTJ: the engine declines any-direction edges.
    bool anydir_disabled = false;
    // The matcher's engine seam is on (off in engine-vs-matcher tests).
    bool join_engine = true;
    // KELVRA_DISABLE_OPTIONAL_PUSHDOWN absent.
    bool optional_pushdown = true;
    // KELVRA_DISABLE_LEFT_JOIN absent.
    bool left_join = true;
    // KELVRA_LEFT_JOIN_ADJACENCY.
    LeftJoinAdjacency left_join_adjacency = LeftJoinAdjacency::ByCounts;
    // KELVRA_DISABLE_SEMI_JOIN absent.
    bool semi_join = true;
    // KELVRA_DISABLE_WALK_COUNTS absent.
    bool walk_counts = true;
    // The host reads property columns and KELVRA_DISABLE_COLUMN_SCAN is absent.
    bool column_scan = false;
    // KELVRA_DISABLE_TYPED_TOPK absent (with `column_scan`: an ordered cut
    // over labelled nodes' properties reads their columns).
    bool typed_topk = true;
    // Whether the store's equality index answers a lookup (see
    // `columns::column_scan_shape`); empty: every lookup is answered.
    columns::EqualityIndexed equality_indexed;
    // KELVRA_DISABLE_SHORTEST_BFS absent.
    bool shortest_bfs = true;
    // KELVRA_DISABLE_SHORTEST_MEET absent.
    bool shortest_meet = true;
    // KELVRA_DISABLE_SEEDED_REPEAT absent.
    bool seeded_repeat = true;
};

// Which alternative answered one run of a streamed source: the shortcut
// tried first, the join engine, the matcher after the engine declined or as
// planned, the planned optional route, the counted tail a left join over
// the head's nodes falls back on when the join engine declines its step's
// far-node comparisons; or none (declined).
enum class StreamAnswer : std::uint8_t { Declined, Shortcut, Engine, Matcher, Planned, CountedTail };
inline constexpr std::size_t kStreamAnswers = static_cast<std::size_t>(StreamAnswer::CountedTail) + 1;

// The name of a stream route, and the print of a shape's route with its
// fallbacks ("join engine, else matcher").
std::string_view route_name(StreamShape::Route route) noexcept;
std::string route_text(const StreamShape& shape);

// Settles `shape.route` and `shape.shortcut_first` from the shape and the
// switches; done by `make_plan` for the plan's shape.
void settle_route(StreamShape& shape, const PlanSettings& settings);

struct QueryPlan {
    const syntax::Query* query = nullptr;
    // The switches the plan was made under, for the executor built from it.
    PlanSettings settings;
    // The query's LIMIT combined with the caller's (0: none).
    std::size_t limit = 0;
    // LIMIT 0: no rows, nothing runs.
    bool empty = false;
    bool has_return = false;
    bool ordered = false;
    // Some ORDER BY key names a RETURN item.
    bool column_key = false;
    bool aggregated = false;
    std::optional<IndexOrder> index_order;
    std::optional<StreamShape> stream;
    std::optional<StreamedAggregate> fold;
    std::optional<StreamedProjection> project;
    // A count over the walks of a repetition, answered by frontiers.
    std::optional<engine::WalkCountShape> walk_count;
    // The statement answered over property columns.
    std::optional<columns::ColumnScanShape> column_scan;
    // A head and one OPTIONAL statement answered as a left join.
    std::optional<NodeLeftJoin> left_join;
    // The cap handed to the source when the rows are taken as they come.
    std::size_t match_cap = 0;
    engine::Operator root;
    // The patterns the plan offers to the join engine, each as the engine
    // made it ready at planning (`settle_offers`); the patterns are the
    // plan's own.
    std::vector<std::pair<const syntax::PathPattern*, std::shared_ptr<const engine::PlannedOffer>>> offers;
    // The OPTIONAL statements met row by row with the shared variables as
    // pins (pushed down, or the counted tail), each with how its pinned runs
    // are answered (`settle_pinned_tails`); the patterns are the query's.
    std::vector<std::pair<const syntax::PathPattern*, engine::PinnedTailRoute>> pinned_tails;

    // Binding rows ordered before projection: what the statement says of
    // ordering them through a B-tree index (`engine::pre_sort_shape`);
    // absent when no index may, and they are sorted.
    std::optional<engine::PreSortShape> pre_sort;
    // The route of the NEAREST clause as vector search settled it from the
    // switches and the query (empty: none, or nothing said).
    std::string nearest_route;
    // The plans of the subquery bodies the statement holds (and of the
    // bodies nested in theirs), by subquery identity, made with the
    // statement: each body runs many times (per outer row) from its plan.
    // Their variable ids are those of the variable table `bodies_vars`; a
    // run over another table makes them again.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const engine::detail::BodyPlan>>> bodies;
    const void* bodies_vars = nullptr;

    // The planned offer of `pattern`, by address; null when it has none.
    const std::shared_ptr<const engine::PlannedOffer>* offer_of(const syntax::PathPattern* pattern) const noexcept;
    // The route settled for the OPTIONAL statement `pattern` met with pins;
    // `AtRun` when the plan holds none.
    engine::PinnedTailRoute pinned_tail_of(const syntax::PathPattern* pattern) const noexcept;
};

// Makes ready at planning, through `plan_offer`, the patterns the plan hands
// whole to the join engine (a streamed core taken by the engine, the pattern
// the index-ordered route pins per node) and keeps them in `plan.offers`. A
// streamed core the engine declines whatever a run brings is settled on the
// matcher. `plan_offer` answers null for a pattern it leaves to the run.
void settle_offers(QueryPlan& plan,
                   const std::function<std::shared_ptr<const engine::PlannedOffer>(const syntax::PathPattern&)>&
                       plan_offer);

// Settles how each OPTIONAL statement the chain meets row by row with pins
// (pushed into the join engine, or counted in a streamed tail) is answered:
// by the engine's pinned runs when `plan_offer` (the engine's planned offer
// of its pattern) accepts it, by the general rows when it declines it or the
// join engine is off; left to the first run when `plan_offer` is empty or
// answers null. Each goes to `plan.pinned_tails`, and each planned offer to
// `plan.offers`, for the runs.
void settle_pinned_tails(QueryPlan& plan,
                         const std::function<std::shared_ptr<const engine::PlannedOffer>(const syntax::PathPattern&)>&
                             plan_offer);

// Gives each OPTIONAL join of `tree` over a statement of `plan.pinned_tails`
// the print of its settled route.
void restate_pinned_tails(engine::Operator& tree, const QueryPlan& plan);

// The print of a settled route of such a statement, and of what its rows
// took.
std::string pinned_tail_route_text(engine::PinnedTailRoute route);
std::string pinned_tail_ran_text(const engine::PinnedTailRows& rows);

// The row limit of a query: with a query LIMIT n, the smaller of n and the
// caller's limit when that is not 0, else n; without one, the caller's limit.
// 0 means no limit.
std::size_t combine_limits(std::optional<std::uint32_t> query_limit, std::size_t caller_limit) noexcept;

// The plan of `query` under the caller's row limit (0: none). `group_vars`
// are the variables bound under a repetition in the query.
QueryPlan make_plan(const syntax::Query& query, std::size_t caller_limit, const syntax::NameSet& group_vars,
                    const PlanSettings& settings);

// The operators of `pattern` as the matcher takes it.
engine::Operator pattern_operator(const syntax::PathPattern& pattern, const PlanSettings& settings);

// The statements of the MATCH part as the chain runs them; statements from
// `counted_from` on (0: none) are taken as counts.
engine::Operator chain_operator(const syntax::Query& query, const PlanSettings& settings, std::size_t counted_from = 0);

// The statements of a chain run one by one, each joined to the rows before
// it: `statement(i)` gives the operators of statement i, and OPTIONAL
// statements are marked pushed into the join engine when `pushdown`. The
// one assembly behind `chain_operator` and the print of a compiled chain.
engine::Operator statement_joins(const syntax::Query& query, bool pushdown, std::size_t counted_from,
                         const std::function<engine::Operator(std::size_t)>& statement);

// The print details of RETURN items and of expressions, comma-separated.
std::string items_text(const std::vector<syntax::ReturnItem>& items);
std::string exprs_text(const std::vector<syntax::Expr>& exprs);

bool shortcut_first(const syntax::PathPattern& pattern, const PlanSettings& settings);

// The route of a whole scan of the node pattern `node` over its label's
// property columns: the shape of its filters when the switches allow it
// (`column_scan`), the node has a variable, one label and comparisons that
// column programs compile, and no equality is one an index answers (the scan
// then reads the index's hits, in its order); absent: the scan tests each
// node. What the plan settles for a node scan, whoever compiles it.
std::optional<columns::ColumnScanShape> node_scan_columns(const syntax::PathPattern& node,
                                                          const PlanSettings& settings);

// The sort of binding rows or projected rows: TopK when only the first
// `limit` rows need to be right.
engine::Operator sort_op(std::size_t limit);

}  // namespace kelvra::runtime::plan
