// The bodies of the subquery operators (subquery.hpp). Included only by the
// sources that instantiate them for a `SubqueryRuntime`:
// driver/joins_instances.cpp for the runtime, and the tests for their fake.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/engine/projection.hpp"
#include "runtime/engine/subquery.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

namespace detail {

// Plans are kept in the runtime's subquery state by subquery id, so every evaluation of one
// subquery shares one BodyPlan; a plan made here takes the semi_join setting in force at its first
// call.
template <SubqueryRuntime R>
std::shared_ptr<const BodyPlan> plan_of(R& rt, const syntax::Query& body, syntax::SubqueryId id) {
    auto& plans = rt.subquery_state().plans;
    if (auto it = plans.find(id.value); it != plans.end()) {
        // A body planned with the statement takes its variable ids at its first run.
        if (!it->second->ids_bound) bind_ids(*it->second, rt.vars());
        return it->second;
    }
    auto plan = std::make_shared<const BodyPlan>(
        make_body_plan(body, rt.vars(), rt.subquery_state().settings.semi_join));
    plans.emplace(id.value, plan);
    return plan;
}

// Sorts the body's rows in place by its ORDER BY, evaluating each sort key against the row's own
// assignment, and only when the plan orders bindings and there are at least two rows; `first_only`
// passes 1 rather than 0 to sort_rows.
template <SubqueryRuntime R>
void order_bindings(R& rt, const BodyPlan& plan, const syntax::Query& body, IntermediateResult& rows,
                    bool first_only) {
    if (!plan.orders_bindings || rows.size() < 2) return;
    struct ByRow {
        R& rt;
        const IntermediateResult& rows;
        ExprResult eval(const syntax::Expr& expr, std::size_t i) { return rt.eval(expr, rows[i].assignment); }
    } ev{rt, rows};
    sort_rows(rows, *body.order_by, first_only ? 1 : 0, rt.subquery_state().settings.order_by_force, ev);
}

// The single value a value subquery yields from the rows at `positions`. There is none when the
// body has no RETURN, an empty RETURN, or LIMIT 0. Aggregated bodies, and bodies sorted after
// projection, build a table, sort it and take its top-left cell. Otherwise the rows are already in
// order, so the first RETURN item is evaluated on the first position alone.
template <SubqueryRuntime R>
model::Value project_value(R& rt, const BodyPlan& plan, const syntax::Query& body, const IntermediateResult& rows,
                           std::span<const std::size_t> positions) {
    if (!body.returns || body.returns->empty() || (body.limit && *body.limit == 0)) return model::Value();
    const std::span<const syntax::ReturnItem> items = *body.returns;
    RowsEvaluator<R> ev{rt, rows, positions};
    const OrderByForce force = rt.subquery_state().settings.order_by_force;
    // An empty or zero-width table yields null; otherwise the top-left cell is moved out of the
    // table.
    const auto first_cell = [](Table& table) {
        return table.empty() || table.width() == 0 ? model::Value() : std::move(table[0][0]);
    };
    if (plan.aggregated) {
        std::optional<std::span<const syntax::Expr>> group_by;
        if (body.group_by) group_by = std::span<const syntax::Expr>(*body.group_by);
        Table table = run_aggregated(items, group_by, positions.size(), ev);
        if (body.order_by) sort_projected_rows(table, *body.order_by, 1, force);
        return first_cell(table);
    }
    if (body.order_by && !plan.orders_bindings) {
        Table table = run_row_by_row(items, positions.size(), false, ev);
        sort_projected_rows(table, *body.order_by, 1, force);
        return first_cell(table);
    }
    // Evaluating at index 0 needs at least one position.
    if (positions.empty()) return model::Value();
    ExprResult r = ev.eval(items.front().expr, 0);
    // An evaluation that fails yields null here, not an error.
    return r ? std::move(*r) : model::Value();
}

// Projects rows that all belong to one outer row. Positions cover every row when the projection
// must see them all (aggregation, or ORDER BY applied after projection); otherwise only row 0 is
// used. For example, five unaggregated rows whose bindings were already ordered give positions
// {0}.
template <SubqueryRuntime R>
model::Value project_all(R& rt, const BodyPlan& plan, const syntax::Query& body, IntermediateResult& rows) {
    order_bindings(rt, plan, body, rows, true);
    std::vector<std::size_t> positions;
    if (plan.aggregated || (body.order_by && !plan.orders_bindings)) {
        positions.resize(rows.size());
        std::iota(positions.begin(), positions.end(), std::size_t{0});
    } else if (!rows.empty()) {
        positions.push_back(0);
    }
    return project_value(rt, plan, body, rows, positions);
}

// Hands each row's correlated bindings to `take`, reading only those
// variables; rows that agree on them may come once, with their number.
template <class Take>
class CorrelatedBindings final : public RowConsumer {
public:
    CorrelatedBindings(std::set<std::string> names, Take take) : names_(std::move(names)), take_(std::move(take)) {}
    // Asks the producer for bindings only, not projected values.
    Content content() const override { return Content::Bindings; }
    // Reporting only the correlated names lets the body's producer leave every other variable
    // unread.
    std::optional<std::set<std::string>> read_vars() const override { return names_; }
    bool accept(ResultRow& row) override {
        // Polling once per row lets a long stream of the body be interrupted.
        support::poll_interrupt();
        take_(row.assignment);
        return true;
    }
    // The repeat count is dropped: the consumers only add the binding to a set, so one call per
    // distinct binding gives the same set.
    bool accept_count(ResultRow& row, std::uint64_t) override { return accept(row); }

private:
    std::set<std::string> names_;
    Take take_;
};

// The answer a semi join's entry gives the key of `tie`; absent for an
// entry of another kind.
inline std::optional<bool> semi_join_answer(const ExistsCache& cache, const OuterTie& tie) {
    // A BindingSet serves a single correlated variable, so only the first part of the key is
    // looked up.
    if (const auto* set = std::get_if<ExistsCache::BindingSet>(&cache.entry)) return set->contains(tie.key.front());
    // A KeySet is looked up by the whole composite key.
    if (const auto* set = std::get_if<ExistsCache::KeySet>(&cache.entry)) return set->keys.contains(tie.key_view());
    return std::nullopt;
}

// Whether the key of `tie` is answered by the semi join: always when keys
// cannot be pinned, else once the keys answered by pinned runs reach the
// settings' bound or the semi join's entry exists.
inline bool semi_join_due(const SubqueryState& state, const OuterTie& tie, syntax::SubqueryId id, bool pinnable) {
    if (!pinnable) return true;
    const auto it = state.exists.find(tie.slot(id.value));
    // With no entry yet, the semi join is due at once only when the bound is 0.
    if (it == state.exists.end()) return state.settings.pinned_keys_before_semi_join == 0;
    if (const auto* memo = std::get_if<ExistsCache::KeyMemo>(&it->second.entry))
        return memo->answers.size() >= state.settings.pinned_keys_before_semi_join;
    // Any other entry (a semi join's set, or a KeySet from a full run) already answers every key.
    return true;
}

// Answers from a cached semi join entry when there is one. Otherwise it streams the whole body
// once, reading only the correlated variables, and collects every binding or key that has a match.
// The result is stored under the tie's slot, replacing any KeyMemo there, so later outer rows with
// the same slot answer from the set.
template <SubqueryRuntime R>
bool semi_join_holds(R& rt, const BodyPlan& plan, const syntax::Query& body, const OuterTie& tie,
                     syntax::SubqueryId id) {
    {
        SubqueryState& state = rt.subquery_state();
        if (auto it = state.exists.find(tie.slot(id.value)); it != state.exists.end()) {
            if (const std::optional<bool> found = semi_join_answer(it->second, tie)) return *found;
        }
    }
    std::set<std::string> names;
    // Only the correlated variables are asked for; this is the name set the consumer reports.
    for (const std::size_t i : tie.correlated) names.insert(plan.bound_names[i]);
    ExistsCache cache;
    {
        // The frame holds no binding (the body reads none of the outer row);
        // it keeps enclosing frames out of reach as every keyed run does.
        const auto frame = rt.correlation().push(tie.frame);
        // A single correlated variable is kept as a BindingSet, while several are kept as
        // composite keys in a KeySet.
        if (tie.correlated.size() == 1) {
            ExistsCache::BindingSet set;
            const VarId var = plan.bound_ids[tie.correlated.front()];
            // A body of one edge step from the variable: the nodes it holds
            // for come straight from the edges, when the runtime can tell.
            if constexpr (requires { rt.step_node_set(body, plan.bound_names.front()); }) {
                if (std::optional<std::vector<std::uint64_t>> nodes =
                        rt.step_node_set(body, plan.bound_names[tie.correlated.front()])) {
                    set.nodes = std::move(*nodes);
                    cache.entry = std::move(set);
                    // The entry was just set to a BindingSet, so the answer is present.
                    const bool found = *semi_join_answer(cache, tie);
                    rt.subquery_state().exists.insert_or_assign(tie.owned_slot(id.value), std::move(cache));
                    return found;
                }
            }
            CorrelatedBindings take(std::move(names), [&](const Assignment& row) {
                // Rows that leave the variable unbound add nothing.
                if (const model::PathValue* b = row.get(var)) set.insert(*b);
            });
            rt.stream_body(body, plan.collapsed, take);
            cache.entry = std::move(set);
        } else {
            ExistsCache::KeySet set;
            SubqueryKey key;
            CorrelatedBindings take(std::move(names), [&](const Assignment& row) {
                // Rows for which row_key cannot build a key are skipped.
                if (row_key(plan, tie, row, key)) set.keys.insert(key);
            });
            rt.stream_body(body, plan.collapsed, take);
            cache.entry = std::move(set);
        }
    }
    const bool found = *semi_join_answer(cache, tie);
    rt.subquery_state().exists.insert_or_assign(tie.owned_slot(id.value), std::move(cache));
    return found;
}

}  // namespace detail

