// The bodies of the pattern-level joins and the MATCH chain (joins.hpp).
// Included only by the sources that instantiate them for a `MatchRuntime`:
// driver/joins_instances.cpp for the runtime, and the tests for their fakes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/shortest.hpp"
#include "support/error.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

// Erases each row on which some condition is not a true boolean, so an error, null or non-boolean
// result drops the row just as false does; `all_of` stops at the first such condition. With no
// conditions nothing is evaluated and every row stays.
template <MatchRuntime R>
void keep_where_all_true(R& rt, std::span<const syntax::Expr* const> conds, IntermediateResult& rows) {
    if (conds.empty()) return;
    std::erase_if(rows, [&](const ResultRow& row) {
        return !std::all_of(conds.begin(), conds.end(), [&](const syntax::Expr* cond) {
            const ExprResult r = rt.eval_condition(*cond, row);
            return r && r->is_bool() && r->as_bool();
        });
    });
}

template <MatchRuntime R>
std::optional<IntermediateResult> offer_filtered(R& rt, const syntax::PathPattern& pattern, std::size_t limit,
                                                 std::span<const Pin> pins) {
    const std::vector<const syntax::Expr*> conds = filter_conditions(pattern);
    // With Filter conditions the engine is asked for all rows (limit 0): cutting first could lose
    // passing rows, e.g. limit 10, the engine's first 10 rows, 3 pass the filter, while later rows
    // that would pass are never fetched. The cut is made after filtering instead.
    std::optional<IntermediateResult> rows = rt.offer_to_engine(pattern, conds.empty() ? limit : 0, pins);
    if (!rows) return std::nullopt;
    keep_where_all_true(rt, conds, *rows);
    if (limit > 0 && rows->size() > limit) rows->resize(limit);
    return rows;
}

// Recurses through Union and Filter nodes and returns absent as soon as any branch is declined, so
// a caller never receives rows for only part of the pattern.
template <MatchRuntime R>
std::optional<IntermediateResult> pinned_run_multi(R& rt, const syntax::PathPattern& pattern,
                                                   std::span<const Pin> pins, std::size_t limit) {
    using K = syntax::PathPattern::Kind;
    const auto cut = [limit](IntermediateResult& rows) {
        if (limit > 0 && rows.size() > limit) rows.resize(limit);
    };
    if (pattern.kind() == K::Union) {
        const auto& u = pattern.as<syntax::PathPattern::Union>();
        std::optional<IntermediateResult> left = pinned_run_multi(rt, *u.left, pins, limit);
        if (!left) return std::nullopt;
        std::optional<IntermediateResult> right = pinned_run_multi(rt, *u.right, pins, limit);
        if (!right) return std::nullopt;
        IntermediateResult rows = union_of(std::move(*left), std::move(*right));
        cut(rows);
        return rows;
    }
    if (pattern.kind() == K::Filter) {
        const auto& f = pattern.as<syntax::PathPattern::Filter>();
        // The inner run is unlimited because the condition is applied afterwards; the limit is cut
        // only from the rows that passed.
        std::optional<IntermediateResult> rows = pinned_run_multi(rt, *f.pattern, pins, 0);
        if (!rows) return std::nullopt;
        const syntax::Expr* cond = &f.cond;
        keep_where_all_true(rt, std::span(&cond, 1), *rows);
        cut(*rows);
        return rows;
    }
    // Declines for patterns with an any-direction edge, and when a pinned variable has an edge
    // binder or no node binder in this pattern.
    if (has_any_direction_edge(pattern)) return std::nullopt;
    for (const Pin& pin : pins) {
        const VarBinders binders = binders_of(pattern, pin.var);
        if (binders.edge || !binders.node) return std::nullopt;
    }
    return offer_filtered(rt, pattern, limit, pins);
}

template <MatchRuntime R>
std::optional<IntermediateResult> pinned_run(R& rt, const syntax::PathPattern& pattern, std::string_view var,
                                             std::uint32_t node) {
    const Pin pin{var, node};
    // One pin and no limit.
    return pinned_run_multi(rt, pattern, std::span(&pin, 1), 0);
}

template <MatchRuntime R>
IntermediateResult run_join(R& rt, const syntax::PathPattern& left, const syntax::PathPattern& right,
                            std::size_t limit) {
    // The two patterns are first offered to the engine as one joined pattern; when it declines,
    // each side runs in full and the limit is applied by `natural_join`.
    const syntax::PathPattern joined = syntax::PathPattern::join(left.clone(), right.clone());
    if (std::optional<IntermediateResult> rows = offer_filtered(rt, joined, limit, {})) return std::move(*rows);
    return natural_join(rt.run_path_pattern(left, 0), rt.run_path_pattern(right, 0), limit);
}

