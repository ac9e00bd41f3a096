// EXISTS, NOT EXISTS and VALUE subqueries: how a body is tied to the outer
// row (correlated variables matched by identity, parameters read through the
// correlation stack), the three evaluation modes (uncorrelated, parameter,
// keyed), and the per-statement caches that memoise answers per subquery
// (held with the plans of the bodies in `SubqueryState`).
//
// The operators reach the runtime through a `SubqueryRuntime`, which the
// runtime and the tests' doubles implement. The runtime answers the
// evaluator's `SubqueryRunner` seam by forwarding `exists(row, body, id,
// negate)` to `eval_exists(*this, row, body, id, negate)` and
// `value_subquery(row, body, id)` to `eval_value_subquery(*this, row, body,
// id)`.
//
// Modes, for one outer row:
// - correlated variables: the body's pattern variables that the outer row
//   binds; parameters: the variables the body reads but does not bind and
//   that the outer row binds or the correlation stack resolves;
// - uncorrelated (neither): the body runs once per statement;
// - parameter (parameters only): the parameters' element bindings are pushed
//   as one correlation frame and the body runs for this row; not memoised;
// - keyed, semi join (some correlated variable, a body that reads only its
//   own variables and has no quantified pattern, KELVRA_DISABLE_SEMI_JOIN
//   absent): one run of the body per
//   statement gives the set of keys that have a row (a bitset of node ids for
//   one correlated variable); each outer row looks its key up;
// - keyed (some correlated variable): the answer per key (the correlated
//   variables' bindings in name order) comes from a pinned run of the body
//   with the correlated nodes fixed, memoised per key, or from one full run
//   of the body grouped by key. The parameters are pushed for these runs as
//   in the parameter mode, and their values select the cache entry, so a
//   body that is both correlated and parameterised sees its parameters and
//   never answers from an entry made for other parameter values.
//
// The cache maps are looked up and updated only between runs of a body; no
// reference into them is held while a body or an expression is evaluated,
// since nested subqueries insert into the same maps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/assignment.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/pinned_tail.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "support/hash_map.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {

// The environment switches of subqueries, read once with the runtime's
// settings.
struct SubquerySettings {
    // Off when KELVRA_DISABLE_EXISTS_PIN is set to valid UTF-8 text.
    bool exists_pin = true;
    // Off when KELVRA_DISABLE_VALUE_SUBQUERY_PIN is set to valid UTF-8 text.
    bool value_pin = true;
    // Off when KELVRA_DISABLE_SEMI_JOIN is set to valid UTF-8 text: keyed
    // EXISTS bodies are then answered per key by pinned runs where they can
    // be, instead of from the set of keys one run of the body produces.
    bool semi_join = true;
    // Keys of a semi-join body answered one at a time by pinned runs (where
    // they can be) before the body runs once for every key: a selective
    // outer statement keeps its few cheap pinned runs, a broad one pays for
    // one run of the body.
    std::size_t pinned_keys_before_semi_join = 1024;
    // The runtime's KELVRA_ORDERBY_FORCE.
    OrderByForce order_by_force = OrderByForce::None;
    // The runtime's KELVRA_DEBUG_PLAN: the semi joins count the keys of the
    // sets they make, for the print of the plan that ran.
    bool count_keys = false;
    // The pin switches; the runtime sets the ORDER BY force.
    static SubquerySettings from_env();
};

namespace detail {
struct BodyPlan;
}  // namespace detail
struct SubqueryCaches;

// How the set of keys of a keyed semi join on one correlated variable is
// made, settled when the body is planned:
//   Body     one run of the body, the variable's bindings of its rows taken;
//   Edges    a body of one edge step from the variable: the nodes it steps
//            from, straight from the edge list (the far node's label as a set
//            of allowed nodes);
//   Columns  the same step whose far node has tests: the nodes that pass
//            them, read from property columns, as the set of allowed nodes;
//            one run of the body when the run cannot read the label's node
//            list.
//   Pairs    the same step under conditions that read both ends: each edge
//            of the step tested a batch at a time over both ends' property
//            columns (the far node's own comparisons as a set of allowed
//            nodes); one run of the body when some end's node has no row in
//            its columns.
enum class StepKeys : std::uint8_t { Body, Edges, Columns, Pairs };
inline constexpr std::size_t kStepKeys = static_cast<std::size_t>(StepKeys::Pairs) + 1;

// Which of its two routes answered one run of a body (`stream_body`) or a
// pinned EXISTS question (`pinned_exists`), for the print of the plan:
//   Engine     the join engine (a stream of the body's core, or its pinned run);
//   Fallback   the body's chain of statements, or, for a pinned question, a
//              lookup of a single edge between two pinned nodes in the
//              adjacency.
enum class BodyRoute : std::uint8_t { Engine, Fallback };

// How a keyed EXISTS question whose outer row pins nodes is answered,
// settled when the body is planned from its shape:
//   Engine     the join engine's pinned run (`pinned_run_multi`, one row);
//   Adjacency  a body of one directed edge between two node variables and
//              nothing to evaluate: with both ends pinned, a lookup of the
//              edge in the adjacency; else the engine's pinned run.
enum class PinnedRoute : std::uint8_t { Engine, Adjacency };

