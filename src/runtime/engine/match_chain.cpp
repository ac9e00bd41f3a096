// The MATCH chain: a query's MATCH statements turned into one list of binding
// rows (one collapsed pattern, or statement by statement with natural joins
// and OPTIONAL MATCH), the hand-off of NEAREST, and the pinned runs that
// subqueries, the index-ordered ORDER BY and vector search make through the
// join engine.
#include "runtime/engine/match_chain.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "optimizer/pattern_children.hpp"
#include "runtime/engine/runtime.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::engine {

namespace {

using P = syntax::PathPattern;

// Calls `visit` with each Filter condition of the pattern, outer before inner,
// left before right.
template <class Visit>
void each_filter_condition(const P& pattern, Visit&& visit) {
    if (const auto* f = pattern.get_if<P::Filter>()) visit(f->cond);
    if (const P* inner = optimizer::only_child(pattern)) {
        each_filter_condition(*inner, visit);
        return;
    }
    const auto [left, right] = optimizer::sides(pattern);
    if (left != nullptr) {
        each_filter_condition(*left, visit);
        each_filter_condition(*right, visit);
    }
}

bool any_pattern(const P& pattern, bool (*test)(const P&)) {
    if (test(pattern)) return true;
    if (const P* inner = optimizer::only_child(pattern)) return any_pattern(*inner, test);
    const auto [left, right] = optimizer::sides(pattern);
    return left != nullptr && (any_pattern(*left, test) || any_pattern(*right, test));
}

// Whether the pattern holds an any-direction edge pattern.
bool has_any_direction(const P& pattern) {
    return any_pattern(pattern, [](const P& p) { return p.kind() == P::Kind::EdgeAnyDirection; });
}

// Every variable read by a Filter condition of the pattern, sorted.
std::set<std::string> filter_condition_vars(const P& pattern) {
    std::set<std::string> out;
    each_filter_condition(pattern, [&](const syntax::Expr& cond) { cond.referenced_vars(out); });
    return out;
}

bool filters_contain_subquery(const P& pattern) {
    bool found = false;
    each_filter_condition(pattern, [&](const syntax::Expr& cond) { found = found || cond.contains_subquery(); });
    return found;
}

bool is_true(const ExprResult& r) { return r.has_value() && r->kind() == model::Value::Kind::Bool && r->as_bool(); }

void cut(IntermediateResult& rows, std::size_t limit) {
    if (limit != 0 && rows.size() > limit) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(limit), rows.end());
}

// `row` with every variable of `fresh` bound to null, replacing earlier bindings.
ResultRow with_nulls(const ResultRow& row, std::span<const VarId> fresh) {
    Assignment a = row.assignment;
    for (const VarId v : fresh) a.extend(v, model::PathValue::null());
    return row.with_same_paths(std::move(a));
}

}  // namespace

std::vector<std::string> optional_correlation_vars(const syntax::PathPattern& pattern,
                                                   const syntax::NameSet& bound) {
    const syntax::NameSet own = pattern.freevars();
    std::vector<std::string> out;
    for (const std::string& name : filter_condition_vars(pattern)) {
        if (!own.contains(name) && bound.contains(name)) out.push_back(name);
    }
    return out;
}