namespace detail {

template <MatchRuntime R>
std::optional<IntermediateResult> optional_pushdown(R& rt, const IntermediateResult& rows,
                                                    const syntax::PathPattern& pattern,
                                                    std::span<const std::string> shared,
                                                    std::span<const VarId> new_vars) {
    IntermediateResult out;
    // The sink answers true for every row so all of them are collected; when the pushdown is not
    // answered, whatever was collected is dropped and absent is returned.
    const bool answered = optional_pushdown_each(rt, rows, pattern, shared, new_vars, [&](ResultRow&& row) {
        out.push_back(std::move(row));
        return true;
    });
    if (!answered) return std::nullopt;
    return out;
}

}  // namespace detail

template <MatchRuntime R>
IntermediateResult run_optional_step(R& rt, IntermediateResult rows, const StatementStep& step) {
    const syntax::PathPattern& pattern = *step.pattern;
    const std::vector<VarId> new_vars = unbound_vars(step.pattern_vars, step.bound, rt.vars());
    // Each row re-runs the pattern with its own assignment as the outer context and is
    // left-outer-joined on its own, so a row with no match is still kept.
    if (step.kind == StatementStep::Kind::Correlated) {
        IntermediateResult out;
        for (ResultRow& r : rows) {
            support::poll_interrupt();
            const IntermediateResult matched = rt.run_correlated(pattern, r.assignment);
            IntermediateResult one;
            // `r` is moved out here; `rows` is not read again in this branch.
            one.push_back(std::move(r));
            for (ResultRow& j : left_outer_join(std::move(one), matched, new_vars)) out.push_back(std::move(j));
        }
        return out;
    }
    // A declined pushdown falls through to the general left outer join below.
    if (step.kind == StatementStep::Kind::Pushdown) {
        if (std::optional<IntermediateResult> out =
                detail::optional_pushdown(rt, rows, pattern, step.shared, new_vars)) {
            return std::move(*out);
        }
    }
    // Reached by LeftOuter steps and by declined pushdowns: the pattern runs once without bindings
    // over the whole graph and is joined to all the rows.
    return left_outer_join(std::move(rows), rt.run_path_pattern(pattern, 0), new_vars);
}

template <MatchRuntime R>
IntermediateResult optional_match(R& rt, IntermediateResult rows, const syntax::PathPattern& pattern,
                                  const syntax::NameSet& bound, const ChainSettings& settings) {
    return run_optional_step(rt, std::move(rows), optional_step(pattern, bound, settings));
}

template <MatchRuntime R>
IntermediateResult run_steps(R& rt, std::span<const StatementStep> steps, std::size_t first_cap) {
    KELVRA_CHECK(!steps.empty() && steps.front().kind == StatementStep::Kind::First,
                 "a chain's steps must start with its first statement");
    IntermediateResult rows = rt.run_path_pattern(*steps.front().pattern, first_cap);
    for (const StatementStep& step : steps.subspan(1)) {
        if (step.kind == StatementStep::Kind::Natural) {
            std::optional<IntermediateResult> pinned = pinned_shortest_rows(rt, step.pinned.get(), rows);
            rows = natural_join(rows, pinned ? *pinned : rt.run_path_pattern(*step.pattern, 0), 0);
        } else {
            rows = run_optional_step(rt, std::move(rows), step);
        }
    }
    return rows;
}

template <MatchRuntime R>
IntermediateResult run_chain_statements(R& rt, const syntax::Query& query, std::size_t count, std::size_t cap,
                                        syntax::NameSet& bound, const ChainSettings& settings) {
    // The steps are built before `bound` is filled; `bound` is an out-parameter left holding the
    // free names of the first `count` statements.
    const std::vector<StatementStep> steps = chain_steps(query, count, settings);
    for (std::size_t i = 0; i < count; ++i) query.matches[i].pattern.add_freevars(bound);
    return run_steps(rt, std::span<const StatementStep>(steps), first_statement_cap(query, cap));
}

template <MatchRuntime R>
IntermediateResult run_match_chain(R& rt, const syntax::Query& query, std::size_t cap,
                                   const ChainSettings& settings) {
    KELVRA_CHECK(!query.matches.empty(), "Query::matches must be non-empty");
    rt.start_plain_chain();
    // With no OPTIONAL and no selected statement, the chain runs as one collapsed pattern with
    // `cap` passed straight through.
    if (!query.has_any_optional() && !query.has_any_selected()) {
        return rt.run_path_pattern(query.collapsed_pattern(), cap);
    }
    syntax::NameSet bound;
    IntermediateResult rows = run_chain_statements(rt, query, query.matches.size(), cap, bound, settings);
    // Joins after the first statement can grow the row count past `cap`, so the result is
    // truncated here; a `cap` of 0 leaves it whole.
    if (cap > 0 && rows.size() > cap) rows.resize(cap);
    return rows;
}

}  // namespace kelvra::runtime::engine