// Yields `found != negate`. Parameter ties rerun the body every time, stopping at its first row.
// Uncorrelated ties run once and cache a boolean. Keyed ties answer false when unmatchable, and
// otherwise answer by the first that applies: the semi join when it is due, a cached KeySet or
// memo, a pinned run memoised per key, or a full run whose keys for every outer row go into a
// KeySet.
template <SubqueryRuntime R>
ExprResult eval_exists(R& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id, bool negate) {
    const std::shared_ptr<const detail::BodyPlan> plan = detail::plan_of(rt, body, id);
    detail::OuterTie tie = detail::tie_to_outer(*plan, row, rt.correlation());
    // For example, with found true and negate true (NOT EXISTS), the result is false.
    const auto answer = [negate](bool found) -> ExprResult { return model::Value(found != negate); };
    SubqueryState& state = rt.subquery_state();

    if (tie.mode == detail::OuterTie::Mode::Parameter) {
        const auto frame = rt.correlation().push(std::move(tie.frame));
        // This mode neither reads nor writes any cache entry.
        return answer(!rt.run_match_chain(body, 1).empty());
    }
    if (tie.mode == detail::OuterTie::Mode::Uncorrelated) {
        if (auto it = state.exists.find(tie.slot(id.value)); it != state.exists.end()) {
            // Only an Uncorrelated entry answers; an entry of any other kind is replaced by the
            // write below.
            if (const auto* u = std::get_if<ExistsCache::Uncorrelated>(&it->second.entry)) return answer(u->found);
        }
        bool found;
        {
            const auto frame = rt.correlation().push(std::move(tie.frame));
            found = !rt.run_match_chain(body, 1).empty();
        }
        rt.subquery_state().exists[tie.owned_slot(id.value)].entry = ExistsCache::Uncorrelated{found};
        return answer(found);
    }

    if (tie.unmatchable) return answer(false);
    // Pinning needs the setting, a plan of pinnable shape, and pins on the tie.
    const bool pinnable = state.settings.exists_pin && plan->pinnable_shape && tie.pins;
    if (plan->semi_join && detail::semi_join_due(state, tie, id, pinnable))
        return answer(detail::semi_join_holds(rt, *plan, body, tie, id));
    bool memo_allowed = true;
    if (auto it = state.exists.find(tie.slot(id.value)); it != state.exists.end()) {
        const auto& entry = it->second.entry;
        // A KeySet comes from a full run, so a key missing from it means no match.
        if (const auto* set = std::get_if<ExistsCache::KeySet>(&entry)) return answer(set->keys.contains(tie.key_view()));
        if (const auto* memo = std::get_if<ExistsCache::KeyMemo>(&entry)) {
            if (auto m = memo->answers.find(tie.key_view()); m != memo->answers.end()) return answer(m->second);
        } else {
            // Another kind of entry (such as a BindingSet) blocks the memo, so the full run below
            // replaces it with a KeySet.
            memo_allowed = false;
        }
    }
    if (memo_allowed && state.settings.exists_pin && plan->pinnable_shape && tie.pins) {
        std::optional<bool> exists;
        {
            const auto frame = rt.correlation().push(tie.frame);
            // A runtime offering pinned_exists is asked directly; otherwise a pinned run with 1,
            // as in the parameter case, is tested for rows.
            if constexpr (requires { rt.pinned_exists(plan->collapsed, *tie.pins); }) {
                exists = rt.pinned_exists(plan->collapsed, *tie.pins);
            } else if (std::optional<IntermediateResult> rows = rt.pinned_run_multi(plan->collapsed, *tie.pins, 1)) {
                exists = !rows->empty();
            }
        }
        // A runtime that cannot pin this tie yields no answer, which falls through to the full
        // run.
        if (exists) {
            const bool found = *exists;
            ExistsCache& cache = rt.subquery_state().exists[tie.owned_slot(id.value)];
            // Only an empty entry or a KeyMemo reaches this point; an empty one becomes an empty
            // memo.
            if (!std::holds_alternative<ExistsCache::KeyMemo>(cache.entry)) cache.entry = ExistsCache::KeyMemo{};
            std::get<ExistsCache::KeyMemo>(cache.entry).answers.insert_or_assign(tie.owned_key(), found);
            return answer(found);
        }
    }
    IntermediateResult rows;
    {
        const auto frame = rt.correlation().push(tie.frame);
        // The run passes 0 instead of 1, so the keys of every outer row are gathered in this one
        // run.
        rows = rt.run_match_chain(body, 0);
    }
    ExistsCache::KeySet set;
    SubqueryKey key;
    for (const ResultRow& r : rows) {
        if (detail::row_key(*plan, tie, r.assignment, key)) set.keys.insert(key);
    }
    const bool found = set.keys.contains(tie.key_view());
    // The complete set replaces any memo under this slot.
    rt.subquery_state().exists[tie.owned_slot(id.value)].entry = std::move(set);
    return answer(found);
}