namespace {

IntermediateResult natural_join_rows(const IntermediateResult& left, const IntermediateResult& right,
                                     std::size_t limit) {
    // Pending the join module: every pair whose common bindings agree.
    IntermediateResult out;
    for (const ResultRow& l : left) {
        for (const ResultRow& r : right) {
            if (!Assignment::can_unify(l.assignment, r.assignment)) continue;
            out.push_back(l.join(r, Assignment::unify(l.assignment, r.assignment)));
            if (limit != 0 && out.size() == limit) return out;
        }
    }
    return out;
}

IntermediateResult left_outer_join_rows(IntermediateResult left, const IntermediateResult& right,
                                        std::span<const VarId> fresh) {
    // Pending the join module.
    IntermediateResult out;
    for (ResultRow& l : left) {
        bool matched = false;
        for (const ResultRow& r : right) {
            if (!Assignment::can_unify(l.assignment, r.assignment)) continue;
            out.push_back(l.join(r, Assignment::unify(l.assignment, r.assignment)));
            matched = true;
        }
        if (!matched) out.push_back(with_nulls(l, fresh));
    }
    return out;
}

}  // namespace

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_match_chain_or_nearest(const syntax::Query& query, std::size_t cap) {
    if (!query.nearest) return run_match_chain(query, cap);
    return run_nearest_unavailable(*query.nearest);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_match_chain(const syntax::Query& query, std::size_t cap) {
    KELVRA_CHECK(!query.matches.empty(), "Query::matches must be non-empty");
    if (!query.has_any_optional() && !query.has_any_selected()) {
        if (query.matches.size() == 1) return run_path_pattern(query.matches.front().pattern, cap);
        return run_path_pattern(query.collapsed_pattern(), cap);
    }

    // Statement by statement; the first is matched as a plain MATCH even when
    // it is marked OPTIONAL.
    const syntax::PathPattern& first = query.matches.front().pattern;
    const bool cap_reaches_first = query.matches.size() == 1 && !first.has_selected();
    IntermediateResult rows = run_path_pattern(first, cap_reaches_first ? cap : 0);
    syntax::NameSet bound = first.freevars();
    for (std::size_t i = 1; i < query.matches.size(); ++i) {
        const syntax::MatchStatement& statement = query.matches[i];
        if (statement.is_optional()) {
            rows = optional_match(std::move(rows), statement.pattern, bound);
        } else {
            rows = natural_join_rows(rows, run_path_pattern(statement.pattern, 0), 0);
        }
        statement.pattern.add_freevars(bound);
    }
    cut(rows, cap);
    return rows;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::optional_match(IntermediateResult rows, const syntax::PathPattern& pattern,
                                              const syntax::NameSet& bound) {
    const syntax::NameSet pattern_vars = pattern.freevars();
    std::vector<VarId> fresh;
    for (const std::string& name : pattern_vars) {
        if (!bound.contains(name)) fresh.push_back(vars_.intern(name));
    }
    std::sort(fresh.begin(), fresh.end());

    // Conditions reading variables of earlier statements: matched once per
    // row with that row as the innermost outer row.
    if (!filters_contain_subquery(pattern) && !optional_correlation_vars(pattern, bound).empty()) {
        IntermediateResult out;
        for (ResultRow& row : rows) {
            correlation_.push_back(row.assignment);
            IntermediateResult right;
            try {
                right = run_path_pattern(pattern, 0);
            } catch (...) {
                correlation_.pop_back();
                throw;
            }
            correlation_.pop_back();
            IntermediateResult one;
            one.push_back(std::move(row));
            for (ResultRow& joined : left_outer_join_rows(std::move(one), right, fresh)) out.push_back(std::move(joined));
        }
        return out;
    }

    if (!pattern.has_selected() && !settings_.optional_pushdown_disabled) {
        std::vector<std::string> shared;
        for (const std::string& name : pattern_vars) {
            if (bound.contains(name)) shared.push_back(name);
        }
        if (!shared.empty()) {
            std::sort(shared.begin(), shared.end());
            if (std::optional<IntermediateResult> pushed = optional_pushdown(rows, pattern, fresh, shared)) {
                return std::move(*pushed);
            }
        }
    }
    return left_outer_join_rows(std::move(rows), run_path_pattern(pattern, 0), fresh);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::optional_pushdown(const IntermediateResult& rows,
                                                                const syntax::PathPattern& pattern,
                                                                std::span<const VarId> fresh,
                                                                const std::vector<std::string>& shared) {
    std::vector<std::optional<VarId>> shared_ids;
    shared_ids.reserve(shared.size());
    for (const std::string& name : shared) shared_ids.push_back(vars_.find(name));
    const bool any_direction = has_any_direction(pattern);

    // The pattern matched without pins, for rows that cannot be pinned.
    std::optional<IntermediateResult> unpinned;
    IntermediateResult out;
    std::vector<Pin> pins;
    for (const ResultRow& row : rows) {
        pins.clear();
        bool null_shared = false;
        bool pinnable = true;
        for (std::size_t i = 0; i < shared.size(); ++i) {
            const model::PathValue* b = shared_ids[i] ? row.assignment.get(*shared_ids[i]) : nullptr;
            if (b != nullptr && b->is_null()) {
                null_shared = true;
            } else if (b != nullptr && b->is_node()) {
                pins.push_back(Pin{shared[i], b->id()});
            } else {
                pinnable = false;
            }
        }
        if (null_shared) {
            out.push_back(with_nulls(row, fresh));
            continue;
        }
        if (!pinnable) {
            // Bound to an edge, a group list or not at all: the optional
            // pattern is matched against the row as a left outer join would.
            if (!unpinned) unpinned = run_path_pattern(pattern, 0);
            IntermediateResult one{row};
            for (ResultRow& joined : left_outer_join_rows(std::move(one), *unpinned, fresh)) out.push_back(std::move(joined));
            continue;
        }
        if (any_direction) return std::nullopt;
        std::optional<IntermediateResult> answered = offer_join_engine(pattern, 0, pins);
        if (!answered) return std::nullopt;
        const IntermediateResult kept = keep_filter_passing(pattern, std::move(*answered));
        IntermediateResult one{row};
        for (ResultRow& joined : left_outer_join_rows(std::move(one), kept, fresh)) out.push_back(std::move(joined));
    }
    return out;
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::keep_filter_passing(const syntax::PathPattern& pattern, IntermediateResult rows) {
    std::vector<const syntax::Expr*> conditions;
    each_filter_condition(pattern, [&](const syntax::Expr& cond) { conditions.push_back(&cond); });
    if (conditions.empty()) return rows;
    IntermediateResult out;
    for (ResultRow& row : rows) {
        const bool keep = std::all_of(conditions.begin(), conditions.end(),
                                      [&](const syntax::Expr* cond) { return is_true(run_expr(*cond, row.assignment)); });
        if (keep) out.push_back(std::move(row));
    }
    return out;
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                         std::uint32_t node) {
    const Pin pin{std::string(name), node};
    return pinned_run_multi(pattern, std::span<const Pin>(&pin, 1), 0);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const Pin> pins, std::size_t limit) {
    if (const auto* u = pattern.get_if<P::Union>()) {
        std::optional<IntermediateResult> left = pinned_run_multi(*u->left, pins, limit);
        if (!left) return std::nullopt;
        std::optional<IntermediateResult> right = pinned_run_multi(*u->right, pins, limit);
        if (!right) return std::nullopt;
        IntermediateResult rows = union_of(std::move(*left), std::move(*right));
        cut(rows, limit);
        return rows;
    }
    if (const auto* f = pattern.get_if<P::Filter>()) {
        std::optional<IntermediateResult> inner = pinned_run_multi(*f->pattern, pins, 0);
        if (!inner) return std::nullopt;
        IntermediateResult rows;
        for (ResultRow& row : *inner) {
            if (!is_true(run_expr(f->cond, row.assignment))) continue;
            rows.push_back(std::move(row));
            if (limit != 0 && rows.size() == limit) break;
        }
        return rows;
    }
    if (has_any_direction(pattern)) return std::nullopt;
    std::optional<IntermediateResult> answered = offer_join_engine(pattern, limit, pins);
    if (!answered) return std::nullopt;
    return keep_filter_passing(pattern, std::move(*answered));
}

#define KELVRA_INSTANTIATE_CHAIN(Store)                                                                              \
    template IntermediateResult Runtime<Store>::run_match_chain_or_nearest(const syntax::Query&, std::size_t);      \
    template IntermediateResult Runtime<Store>::run_match_chain(const syntax::Query&, std::size_t);                 \
    template IntermediateResult Runtime<Store>::optional_match(IntermediateResult, const syntax::PathPattern&,      \
                                                               const syntax::NameSet&);                             \
    template std::optional<IntermediateResult> Runtime<Store>::optional_pushdown(                                   \
        const IntermediateResult&, const syntax::PathPattern&, std::span<const VarId>,                              \
        const std::vector<std::string>&);                                                                           \
    template IntermediateResult Runtime<Store>::keep_filter_passing(const syntax::PathPattern&, IntermediateResult); \
    template std::optional<IntermediateResult> Runtime<Store>::pinned_run(const syntax::PathPattern&,               \
                                                                          std::string_view, std::uint32_t);         \
    template std::optional<IntermediateResult> Runtime<Store>::pinned_run_multi(                                    \
        const syntax::PathPattern&, std::span<const Pin>, std::size_t);

KELVRA_INSTANTIATE_CHAIN(store::LazyGraphStore)

}  // namespace kelvra::runtime::engine