// The route a body's semi join takes for its correlated variable `var`,
// asked once when the body is planned.
using StepRoute = std::function<StepKeys(const syntax::Query& body, std::string_view var)>;

// The routes of a body settled when it is planned, each asked once of the
// runtime (empty: the default route).
struct BodyRoutes {
    // Per correlated variable of a semi join: how its set of keys is made
    // (empty: one run of the body).
    StepRoute step;
    // How pinned EXISTS questions are answered (empty: the engine's pinned
    // run).
    std::function<PinnedRoute(const syntax::PathPattern& collapsed)> pinned;
    // Whether one run of the body is offered to the join engine as a stream
    // before its chain runs (empty: the chain).
    std::function<bool(const syntax::Query& body, const syntax::PathPattern& collapsed)> streams;
    // Per OPTIONAL statement of the body after the first (the statements
    // before it binding `bound`): how the chain meets it row by row with the
    // shared variables as pins, settled as for the statement's own
    // (`plan::settle_pinned_tails`); absent when the chain does not meet it
    // so (empty: every such statement left to its first run).
    std::function<std::optional<PinnedTailRoute>(const syntax::PathPattern& pattern, const syntax::NameSet& bound)>
        pinned_tail;
};

// The per-statement state of subquery evaluation, a field of the runtime.
// The runtime calls `reset` at the start of every query and every
// data-manipulation match, before the first subquery is evaluated; the
// settings are the runtime's, set when it is built.
struct SubqueryState {
    SubqueryState();
    ~SubqueryState();
    SubqueryState(const SubqueryState&) = delete;
    SubqueryState& operator=(const SubqueryState&) = delete;

    SubquerySettings settings;
    // Plans by subquery identity; shared so a plan outlives a rehash of the
    // map while its body runs.
    support::HashMap<std::uint64_t, std::shared_ptr<const detail::BodyPlan>> plans;
    // The memoised answers of the statement's EXISTS and VALUE bodies, which
    // only subquery evaluation reads.
    std::unique_ptr<SubqueryCaches> caches;

    // Empties the caches and the plans.
    void reset();
};

// What subquery evaluation needs of the runtime.
class SubqueryRuntime {
public:
    // The statement's variable names (rows are keyed by its ids).
    virtual VarTable& vars() = 0;
    // The correlation stack that expression evaluation reads.
    virtual CorrelationStack& correlation() = 0;
    // The caches, emptied by the runtime at the start of every query and
    // every data-manipulation match (`SubqueryState::reset`).
    virtual SubqueryState& subquery_state() = 0;
    // The binding rows of the body's MATCH statements, at most `cap` (0: no
    // limit).
    virtual IntermediateResult run_match_chain(const syntax::Query& body, std::size_t cap) = 0;
    // The join engine's rows for `pattern` with the pinned variables fixed,
    // at most `limit` (0: no limit); absent when it declines.
    virtual std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const Pin> pins, std::size_t limit) = 0;
    // An expression evaluated on a row's bindings.
    virtual ExprResult eval(const syntax::Expr& expr, const Assignment& row) = 0;
    // Whether an aggregate folds a group variable's list inside one row.
    virtual bool is_elementwise(const syntax::Aggregator& agg) const = 0;
    // The rows `run_match_chain(body, 0)` gives (`collapsed` is the body's
    // collapsed pattern), handed to the consumer as they are found, reading
    // only the variables it names; the rows' order is not kept.
    // With `offer`, as planned (`streams_body`), the join engine streams the
    // body's core where it accepts it; else, and when it declines, the
    // chain's rows. Says which route answered.
    virtual BodyRoute stream_body(const syntax::Query& body, const syntax::PathPattern& collapsed, bool offer,
                                  RowConsumer& consumer) = 0;
    // Whether `stream_body` offers the body to the join engine, from its
    // shape and the switches; asked once when the body is planned. False,
    // as by default, when the runtime has no engine stream.
    virtual bool streams_body(const syntax::Query& body, const syntax::PathPattern& collapsed);
    // Whether `pattern` has a row with the variables of `pins` fixed; absent
    // when the join engine declines. By default whether
    // `pinned_run_multi(pattern, pins, 1)` gives a row.
    // `route` is the one planned for the body (`pinned_route`); `by` says
    // which route answered.
    virtual std::optional<bool> pinned_exists(const syntax::PathPattern& pattern, std::span<const Pin> pins,
                                              PinnedRoute route, BodyRoute& by);
    // The route of the pinned EXISTS questions over a body whose patterns
    // are `collapsed`, from its shape and the switches; asked once when the
    // body is planned. `Engine`, as by default, when the runtime has no
    // lookup of its own.
    virtual PinnedRoute pinned_route(const syntax::PathPattern& collapsed);
    // The route of a semi join on `var` over `body` (`StepKeys`), from the
    // body's shape and the switches; asked once when the body is planned.
    // `Body`, as by default, when the runtime lists no nodes by edge steps.
    virtual StepKeys step_keys(const syntax::Query& body, std::string_view var);
    // How the body's chain meets its OPTIONAL statement `pattern` row by row
    // with pins, the statements before it binding `bound` (`BodyRoutes::
    // pinned_tail`); asked once when the body is planned. Absent, as by
    // default, when the chain does not meet it so or the runtime leaves it
    // to the first run.
    virtual std::optional<PinnedTailRoute> pinned_tail_plan(const syntax::PathPattern& pattern,
                                                            const syntax::NameSet& bound);
    // The nodes from which `body` finds a row, as a bitset over node ids, by
    // the route `route` (`Edges`, `Columns` or `Pairs`) that `step_keys`
    // settled for `var`; absent when this run cannot read the columns the
    // route needs.
    virtual std::optional<std::vector<std::uint64_t>> step_node_set(const syntax::Query& body, std::string_view var,
                                                                    StepKeys route);

