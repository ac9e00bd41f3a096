// EXISTS, NOT EXISTS and VALUE subqueries: how a body is tied to the outer
// row (correlated variables matched by identity, parameters read through the
// correlation stack), the three evaluation modes (uncorrelated, parameter,
// keyed), and the per-statement caches that memoise answers per subquery
// (`ExistsCache`, `ValueSubqueryCache`, held with the plans of the bodies in
// `SubqueryState`).
//
// The operators are generic over the runtime, which they reach through a
// `SubqueryRuntime`:
// - `vars()`: the statement's variable names (rows are keyed by its ids);
// - `correlation()`: the correlation stack that expression evaluation reads;
// - `subquery_state()`: the caches, emptied by the runtime at the start of
//   every query and every data-manipulation match (`SubqueryState::reset`);
// - `run_match_chain(body, cap)`: the binding rows of the body's MATCH
//   statements, at most `cap` (0: no limit);
// - `pinned_run_multi(pattern, pins, limit)`: the join engine's rows for
//   `pattern` with the pinned variables fixed, absent when it declines;
// - `eval(expr, row)`: an expression evaluated on a row's bindings;
// - `is_elementwise(agg)`: whether an aggregate folds a group variable's list
//   inside one row;
// - `stream_body(body, collapsed, consumer)`: the rows `run_match_chain(body,
//   0)` gives (`collapsed` is the body's collapsed pattern), handed to the
//   consumer as they are found, reading only the variables it names; the
//   rows' order is not kept.
// The runtime answers the evaluator's `SubqueryRunner` seam by forwarding
// `exists(row, body, id, negate)` to `eval_exists(*this, row, body, id,
// negate)` and `value_subquery(row, body, id)` to `eval_value_subquery(*this,
// row, body, id)`.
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
//
// The operators' bodies are in subquery_impl.hpp, which only the sources
// that instantiate them include.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/assignment.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/joins.hpp"
#include "runtime/engine/order_by.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/result_row.hpp"
#include "runtime/small_vector.hpp"
#include "runtime/var_table.hpp"
#include "support/hash_map.hpp"
#include "syntax/expr.hpp"
#include "syntax/path_pattern.hpp"
#include "syntax/query.hpp"

namespace kelvra::runtime::engine {

// The bindings of a keyed subquery's correlated variables, in name order.
using SubqueryKey = std::vector<model::PathValue>;

// Hash and equality of keys; both accept a span, so a key built in a reused
// buffer is looked up without becoming a `SubqueryKey`.
struct SubqueryKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::span<const model::PathValue> key) const;
    std::size_t operator()(const SubqueryKey& key) const { return (*this)(std::span<const model::PathValue>(key)); }
};
struct SubqueryKeyEq {
    using is_transparent = void;
    static std::span<const model::PathValue> view(const SubqueryKey& key) { return key; }
    static std::span<const model::PathValue> view(std::span<const model::PathValue> key) { return key; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const auto l = view(a);
        const auto r = view(b);
        return std::equal(l.begin(), l.end(), r.begin(), r.end());
    }
};
using SubqueryKeySet = support::HashSet<SubqueryKey, SubqueryKeyHash, SubqueryKeyEq>;
template <class V>
using SubqueryKeyMap = support::HashMap<SubqueryKey, V, SubqueryKeyHash, SubqueryKeyEq>;

// The memoised answers of one EXISTS body (before negation).
struct ExistsCache {
    // The answer of an uncorrelated body.
    struct Uncorrelated {
        bool found;
    };
    // Every key for which the body has a row: a key absent from it has none.
    struct KeySet {
        SubqueryKeySet keys;
    };
    // Answers found one key at a time: a key absent from it is not evaluated yet.
    struct KeyMemo {
        SubqueryKeyMap<bool> answers;
    };
    // Every binding of a single correlated variable for which the body has a
    // row, made by one run of the body: node ids as bits, any other binding
    // (null, an edge, a list) as a one-element key.
    struct BindingSet {
        std::vector<std::uint64_t> nodes;
        SubqueryKeySet others;

        void insert(const model::PathValue& binding);
        bool contains(const model::PathValue& binding) const;
    };
    std::variant<Uncorrelated, KeySet, KeyMemo, BindingSet> entry;
};

// The memoised answers of one VALUE body. With `partial` the values were
// found one key at a time and an absent key is not evaluated yet; without it
// they come from a full run and an absent key has no row.
struct ValueSubqueryCache {
    SubqueryKeyMap<model::Value> values;
    bool partial = false;
};