// Counts the nodes for which EXISTS (NOT EXISTS when `negate`) holds with `var` bound to the node.
// A keyed tie on one correlated variable builds the semi join's set once and tests each node's
// bit. Every other case evaluates eval_exists node by node.
template <SubqueryRuntime R>
std::uint64_t count_exists(R& rt, std::span<const std::uint32_t> nodes, VarId var, const syntax::Query& body,
                           syntax::SubqueryId id, bool negate) {
    // An empty span returns 0 without planning the body.
    if (nodes.empty()) return 0;
    Assignment row;
    row.extend(var, model::PathValue::node(nodes.front()));
    const std::shared_ptr<const detail::BodyPlan> plan = detail::plan_of(rt, body, id);
    const detail::OuterTie tie = detail::tie_to_outer(*plan, row, rt.correlation());
    // Every node's row ties to the body the same way: the first one's tie
    // tells whether the semi join's set answers them all.
    if (plan->semi_join && tie.mode == detail::OuterTie::Mode::Keyed && !tie.unmatchable &&
        tie.correlated.size() == 1) {
        // Called for the entry it builds and caches; its answer for the first node is not used.
        detail::semi_join_holds(rt, *plan, body, tie, id);
        const SubqueryState& state = rt.subquery_state();
        const auto it = state.exists.find(tie.slot(id.value));
        KELVRA_CHECK(it != state.exists.end(), "a semi join without its set of keys");
        // An entry of any other kind leads to the per-node loop below.
        if (const auto* set = std::get_if<ExistsCache::BindingSet>(&it->second.entry)) {
            // Nothing runs while the set is read, so the map keeps it in place.
            const std::vector<std::uint64_t>& bits = set->nodes;
            std::uint64_t n = 0;
            for (const std::uint32_t node : nodes) {
                const std::size_t word = node >> 6;
                // One bit per node id, 64 to a word: node 70 is bit 6 of word 1. A word past the
                // end of the vector means the node is absent.
                const bool found = word < bits.size() && ((bits[word] >> (node & 63)) & 1) != 0;
                n += found != negate ? 1 : 0;
            }
            return n;
        }
    }
    std::uint64_t n = 0;
    for (const std::uint32_t node : nodes) {
        support::poll_interrupt();
        row.extend(var, model::PathValue::node(node));
        const ExprResult r = eval_exists(rt, row, body, id, negate);
        // A null or non-boolean result counts as not holding.
        n += r && r->is_bool() && r->as_bool() ? 1 : 0;
    }
    return n;
}