protected:
    ~SubqueryRuntime() = default;
};

namespace detail {

// The plan of `body` (what it needs for every outer row, computed once per
// statement), made when the statement is planned; the variable ids are
// taken before its first run. With `semi_join`, a body that reads only its
// own variables is planned as a semi join; `routes` settle how its sets of
// keys are made, its pinned questions answered and its runs streamed.
std::shared_ptr<const BodyPlan> plan_body(const syntax::Query& body, bool semi_join, const BodyRoutes& routes = {});

// The print of a planned EXISTS body (named by its pattern): its routes per
// mode as planned under `settings` (for a keyed semi join, the route of the
// set of keys settled per correlated variable), which answered how often,
// and the keys its sets held (counted under `count_keys`); absent when the
// body answered no EXISTS.
std::optional<Operator> describe_exists(const BodyPlan& plan, const SubquerySettings& settings);

// The print of a planned VALUE body: its routes as planned under `settings`
// (pinned runs per key where the body allows them, else one run of the body
// grouped by key; a run per outer row with parameters) and which answered
// how often; absent when the body answered no VALUE.
std::optional<Operator> describe_value(const BodyPlan& plan, const SubquerySettings& settings);

// The planned body's statements' patterns as one, which its pinned runs
// match.
const syntax::PathPattern& planned_collapsed(const BodyPlan& plan);

// Whether the plan holds its variable ids: taken when its body first ran.
bool planned_ids_bound(const BodyPlan& plan);

// The OPTIONAL statements of the planned body its chain meets row by row
// with pins, each with the route settled for it (`BodyRoutes::pinned_tail`);
// the patterns are the body's.
std::span<const std::pair<const syntax::PathPattern*, PinnedTailRoute>> planned_pinned_tails(const BodyPlan& plan);

// Whether a keyed EXISTS over the planned body is a semi join (anti join
// when negated): the body reads no variable it does not bind, so its rows do
// not depend on the outer row, and one run of it gives the set of keys that
// have a row; each outer row is then a lookup of its key. Not for a body
// with a quantified pattern, whose run over the whole graph is not bounded
// by the graph's size.
bool semi_join_planned(const BodyPlan& plan);

}  // namespace detail

// EXISTS (`negate` false) or NOT EXISTS (`negate` true) of `body`, the
// subquery `id`, for the outer row `row`: whether the body has a row that
// agrees with the outer row, exclusive-or `negate`. Always a bool.
ExprResult eval_exists(SubqueryRuntime& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                       bool negate);

// The number of `nodes` for which EXISTS (NOT EXISTS with `negate`) of
// `body`, the subquery `id`, holds for an outer row that binds `var` to the
// node and nothing else: what `eval_exists` answers each such row, with the
// semi join's set of nodes (made once) tested per node where the body is a
// semi join on `var` alone, and no row built.
std::uint64_t count_exists(SubqueryRuntime& rt, std::span<const std::uint32_t> nodes, VarId var,
                           const syntax::Query& body, syntax::SubqueryId id, bool negate);

// The nodes for which EXISTS of `body`, the subquery `id`, holds for an
// outer row that binds `var` to a node and nothing else, as a bitset over
// node ids: the semi join's set of nodes, made by the first question (for
// `node`) and shared with the cache; null when the body is not a semi join
// on `var` alone, each row then asking `eval_exists`.
std::shared_ptr<const std::vector<std::uint64_t>> exists_node_set(SubqueryRuntime& rt, std::uint32_t node, VarId var,
                                                                   const syntax::Query& body, syntax::SubqueryId id);

// Counts, for the print of the plan, a batch of nodes tested against the set
// `exists_node_set` gave for the subquery `id`.
void note_node_batch(SubqueryRuntime& rt, syntax::SubqueryId id);

// VALUE of `body`, the subquery `id`, for the outer row `row`: the value of
// the body's RETURN item in the first row of its projection over the rows
// that agree with the outer row, or null. Never an error.
ExprResult eval_value_subquery(SubqueryRuntime& rt, const Assignment& row, const syntax::Query& body,
                               syntax::SubqueryId id);

}  // namespace kelvra::runtime::engine