// Which cache entry serves an outer row: the subquery's identity, the ids of
// the variables that tie it to the row (their set can differ between rows),
// and the values of its parameters.
struct CacheSlot {
    std::uint64_t id = 0;
    std::vector<std::uint32_t> correlated;
    std::vector<model::PathValue> params;
};
struct CacheSlotView {
    std::uint64_t id = 0;
    std::span<const std::uint32_t> correlated;
    std::span<const model::PathValue> params;
};
struct CacheSlotHash {
    using is_transparent = void;
    std::size_t operator()(const CacheSlotView& slot) const;
    std::size_t operator()(const CacheSlot& slot) const {
        return (*this)(CacheSlotView{slot.id, slot.correlated, slot.params});
    }
};
struct CacheSlotEq {
    using is_transparent = void;
    static CacheSlotView view(const CacheSlot& s) { return {s.id, s.correlated, s.params}; }
    static CacheSlotView view(const CacheSlotView& s) { return s; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const CacheSlotView l = view(a);
        const CacheSlotView r = view(b);
        return l.id == r.id && std::ranges::equal(l.correlated, r.correlated) && std::ranges::equal(l.params, r.params);
    }
};
template <class V>
using CacheSlotMap = support::HashMap<CacheSlot, V, CacheSlotHash, CacheSlotEq>;

// The parameters of `body` for an outer row binding `outer`: the variables
// the body reads and does not bind that are in `outer`, sorted.
std::vector<std::string> param_correlation(const syntax::Query& body, const syntax::NameSet& outer);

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
    // The pin switches; the runtime sets the ORDER BY force.
    static SubquerySettings from_env();
};

namespace detail {
struct BodyPlan;
}  // namespace detail

// The per-statement state of subquery evaluation, a field of the runtime.
// The runtime calls `reset` at the start of every query and every
// data-manipulation match, before the first subquery is evaluated; the
// settings are the runtime's, set when it is built.
struct SubqueryState {
    SubquerySettings settings;
    CacheSlotMap<ExistsCache> exists;
    CacheSlotMap<ValueSubqueryCache> values;
    // Plans by subquery identity; shared so a plan outlives a rehash of the
    // map while its body runs.
    support::HashMap<std::uint64_t, std::shared_ptr<const detail::BodyPlan>> plans;

    // Empties the caches and the plans.
    void reset();
};

template <class R>
concept SubqueryRuntime = requires(R& rt, const syntax::Query& body, const syntax::PathPattern& pattern,
                                   std::size_t n, std::span<const Pin> pins, const syntax::Expr& expr,
                                   const Assignment& row, const syntax::Aggregator& agg, RowConsumer& consumer) {
    { rt.vars() } -> std::same_as<VarTable&>;
    { rt.correlation() } -> std::same_as<CorrelationStack&>;
    { rt.subquery_state() } -> std::same_as<SubqueryState&>;
    { rt.run_match_chain(body, n) } -> std::same_as<IntermediateResult>;
    { rt.pinned_run_multi(pattern, pins, n) } -> std::same_as<std::optional<IntermediateResult>>;
    { rt.eval(expr, row) } -> std::same_as<ExprResult>;
    { rt.is_elementwise(agg) } -> std::same_as<bool>;
    rt.stream_body(body, pattern, consumer);
};

namespace detail {

// What one body needs for every outer row, computed once per statement.
struct BodyPlan {
    // The variables the body's MATCH statements bind, sorted by name: the
    // candidates for correlated variables.
    std::vector<std::string> bound_names;
    // The ids of the bound and read names in the runtime's variable table,
    // taken when the runtime first runs the body (`bind_ids`), so that the
    // table numbers the names in the order the statement meets them.
    mutable std::vector<VarId> bound_ids;
    // The variables the body reads (in its conditions, RETURN items, GROUP BY
    // and ORDER BY expressions) but does not bind, sorted: the candidates for
    // parameters.
    std::vector<std::string> read_names;
    mutable std::vector<VarId> read_ids;
    mutable bool ids_bound = false;
    // The statements' patterns as one, for pinned runs.
    syntax::PathPattern collapsed = syntax::PathPattern::node(std::nullopt);
    // No OPTIONAL MATCH, no path-search prefix and no undirected edge pattern.
    bool pinnable_shape = false;
    // GROUP BY or an aggregate RETURN item.
    bool aggregated = false;
    // ORDER BY with expression keys only in a body that does not aggregate:
    // the binding rows are ordered before projection.
    bool orders_bindings = false;
    // A keyed EXISTS over this body is a semi join (anti join when negated):
    // the body reads no variable it does not bind, so its rows do not depend
    // on the outer row, and one run of it gives the set of keys that have a
    // row; each outer row is then a lookup of its key. Not for a body with a
    // quantified pattern, whose run over the whole graph is not bounded by
    // the graph's size.
    bool semi_join = false;
};

// The plan of `body`; names are interned in `vars`. With `semi_join`, a body
// that reads only its own variables is planned as a semi join.
BodyPlan make_body_plan(const syntax::Query& body, VarTable& vars, bool semi_join = false);
// The same without the variable ids, made when the statement is planned;
// `bind_ids` takes them before the first run.
BodyPlan make_body_plan(const syntax::Query& body, bool semi_join);
void bind_ids(const BodyPlan& plan, VarTable& vars);

// How one outer row ties to a body.
struct OuterTie {
    enum class Mode : std::uint8_t { Uncorrelated, Parameter, Keyed };
    Mode mode = Mode::Uncorrelated;
    // Some correlated variable is bound only as a scalar: no row of the body
    // can match the outer row.
    bool unmatchable = false;
    // Indexes into the plan's bound variables.
    SmallVector<std::size_t, 4> correlated;
    SmallVector<std::uint32_t, 4> correlated_ids;
    // The correlated variables' bindings in name order.
    SmallVector<model::PathValue, 4> key;
    // One value per plan read name: its binding in the outer row or on the
    // correlation stack, null when neither binds it as an element; empty when
    // no parameter binds anything.
    SmallVector<model::PathValue, 4> params;
    // The parameters' element bindings, pushed while the body runs.
    Assignment frame;
    // One pin per correlated variable when every one is bound to a node.
    std::optional<SmallVector<Pin, 4>> pins;

