// The physical plan of one query statement (`QueryPlan`), made once before
// it runs (`make_plan`) and never changed while it runs: a tree of operators
// that describes it, and the decisions the executor (runtime/exec) carries out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/columns/column_scan.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/walk_counts.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine::detail {
struct BodyPlan;
}  // namespace kelvra::runtime::engine::detail

namespace kelvra::runtime::plan {
// The index-ordered route, as far as the query's shape allows it (the
// indexes are asked when the plan runs).
struct IndexOrder {
    std::unique_ptr<const syntax::PathPattern> pattern;  // the MATCH part, run once per node
    std::string_view var, attr;
    bool ascending = true;
};

// A RETURN whose aggregates fold row by row: per item a set function that is
// not elementwise (`aggs[i]`) or a plain expression (null).
struct StreamedAggregate {
    std::vector<const syntax::Aggregator*> aggs;
    std::vector<engine::KeyRead> keys;   // GROUP BY, else the plain items
    std::vector<engine::KeyRead> plain;  // per item, read on a group's first row
};

// A RETURN without aggregation, each row projected as it comes: DISTINCT
// keeps first occurrences, an ORDER BY under a cut a bounded heap.
struct StreamedProjection {
    std::vector<engine::KeyRead> items;
    // None: as the rows come; Columns: by the projected columns; Keys: by the
    // binding rows' `keys`, under a cut and without DISTINCT.
    enum class Order : std::uint8_t { None, Columns, Keys };
    Order order = Order::None;
    std::vector<engine::KeyRead> keys;
};

struct StreamShape;

// How a left join's edge step counts its matches per near node for every node
// at once: edge list, with far (Columns) or both ends' columns (Pairs), engine.
enum class StepMatches : std::uint8_t { Edges, Columns, Pairs, Engine };
// The print of such a route, as a parenthesis after the left join's.
std::string_view step_matches_text(StepMatches route) noexcept;

// A count over the nodes of `(var:label)` building no row: each node adds
// max(1, the matches of `step`) (LeftJoin) or 1 when `exists` holds (Exists).
struct NodeCount {
    enum class Kind : std::uint8_t { LeftJoin, Exists };
    Kind kind = Kind::LeftJoin;
    std::string var, label;
    // LeftJoin: the OPTIONAL statement, its step and how it is counted; Exists: the condition.
    const syntax::PathPattern* body = nullptr;
    engine::EdgeStep step;
    StepMatches matches = StepMatches::Engine;
    const syntax::Expr* exists = nullptr;
};

// The OPTIONAL statements at the end of a chain taken as counts: each head
// row's count gains a factor of max(1, their matches), no row of theirs built.
struct CountedTail {
    std::size_t from = 0;  // the first counted statement; those before are the head
    syntax::NameSet head_vars;
    std::vector<std::vector<std::string>> shared;  // per statement, the names shared with the head, sorted
    // The head's rows streamed as a one-statement query's; absent: collected.
    std::shared_ptr<const StreamShape> head;
};

// The MATCH part when its rows can stream, as one pattern; `core` (into
// `pattern`) and `conds` when the join engine may take the core whole.
struct StreamShape {
    std::unique_ptr<const syntax::PathPattern> pattern;  // held apart: `core` and `conds` point into it
    const syntax::PathPattern* core = nullptr;
    std::vector<const syntax::Expr*> conds;
    // The pattern offered first to the breadth-first shortest-path shortcut.
    const syntax::PathPattern* shortest = nullptr;
    // A last OPTIONAL statement pushed into the join engine (the members
    // above are then empty); with it, the statements taken as counts.
    const syntax::Query* optional_tail = nullptr;
    std::optional<CountedTail> counted{};
    std::optional<NodeCount> node_count{};              // only counted, the head one label's nodes
    std::optional<engine::WalkCountShape> walk_ends{};  // the WalkEnds route's walks
    // How the rows are found, settled with the plan (`settle_route`).
    enum class Route : std::uint8_t { LeftJoin, SemiJoin, CountedTail, OptionalTail, Engine, Matcher, WalkEnds, None };
    Route route = Route::Matcher;
    // The shortcut is tried first; when it declines, `route` answers.
    bool shortcut_first = false;
    // `core` as the join engine made it ready at planning; `engine_declined`:
    // the engine declines it whatever a run brings, and the route is the matcher.
    std::shared_ptr<const engine::PlannedOffer> offer{};
    bool engine_declined = false;
};

// OPTIONAL as a left join: `head` one labelled node selected over its label's
// columns, `body` the one OPTIONAL statement after it, run for every head node.
struct NodeLeftJoin {
    columns::ColumnScanShape head;
    StreamShape body;
    // Under a fold, a body of one edge step counted per node from its edge
    // list (`step_matches`), `step_conds` the body's conditions.
    std::optional<engine::EdgeStep> step{};
    std::vector<const syntax::Expr*> step_conds{};
    StepMatches step_matches = StepMatches::Edges;
};

// The print of a `NodeLeftJoin`'s route and its fallback.
inline constexpr std::string_view left_join_route =
    "left join over the head's nodes, the body run once for them all; else the next route";

// The variables a fold reads when it can take rows agreeing on them as one row
// and a count (COUNT(*) alone over variables and properties); else absent.
std::optional<std::set<std::string>> fold_reads(const StreamedAggregate& fold);

// How a left join's rows of one edge step find each head node's matches:
// chosen per run from the counts, or forced by KELVRA_LEFT_JOIN_ADJACENCY.
enum class LeftJoinAdjacency : std::uint8_t { ByCounts, Never, Always };
// KELVRA_LEFT_JOIN_ADJACENCY's value as a setting (absent or other: by counts).
LeftJoinAdjacency left_join_adjacency(std::optional<std::string_view> text) noexcept;

// The switches a plan reads, taken from the runtime's once-read settings; a
// flag named after a KELVRA_DISABLE_... switch is true while it is absent.
struct PlanSettings {
    engine::OrderByForce orderby_force = engine::OrderByForce::None;  // any valid value: no index order
    bool anydir_disabled = false;  // KELVRA_DISABLE_ANYDIR_LTJ
    bool join_engine = true;       // the matcher's engine seam (off in engine-vs-matcher tests)
    bool optional_pushdown = true, left_join = true;
    LeftJoinAdjacency left_join_adjacency = LeftJoinAdjacency::ByCounts;
    bool semi_join = true, walk_counts = true;
    bool column_scan = false;  // also needs a host that reads property columns
    bool typed_topk = true;
    // Whether the store's equality index answers a lookup; empty: every one.
    columns::EqualityIndexed equality_indexed;
    bool shortest_bfs = true, shortest_meet = true, seeded_repeat = true;
};

// Which alternative answered one run of a streamed source (or none).
enum class StreamAnswer : std::uint8_t { Declined, Shortcut, Engine, Matcher, Planned, CountedTail };
inline constexpr std::size_t kStreamAnswers = static_cast<std::size_t>(StreamAnswer::CountedTail) + 1;

// The name of a stream route; a shape's route with its fallbacks ("join engine, else matcher").
std::string_view route_name(StreamShape::Route route) noexcept;
std::string route_text(const StreamShape& shape);
// Settles `shape.route` and `shape.shortcut_first` from the shape and the switches.
void settle_route(StreamShape& shape, const PlanSettings& settings);

struct QueryPlan {
    const syntax::Query* query = nullptr;
    PlanSettings settings;  // the switches the plan was made under
    std::size_t limit = 0;  // the query's LIMIT combined with the caller's (0: none)
    bool empty = false;     // LIMIT 0: no rows, nothing runs
    bool has_return = false, ordered = false;
    bool column_key = false;  // some ORDER BY key names a RETURN item
    bool aggregated = false;
    std::optional<IndexOrder> index_order;
    std::optional<StreamShape> stream;
    std::optional<StreamedAggregate> fold;
    std::optional<StreamedProjection> project;
    std::optional<engine::WalkCountShape> walk_count;        // a count over walks, by frontiers
    std::optional<columns::ColumnScanShape> column_scan;     // answered over property columns
    std::optional<NodeLeftJoin> left_join;                   // a head and one OPTIONAL statement
    std::size_t match_cap = 0;  // the cap handed to a source whose rows are taken as they come
    engine::Operator root;
    // The patterns offered to the join engine, as it made each ready at
    // planning (`settle_offers`); the patterns are the plan's own.
    std::vector<std::pair<const syntax::PathPattern*, std::shared_ptr<const engine::PlannedOffer>>> offers;
    // The OPTIONAL statements met row by row with pins, each with how its
    // pinned runs are answered (`settle_pinned_tails`); the query's patterns.
    std::vector<std::pair<const syntax::PathPattern*, engine::PinnedTailRoute>> pinned_tails;
    // How a B-tree index may order the binding rows (absent: none may, they are sorted).
    std::optional<engine::PreSortShape> pre_sort;
    std::string nearest_route;  // NEAREST's route (empty: none, or nothing said)
    // The plans of the subquery bodies (nested ones too), by subquery
    // identity, over the variable table `bodies_vars`.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const engine::detail::BodyPlan>>> bodies;
    const void* bodies_vars = nullptr;