// Parameter ties run and project every time. Keyed ties first look up a cache. A complete entry
// that lacks the key projects no rows. Otherwise a pinned run caches its value under the key in a
// partial entry. Failing that, a full run groups its rows by key, projects each group, and stores
// a complete entry.
template <SubqueryRuntime R>
ExprResult eval_value_subquery(R& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id) {
    const std::shared_ptr<const detail::BodyPlan> plan = detail::plan_of(rt, body, id);
    detail::OuterTie tie = detail::tie_to_outer(*plan, row, rt.correlation());

    if (tie.mode == detail::OuterTie::Mode::Parameter) {
        const auto frame = rt.correlation().push(std::move(tie.frame));
        IntermediateResult rows = rt.run_match_chain(body, 0);
        return detail::project_all(rt, *plan, body, rows);
    }
    if (tie.unmatchable) return model::Value();

    bool complete_entry = false;
    {
        SubqueryState& state = rt.subquery_state();
        if (auto it = state.values.find(tie.slot(id.value)); it != state.values.end()) {
            const ValueSubqueryCache& cache = it->second;
            if (auto v = cache.values.find(tie.key_view()); v != cache.values.end()) return v->second;
            // A complete entry saw every key that has rows, so a missing key means no rows.
            complete_entry = !cache.partial;
        }
    }
    if (complete_entry) {
        IntermediateResult none;
        // The no-row case is still projected, because an aggregated body may have a value over
        // zero rows.
        return detail::project_value(rt, *plan, body, none, {});
    }
    // Aggregated bodies are never pinned.
    const bool pinnable = rt.subquery_state().settings.value_pin && plan->pinnable_shape && !plan->aggregated &&
                          tie.pins.has_value();
    if (pinnable) {
        const auto frame = rt.correlation().push(tie.frame);
        if (std::optional<IntermediateResult> rows = rt.pinned_run_multi(plan->collapsed, *tie.pins, 0)) {
            model::Value value = detail::project_all(rt, *plan, body, *rows);
            ValueSubqueryCache& cache = rt.subquery_state().values[tie.owned_slot(id.value)];
            // A newly created entry is marked partial, so a missing key in it is never taken as
            // having no rows.
            if (!cache.partial) cache = ValueSubqueryCache{{}, true};
            cache.values.insert_or_assign(tie.owned_key(), value);
            return value;
        }
    }

    const auto frame = rt.correlation().push(tie.frame);
    IntermediateResult rows = rt.run_match_chain(body, 0);
    // Passes 0, so every row is sorted, since each group is projected from its rows in order.
    detail::order_bindings(rt, *plan, body, rows, false);
    // Groups in the order of their first row, each its rows' positions in order.
    SubqueryKeyMap<std::size_t> group_of;
    std::vector<SubqueryKey> keys;
    std::vector<std::vector<std::size_t>> groups;
    SubqueryKey key;
    // For example, rows keyed A, B, A give group_of {A: 0, B: 1} and groups [[0, 2], [1]].
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows without a key belong to no group.
        if (!detail::row_key(*plan, tie, rows[i].assignment, key)) continue;
        auto [it, fresh] = group_of.try_emplace(key, groups.size());
        if (fresh) {
            keys.push_back(key);
            groups.emplace_back();
        }
        groups[it->second].push_back(i);
    }
    ValueSubqueryCache cache;
    cache.values.reserve(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        cache.values.insert_or_assign(std::move(keys[g]), detail::project_value(rt, *plan, body, rows, groups[g]));
    }
    auto found = cache.values.find(tie.key_view());
    model::Value value = found != cache.values.end() ? found->second
                                                     : detail::project_value(rt, *plan, body, rows, {});
    // The complete entry replaces any partial one under this slot.
    rt.subquery_state().values.insert_or_assign(tie.owned_slot(id.value), std::move(cache));
    return value;
}

}  // namespace kelvra::runtime::engine