    std::span<const model::PathValue> key_view() const { return key; }
    SubqueryKey owned_key() const { return {key.begin(), key.end()}; }
    CacheSlotView slot(std::uint64_t id) const { return {id, correlated_ids, params}; }
    CacheSlot owned_slot(std::uint64_t id) const {
        return {id, {correlated_ids.begin(), correlated_ids.end()}, {params.begin(), params.end()}};
    }
};

// The tie of `row` to the body of `plan`; pins name the plan's strings.
OuterTie tie_to_outer(const BodyPlan& plan, const Assignment& row, const CorrelationStack& stack);

template <SubqueryRuntime R>
std::shared_ptr<const BodyPlan> plan_of(R& rt, const syntax::Query& body, syntax::SubqueryId id);

// The binding rows at `positions` of a row list, seen by position.
template <SubqueryRuntime R>
struct RowsEvaluator {
    R& rt;
    const IntermediateResult& rows;
    std::span<const std::size_t> positions;

    const Assignment& at(std::size_t i) const { return rows[positions[i]].assignment; }
    ExprResult eval(const syntax::Expr& expr, std::size_t i) { return rt.eval(expr, at(i)); }
    ExprResult eval_empty(const syntax::Expr& expr) { return rt.eval(expr, Assignment{}); }
    bool is_elementwise(const syntax::Aggregator& agg) { return rt.is_elementwise(agg); }
};

// `rows` ordered by the body's ORDER BY when it orders binding rows; with
// `first_only`, at least the first row is the one that sorts first.
template <SubqueryRuntime R>
void order_bindings(R& rt, const BodyPlan& plan, const syntax::Query& body, IntermediateResult& rows,
                    bool first_only);

// The VALUE of the rows at `positions` (already ordered when the body orders
// binding rows): the body's one RETURN item projected by groups or row by
// row, the projected table ordered by column keys, and the first cell of the
// first row; null when there is none, and under LIMIT 0.
template <SubqueryRuntime R>
model::Value project_value(R& rt, const BodyPlan& plan, const syntax::Query& body, const IntermediateResult& rows,
                           std::span<const std::size_t> positions);

// `project_value` over all of `rows`.
template <SubqueryRuntime R>
model::Value project_all(R& rt, const BodyPlan& plan, const syntax::Query& body, IntermediateResult& rows);

// The key of `row` for the correlated variables of `tie`, into `key`; false
// when the row does not bind every one of them as an element.
bool row_key(const BodyPlan& plan, const OuterTie& tie, const Assignment& row, SubqueryKey& key);

// Whether the body of a semi-join plan has a row whose bindings of the
// correlated variables of `tie` equal the outer row's key. The set of keys is
// made by the first such question for the subquery `id` and its tie (one run
// of the body, reading only the correlated variables) and kept for the
// statement.
template <SubqueryRuntime R>
bool semi_join_holds(R& rt, const BodyPlan& plan, const syntax::Query& body, const OuterTie& tie,
                     syntax::SubqueryId id);

}  // namespace detail

// EXISTS (`negate` false) or NOT EXISTS (`negate` true) of `body`, the
// subquery `id`, for the outer row `row`: whether the body has a row that
// agrees with the outer row, exclusive-or `negate`. Always a bool.
template <SubqueryRuntime R>
ExprResult eval_exists(R& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id, bool negate);

// The number of `nodes` for which EXISTS (NOT EXISTS with `negate`) of
// `body`, the subquery `id`, holds for an outer row that binds `var` to the
// node and nothing else: what `eval_exists` answers each such row, with the
// semi join's set of nodes (made once) tested per node where the body is a
// semi join on `var` alone, and no row built.
template <SubqueryRuntime R>
std::uint64_t count_exists(R& rt, std::span<const std::uint32_t> nodes, VarId var, const syntax::Query& body,
                           syntax::SubqueryId id, bool negate);

// VALUE of `body`, the subquery `id`, for the outer row `row`: the value of
// the body's RETURN item in the first row of its projection over the rows
// that agree with the outer row, or null. Never an error.
template <SubqueryRuntime R>
ExprResult eval_value_subquery(R& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id);

}  // namespace kelvra::runtime::engine
