// EXISTS, NOT EXISTS and VALUE subqueries over a `SubqueryRuntime`: body
// plans, their per-statement caches (`SubqueryState`) and the operators.
#pragma once

#include "runtime/engine/joins.hpp"
#include "runtime/engine/operator_tree.hpp"
#include "runtime/engine/order_by.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::engine {
class CorrelationStack;
class RowConsumer;
struct SubqueryCaches;

// The switches of subqueries, read once with the runtime's settings.
struct SubquerySettings {
    bool exists_pin = true;  // KELVRA_DISABLE_EXISTS_PIN
    bool value_pin = true;   // KELVRA_DISABLE_VALUE_SUBQUERY_PIN
    bool semi_join = true;   // KELVRA_DISABLE_SEMI_JOIN
    std::size_t pinned_keys_before_semi_join = 1024;
    OrderByForce order_by_force = OrderByForce::None;  // set by the runtime
    bool count_keys = false;                           // KELVRA_DEBUG_PLAN
    static SubquerySettings from_env();
};

// How a semi join's keys are made; which route answered; how a pinned EXISTS is answered.
enum class StepKeys : std::uint8_t { Body, Edges, Columns, Pairs };
enum class BodyRoute : std::uint8_t { Engine, Fallback };
enum class PinnedRoute : std::uint8_t { Engine, Adjacency };

// The routes of a body, asked once when it is planned (empty: the default).
struct BodyRoutes {
    std::function<StepKeys(const syntax::Query& body, std::string_view var)> step;
    std::function<PinnedRoute(const syntax::PathPattern& collapsed)> pinned;
    std::function<bool(const syntax::Query& body, const syntax::PathPattern& collapsed)> streams;
    std::function<std::optional<PinnedTailRoute>(const syntax::PathPattern& pattern, const syntax::NameSet& bound)>
        pinned_tail;
};

namespace detail {
struct BodyPlan;
// The plan of `body`, made when the statement is planned; ids are taken at its first run.
std::shared_ptr<const BodyPlan> plan_body(const syntax::Query& body, bool semi_join, const BodyRoutes& routes = {});
// The print of a planned body; absent when it answered no such question.
std::optional<Operator> describe_exists(const BodyPlan& plan, const SubquerySettings& settings);
std::optional<Operator> describe_value(const BodyPlan& plan, const SubquerySettings& settings);
const syntax::PathPattern& planned_collapsed(const BodyPlan& plan);
bool planned_ids_bound(const BodyPlan& plan);
std::span<const std::pair<const syntax::PathPattern*, PinnedTailRoute>> planned_pinned_tails(const BodyPlan& plan);
bool semi_join_planned(const BodyPlan& plan);
}  // namespace detail

// A field of the runtime, `reset` before every query and data-manipulation match.
struct SubqueryState {
    SubqueryState();
    ~SubqueryState();
    SubqueryState(const SubqueryState&) = delete;
    SubqueryState& operator=(const SubqueryState&) = delete;
    SubquerySettings settings;
    // Plans by subquery identity; shared so a plan outlives a rehash while its body runs.
    support::HashMap<std::uint64_t, std::shared_ptr<const detail::BodyPlan>> plans;
    std::unique_ptr<SubqueryCaches> caches;
    void reset();  // empties the caches and the plans
};

// What subquery evaluation needs of the runtime; the routes with bodies default to none.
class SubqueryRuntime {
public:
    virtual VarTable& vars() = 0;
    virtual CorrelationStack& correlation() = 0;
    virtual SubqueryState& subquery_state() = 0;
    virtual IntermediateResult run_match_chain(const syntax::Query& body, std::size_t cap) = 0;
    virtual std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const Pin> pins, std::size_t limit) = 0;
    virtual ExprResult eval(const syntax::Expr& expr, const Assignment& row) = 0;
    virtual bool is_elementwise(const syntax::Aggregator& agg) const = 0;
    // The rows of `run_match_chain(body, 0)` in no kept order; with `offer` the engine's stream.
    virtual BodyRoute stream_body(const syntax::Query& body, const syntax::PathPattern& collapsed, bool offer,
                                  RowConsumer& consumer) = 0;
    virtual bool streams_body(const syntax::Query& body, const syntax::PathPattern& collapsed);
    virtual std::optional<bool> pinned_exists(const syntax::PathPattern& pattern, std::span<const Pin> pins,
                                              PinnedRoute route, BodyRoute& by);
    virtual PinnedRoute pinned_route(const syntax::PathPattern& collapsed);
    virtual StepKeys step_keys(const syntax::Query& body, std::string_view var);
    virtual std::optional<PinnedTailRoute> pinned_tail_plan(const syntax::PathPattern& pattern,
                                                            const syntax::NameSet& bound);
    // The nodes from which `body` finds a row, a bitset; absent when the columns are unread.
    virtual std::optional<std::vector<std::uint64_t>> step_node_set(const syntax::Query& body, std::string_view var,
                                                                    StepKeys route);
protected:
    ~SubqueryRuntime() = default;
};

// EXISTS (NOT EXISTS with `negate`) of the subquery `id` for `row`. Always a bool.
ExprResult eval_exists(SubqueryRuntime& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                       bool negate);
// How many of `nodes` EXISTS holds for, each in a row binding only `var`.
std::uint64_t count_exists(SubqueryRuntime& rt, std::span<const std::uint32_t> nodes, VarId var,
                           const syntax::Query& body, syntax::SubqueryId id, bool negate);
// Those nodes as a bitset shared with the cache; null unless a semi join on `var` alone.
std::shared_ptr<const std::vector<std::uint64_t>> exists_node_set(SubqueryRuntime& rt, std::uint32_t node, VarId var,
                                                                   const syntax::Query& body, syntax::SubqueryId id);
void note_node_batch(SubqueryRuntime& rt, syntax::SubqueryId id);
// VALUE of the subquery `id` for `row`: the first projected row's item, or null. Never an error.
ExprResult eval_value_subquery(SubqueryRuntime& rt, const Assignment& row, const syntax::Query& body,
                               syntax::SubqueryId id);
}  // namespace kelvra::runtime::engine