    // The planned offer of `pattern`, by address; null when it has none.
    const std::shared_ptr<const engine::PlannedOffer>* offer_of(const syntax::PathPattern* pattern) const noexcept;
};

using PlanOffer = std::function<std::shared_ptr<const engine::PlannedOffer>(const syntax::PathPattern&)>;
// Makes ready through `plan_offer` the patterns the plan hands whole to the
// join engine, kept in `plan.offers` (null: left to the run).
void settle_offers(QueryPlan& plan, const PlanOffer& plan_offer);
// Settles how each OPTIONAL statement met row by row with pins is answered,
// into `plan.pinned_tails` and `plan.offers`.
void settle_pinned_tails(QueryPlan& plan, const PlanOffer& plan_offer);
// Gives each OPTIONAL join of `tree` over such a statement its route's print.
void restate_pinned_tails(engine::Operator& tree, const QueryPlan& plan);
// The print of such a statement's settled route, and of what its rows took.
std::string pinned_tail_route_text(engine::PinnedTailRoute route);
std::string pinned_tail_ran_text(const engine::PinnedTailRows& rows);

// The row limit of a query: the smaller of its LIMIT and the caller's limit
// (0: none), whichever is set; 0 means no limit.
std::size_t combine_limits(std::optional<std::uint32_t> query_limit, std::size_t caller_limit) noexcept;
// The plan of `query` under the caller's row limit (0: none); `group_vars`
// are the variables bound under a repetition.
QueryPlan make_plan(const syntax::Query& query, std::size_t caller_limit, const syntax::NameSet& group_vars,
                    const PlanSettings& settings);

// The operators of `pattern` as the matcher takes it; of the MATCH part as the
// chain runs it, statements from `counted_from` on (0: none) taken as counts.
engine::Operator pattern_operator(const syntax::PathPattern& pattern, const PlanSettings& settings);
engine::Operator chain_operator(const syntax::Query& query, const PlanSettings& settings, std::size_t counted_from = 0);
// The statements of a chain joined one by one, `statement(i)` giving the
// operators of statement i; OPTIONAL ones marked pushed down when `pushdown`.
engine::Operator statement_joins(const syntax::Query& query, bool pushdown, std::size_t counted_from,
                                 const std::function<engine::Operator(std::size_t)>& statement);

// RETURN items and expressions printed comma-separated.
std::string items_text(const std::vector<syntax::ReturnItem>& items);
std::string exprs_text(const std::vector<syntax::Expr>& exprs);

// The filters of a whole scan of `node` over its label's property columns;
// absent: the scan tests each node.
std::optional<columns::ColumnScanShape> node_scan_columns(const syntax::PathPattern& node,
                                                          const PlanSettings& settings);
// The sort of binding or projected rows: TopK when only `limit` rows matter.
engine::Operator sort_op(std::size_t limit);
}  // namespace kelvra::runtime::plan
