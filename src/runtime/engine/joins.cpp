// Row-set joins, the pattern walks the joins rely on, the pattern-level
// joins over a `MatchRuntime`, the MATCH chain and its settings. Rows of one
// side need not bind the same names (a "?" pattern's zero-length rows bind
// nothing), so the hash index on one shared binding only narrows the
// candidates: rows that do not bind the key are still paired, and every pair
// is checked. The runtime and the tests' doubles implement `MatchRuntime`.
// Two rows combine exactly when their bindings agree on every name both of
// them bind (`Assignment::can_unify`); a pair is joined by `ResultRow::join`
// of the unified assignment.
#include "runtime/engine/joins.hpp"

#include <algorithm>
#include <limits>

#include "runtime/engine/match_utilities.hpp"
#include "runtime/engine/shortest.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

namespace {

constexpr std::size_t no_row = std::numeric_limits<std::size_t>::max();

// Positions of rows filed under keys, each key's positions in input order,
// kept as chains through one `next` array so that filing allocates nothing
// per row beyond the key's map entry.
template <class Key, class Hash = support::Hash<Key>, class Eq = std::equal_to<>>
class RowChains {
public:
    explicit RowChains(std::size_t rows) : next_(rows, no_row) { heads_.reserve(rows); }

    void add(const Key& key, std::size_t row) {
        auto [it, fresh] = heads_.try_emplace(key, Ends{row, row});
        if (!fresh) {
            next_[it->second.tail] = row;
            it->second.tail = row;
        }
    }
    // The first row filed under `key`, or `no_row`.
    std::size_t first(const Key& key) const {
        auto it = heads_.find(key);
        return it == heads_.end() ? no_row : it->second.head;
    }
    std::size_t next(std::size_t row) const { return next_[row]; }

private:
    struct Ends {
        std::size_t head;
        std::size_t tail;
    };
    support::HashMap<Key, Ends, Hash, Eq> heads_;
    std::vector<std::size_t> next_;
};

// Element bindings keyed by value through a pointer into the indexed rows.
struct BindingPtrHash {
    std::size_t operator()(const model::PathValue* v) const {
        return static_cast<std::size_t>(support::mix64(v->hash() ^ support::process_hash_key()));
    }
};
struct BindingPtrEq {
    bool operator()(const model::PathValue* a, const model::PathValue* b) const { return *a == *b; }
};

// The shared name to hash on: among the element names that some left row
// binds, the one that most right rows bind (the smallest id on a tie); none
// when no right row binds any of them. Any choice gives the same rows.
std::optional<VarId> choose_key(const IntermediateResult& left, const IntermediateResult& right) {
    std::vector<std::uint32_t> count;
    const auto slot = [&](VarId v) -> std::uint32_t& {
        if (v.id >= count.size()) count.resize(v.id + 1, 0);
        return count[v.id];
    };
    // 1 marks a left name; right rows add to marked names only.
    for (const ResultRow& l : left) {
        for (const Assignment::Binding& b : l.assignment.elements()) slot(b.var) = 1;
    }
    for (const ResultRow& r : right) {
        for (const Assignment::Binding& b : r.assignment.elements()) {
            if (b.var.id < count.size() && count[b.var.id] > 0) ++count[b.var.id];
        }
    }
    std::optional<VarId> best;
    std::uint32_t best_count = 1;
    for (std::uint32_t id = 0; id < count.size(); ++id) {
        if (count[id] > best_count) {
            best = VarId{id};
            best_count = count[id];
        }
    }
    return best;
}

// The right rows of a join, filed by their binding of one shared name. Rows
// that do not bind it as an element stay candidates for every left row.
class JoinCandidates {
public:
    JoinCandidates(const IntermediateResult& right, std::optional<VarId> key)
        : right_(right), key_(key), keyed_(right.size()) {
        if (!key_) return;
        for (std::size_t i = 0; i < right.size(); ++i) {
            const model::PathValue* b = right[i].assignment.get(*key_);
            if (b != nullptr) {
                keyed_.add(b, i);
            } else {
                unkeyed_.push_back(i);
            }
        }
    }

    // Calls `visit(row)` for the right rows that may agree with `left`, in
    // ascending order, until it returns false.
    template <class Visit>
    bool for_each(const Assignment& left, Visit&& visit) const {
        const model::PathValue* b = key_ ? left.get(*key_) : nullptr;
        if (b == nullptr) {
            for (std::size_t i = 0; i < right_.size(); ++i) {
                if (!visit(i)) return false;
            }
            return true;
        }
        // Merge the key's chain with the unkeyed rows, both ascending.
        std::size_t k = keyed_.first(b);
        std::size_t u = 0;
        while (k != no_row || u < unkeyed_.size()) {
            std::size_t row;
            if (u == unkeyed_.size() || (k != no_row && k < unkeyed_[u])) {
                row = k;
                k = keyed_.next(k);
            } else {
                row = unkeyed_[u++];
            }
            if (!visit(row)) return false;
        }
        return true;
    }

private:
    const IntermediateResult& right_;
    std::optional<VarId> key_;
    RowChains<const model::PathValue*, BindingPtrHash, BindingPtrEq> keyed_;
    std::vector<std::size_t> unkeyed_;
};

// Calls `visit(child)` for each direct sub-pattern of `p`.
template <class Visit>
void for_each_child(const syntax::PathPattern& p, Visit&& visit) {
    using P = syntax::PathPattern;
    const auto both = [&](const auto& b) {
        visit(*b.left);
        visit(*b.right);
    };
    switch (p.kind()) {
        case P::Kind::Concat: both(p.as<P::Concat>()); return;
        case P::Kind::Union: both(p.as<P::Union>()); return;
        case P::Kind::Join: both(p.as<P::Join>()); return;
        case P::Kind::Filter: visit(*p.as<P::Filter>().pattern); return;
        case P::Kind::Repeat: visit(*p.as<P::Repeat>().pattern); return;
        case P::Kind::Questioned: visit(*p.as<P::Questioned>().pattern); return;
        case P::Kind::Selected: visit(*p.as<P::Selected>().pattern); return;
        case P::Kind::Named: visit(*p.as<P::Named>().pattern); return;
        default: return;
    }
}

// Calls `visit(filter node)` for every `Filter` in `p`, outermost first.
template <class Visit>
void walk_filters(const syntax::PathPattern& p, Visit&& visit) {
    if (const auto* f = p.get_if<syntax::PathPattern::Filter>()) visit(*f);
    for_each_child(p, [&](const syntax::PathPattern& child) { walk_filters(child, visit); });
}

}  // namespace

// The rows of `left` and `right` whose bindings agree, each pair joined, in
// left order and then right order.
IntermediateResult natural_join(const IntermediateResult& left, const IntermediateResult& right, std::size_t limit) {
    IntermediateResult out;
    if (left.empty() || right.empty()) return out;
    const JoinCandidates candidates(right, choose_key(left, right));
    for (const ResultRow& l : left) {
        const bool more = candidates.for_each(l.assignment, [&](std::size_t i) {
            support::poll_interrupt();
            const ResultRow& r = right[i];
            if (!Assignment::can_unify(l.assignment, r.assignment)) return true;
            out.push_back(l.join(r, Assignment::unify(l.assignment, r.assignment)));
            return limit == 0 || out.size() < limit;
        });
        if (!more) break;
    }
    return out;
}

// Every left row joined with each right row that agrees with it, in order; a
// left row with no such right row is kept once with every name of `new_vars`
// bound to null (replacing an earlier binding). Every left row yields a row.
IntermediateResult left_outer_join(IntermediateResult left, const IntermediateResult& right,
                                   std::span<const VarId> new_vars) {
    IntermediateResult out;
    out.reserve(left.size());
    const JoinCandidates candidates(right, choose_key(left, right));
    for (ResultRow& l : left) {
        bool matched = false;
        candidates.for_each(l.assignment, [&](std::size_t i) {
            support::poll_interrupt();
            const ResultRow& r = right[i];
            if (Assignment::can_unify(l.assignment, r.assignment)) {
                out.push_back(l.join(r, Assignment::unify(l.assignment, r.assignment)));
                matched = true;
            }
            return true;
        });
        if (matched) continue;
        for (const VarId v : new_vars) l.assignment.extend(v, model::PathValue::null());
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<VarId> unbound_vars(const syntax::NameSet& pattern_vars, const syntax::NameSet& bound, VarTable& vars) {
    std::vector<std::string_view> names;
    for (const std::string& name : pattern_vars) {
        if (!bound.contains(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<VarId> ids;
    ids.reserve(names.size());
    for (const std::string_view name : names) ids.push_back(vars.intern(name));
    return ids;
}

// Each left row whose path ends with a node is joined with each right row
// whose path starts with that node and whose bindings agree; the right path
// extends the left one. Rows without a path, and paths that
// end (left) or start (right) with an edge, take no part.
IntermediateResult hash_join(const IntermediateResult& left, const IntermediateResult& right, std::size_t limit) {
    IntermediateResult out;
    RowChains<std::uint32_t> starts(right.size());
    for (std::size_t i = 0; i < right.size(); ++i) {
        const ResultRow& r = right[i];
        if (r.paths.empty() || r.path().elements.empty() || !r.path().elements.front().is_node()) continue;
        starts.add(r.path().elements.front().id(), i);
    }
    for (const ResultRow& l : left) {
        if (l.paths.empty() || l.path().elements.empty() || !l.path().elements.back().is_node()) continue;
        for (std::size_t i = starts.first(l.path().elements.back().id()); i != no_row; i = starts.next(i)) {
            support::poll_interrupt();
            const ResultRow& r = right[i];
            if (!Assignment::can_unify(l.assignment, r.assignment)) continue;
            out.push_back(l.extend_path(r.path(), Assignment::unify(l.assignment, r.assignment)));
            if (limit > 0 && out.size() >= limit) return out;
        }
    }
    return out;
}

// The walks of a pattern's Filter conditions: every condition, outermost
// first; whether an any-direction edge pattern occurs anywhere; whether some
// condition holds a subquery; the variables the conditions read, sorted.
std::vector<const syntax::Expr*> filter_conditions(const syntax::PathPattern& pattern) {
    std::vector<const syntax::Expr*> conds;
    walk_filters(pattern, [&](const syntax::PathPattern::Filter& f) { conds.push_back(&f.cond); });
    return conds;
}

bool has_any_direction_edge(const syntax::PathPattern& pattern) {
    if (pattern.kind() == syntax::PathPattern::Kind::EdgeAnyDirection) return true;
    bool found = false;
    for_each_child(pattern, [&](const syntax::PathPattern& child) { found = found || has_any_direction_edge(child); });
    return found;
}

bool pattern_filters_contain_subquery(const syntax::PathPattern& pattern) {
    bool found = false;
    walk_filters(pattern, [&](const syntax::PathPattern::Filter& f) { found = found || f.cond.contains_subquery(); });
    return found;
}

std::set<std::string> pattern_filter_vars(const syntax::PathPattern& pattern) {
    std::set<std::string> vars;
    walk_filters(pattern, [&](const syntax::PathPattern::Filter& f) { f.cond.referenced_vars(vars); });
    return vars;
}

// The variables of an OPTIONAL statement's pattern that need a run per row:
// those its Filter conditions read, that it does not bind and that earlier
// statements bound.
std::vector<std::string> optional_correlation_vars(const syntax::PathPattern& pattern, const syntax::NameSet& bound) {
    std::vector<std::string> out;
    if (pattern_filters_contain_subquery(pattern)) return out;
    const syntax::NameSet own = pattern.freevars();
    for (const std::string& name : pattern_filter_vars(pattern)) {
        if (!own.contains(name) && bound.contains(name)) out.push_back(name);
    }
    return out;
}

// Pushed down when its conditions read no earlier variable, it has no path
// search prefix and no any-direction edge, and it shares variables with the
// statements before it (KELVRA_DISABLE_OPTIONAL_PUSHDOWN, set to any valid
// text, switches it off).
bool optional_pushes_down(const syntax::PathPattern& pattern, const syntax::NameSet& bound,
                          const ChainSettings& settings) {
    if (!settings.optional_pushdown || pattern.has_selected() || has_any_direction_edge(pattern)) return false;
    if (!optional_correlation_vars(pattern, bound).empty()) return false;
    const syntax::NameSet own = pattern.freevars();
    return std::any_of(own.begin(), own.end(), [&](const std::string& name) { return bound.contains(name); });
}

namespace {

// The step of the OPTIONAL statement `pattern` after statements that bound
// `bound`.
StatementStep optional_step(const syntax::PathPattern& pattern, const syntax::NameSet& bound,
                            const ChainSettings& settings) {
    StatementStep step;
    step.pattern = &pattern;
    step.pattern_vars = pattern.freevars();
    step.bound = bound;
    if (!optional_correlation_vars(pattern, bound).empty()) {
        step.kind = StatementStep::Kind::Correlated;
    } else if (optional_pushes_down(pattern, bound, settings)) {
        step.kind = StatementStep::Kind::Pushdown;
        step.shared = detail::sorted_intersection(step.pattern_vars, bound);
    } else {
        step.kind = StatementStep::Kind::LeftOuter;
    }
    return step;
}

}  // namespace

// The first statement's rows start the chain (even when OPTIONAL); a later
// plain statement is joined by `natural_join`; an OPTIONAL one runs once per
// row with the row on the correlation stack when its conditions read earlier
// variables (Correlated), else is pushed into the join engine with the
// shared node variables pinned when allowed (Pushdown, the left outer join
// when the engine declines), else is the left outer join with the pattern's
// rows (LeftOuter). A plain statement whose pattern is a shortest search the
// breadth-first shortcut answers, with an endpoint variable to pin, holds the
// shortcut's plan (`pinned`): it is first searched between the nodes the rows
// before it bind only. The names an OPTIONAL statement adds are interned when
// it runs.
std::vector<StatementStep> chain_steps(const syntax::Query& query, std::size_t count, const ChainSettings& settings) {
    KELVRA_CHECK(count >= 1 && count <= query.matches.size(), "a chain of statements the query does not hold");
    std::vector<StatementStep> steps;
    steps.reserve(count);
    syntax::NameSet bound;
    for (std::size_t i = 0; i < count; ++i) {
        const syntax::MatchStatement& m = query.matches[i];
        if (i != 0 && m.is_optional()) {
            steps.push_back(optional_step(m.pattern, bound, settings));
        } else {
            StatementStep& step = steps.emplace_back();
            step.kind = i == 0 ? StatementStep::Kind::First : StatementStep::Kind::Natural;
            step.pattern = &m.pattern;
            if (i != 0) {
                if (std::optional<PinnedShortest> plan = pinned_shortest_plan(m.pattern))
                    step.pinned = std::make_shared<const PinnedShortest>(std::move(*plan));
            }
        }
        m.pattern.add_freevars(bound);
    }
    return steps;
}

// A query of several statements, or with a path search prefix, takes no cap
// on its first statement.
std::size_t first_statement_cap(const syntax::Query& query, std::size_t cap) {
    return query.matches.size() == 1 && !query.matches.front().pattern.has_selected() ? cap : 0;
}

ChainSettings ChainSettings::from_env() {
    return ChainSettings{.optional_pushdown = !support::env_switch_set("KELVRA_DISABLE_OPTIONAL_PUSHDOWN")};
}

namespace detail {

// Sorted names of `a` that are also in `b`.
std::vector<std::string> sorted_intersection(const syntax::NameSet& a, const syntax::NameSet& b) {
    std::vector<std::string> out;
    for (const std::string& name : a) {
        if (b.contains(name)) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace detail

// The runtime's defaults: no pinned shortest search (a runtime that does
// not search paths or does not take the shortcut); `AtRun` for every
// OPTIONAL statement met row by row with pins (also for a statement the
// running plan does not hold); nothing noted (notes are kept only while the
// print is on).
std::optional<IntermediateResult> MatchRuntime::run_pinned_shortest(const PinnedShortest*, const IntermediateResult&) {
    return std::nullopt;
}

PinnedTailRoute MatchRuntime::pinned_tail_route(const syntax::PathPattern&) { return PinnedTailRoute::AtRun; }

void MatchRuntime::note_pinned_tail(const syntax::PathPattern&, const PinnedTailRows&) {}

namespace {

// Keeps the rows on which every condition evaluates to true; null, other
// values and errors drop a row.
void keep_where_all_true(MatchRuntime& rt, std::span<const syntax::Expr* const> conds, IntermediateResult& rows) {
    if (conds.empty()) return;
    std::erase_if(rows, [&](const ResultRow& row) {
        return !std::all_of(conds.begin(), conds.end(), [&](const syntax::Expr* cond) {
            const ExprResult r = rt.eval_condition(*cond, row);
            return r && r->is_bool() && r->as_bool();
        });
    });
}


// The engine's answer for `pattern` with `pins`, restricted to the rows on
// which every `Filter` condition inside the pattern holds, at most `limit`
// of them. When the pattern holds a condition the engine is asked for every
// row, since rows it drops would otherwise leave the limit short.
std::optional<IntermediateResult> offer_filtered(MatchRuntime& rt, const syntax::PathPattern& pattern,
                                                 std::size_t limit, std::span<const Pin> pins) {
    const std::vector<const syntax::Expr*> conds = filter_conditions(pattern);
    std::optional<IntermediateResult> rows = rt.offer_to_engine(pattern, conds.empty() ? limit : 0, pins);
    if (!rows) return std::nullopt;
    keep_where_all_true(rt, conds, *rows);
    if (limit > 0 && rows->size() > limit) rows->resize(limit);
    return rows;
}

}  // namespace

// A union by its two branches, a filter by its inner pattern and condition,
// anything else by the engine (declined for any-direction edges). A part
// cannot honour a pin whose name is bound by an edge pattern or by no node
// pattern there: the rows would not be fixed by it. `pinned_run` is one pin
// and no limit.
std::optional<IntermediateResult> pinned_run_multi(MatchRuntime& rt, const syntax::PathPattern& pattern,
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
        std::optional<IntermediateResult> rows = pinned_run_multi(rt, *f.pattern, pins, 0);
        if (!rows) return std::nullopt;
        const syntax::Expr* cond = &f.cond;
        keep_where_all_true(rt, std::span(&cond, 1), *rows);
        cut(*rows);
        return rows;
    }
    if (has_any_direction_edge(pattern)) return std::nullopt;
    for (const Pin& pin : pins) {
        const VarBinders binders = binders_of(pattern, pin.var);
        if (binders.edge || !binders.node) return std::nullopt;
    }
    return offer_filtered(rt, pattern, limit, pins);
}

std::optional<IntermediateResult> pinned_run(MatchRuntime& rt, const syntax::PathPattern& pattern,
                                             std::string_view var, std::uint32_t node) {
    const Pin pin{var, node};
    return pinned_run_multi(rt, pattern, std::span(&pin, 1), 0);
}

// The join engine's answer for both together when it gives one, else each
// side matched on its own and the rows joined as by `natural_join`.
IntermediateResult run_join(MatchRuntime& rt, const syntax::PathPattern& left, const syntax::PathPattern& right,
                            std::size_t limit) {
    const syntax::PathPattern joined = syntax::PathPattern::join(left.clone(), right.clone());
    if (std::optional<IntermediateResult> rows = offer_filtered(rt, joined, limit, {})) return std::move(*rows);
    return natural_join(rt.run_path_pattern(left, 0), rt.run_path_pattern(right, 0), limit);
}

namespace {

// The OPTIONAL statement `pattern` (binding `pattern_vars`) after `rows`,
// whose statements bound `bound`, through the engine with the shared node
// variables pinned row by row, each joined row handed to `emit(row)` in
// order until it answers false. False, with no row handed on, when planning
// settled the general join (the engine declines the pattern) or, where it
// could not ask the engine, when the engine declines the first pinned run
// (rows ahead of it wait for its answer); the caller then runs the general
// left outer join. (The engine's answer depends on the pattern and the
// pinned names, not on the nodes; a later decline is met row by row with the
// general rows.) What the rows took goes to `note_pinned_tail`.
bool optional_pushdown_each(MatchRuntime& rt, const IntermediateResult& rows, const syntax::PathPattern& pattern,
                            std::span<const std::string> shared, std::span<const VarId> new_vars, RowSink emit) {
    PinnedTailRows ran;
    // The general left outer join the caller runs takes every row.
    const auto general_join = [&] {
        ran.general = rows.size();
        rt.note_pinned_tail(pattern, ran);
        return false;
    };
    if (has_any_direction_edge(pattern) || rt.pinned_tail_route(pattern) == PinnedTailRoute::General) {
        return general_join();
    }
    // Noted when the pushdown returns, whichever way.
    struct Note {
        MatchRuntime& rt;
        const syntax::PathPattern& pattern;
        PinnedTailRows& ran;
        bool armed = true;
        ~Note() {
            // A diagnostic only: nothing it meets may leave the destructor.
            try {
                if (armed) rt.note_pinned_tail(pattern, ran);
            } catch (...) {
            }
        }
    } note{rt, pattern, ran};
    std::vector<VarId> shared_ids;
    for (const std::string& name : shared) shared_ids.push_back(rt.vars().intern(name));
    const auto with_nulls = [&](const ResultRow& r) {
        ResultRow out = r;
        for (const VarId v : new_vars) out.assignment.extend(v, model::PathValue::null());
        return out;
    };
    IntermediateResult pending;
    bool answered = false;
    bool stopped = false;
    const auto hand = [&](ResultRow&& row) {
        if (!answered) {
            pending.push_back(std::move(row));
        } else {
            stopped = !emit(std::move(row));
        }
    };
    const auto answer = [&] {
        answered = true;
        for (ResultRow& row : pending) {
            if (stopped) break;
            stopped = !emit(std::move(row));
        }
        pending.clear();
    };
    // Rows whose shared binding is neither a node nor a null cannot be pinned;
    // they meet the pattern's general rows, as the left outer join would.
    std::optional<IntermediateResult> general;
    std::vector<Pin> pins;
    for (const ResultRow& r : rows) {
        if (stopped) return true;
        pins.clear();
        bool null_shared = false;
        bool unpinnable = false;
        for (std::size_t i = 0; i < shared.size(); ++i) {
            const model::PathValue* b = r.assignment.get(shared_ids[i]);
            if (b != nullptr && b->is_node()) {
                pins.push_back(Pin{shared[i], b->id()});
            } else if (b != nullptr && b->is_null()) {
                null_shared = true;
            } else {
                unpinnable = true;
            }
        }
        if (null_shared) {
            ++ran.nulls;
            hand(with_nulls(r));
            continue;
        }
        std::optional<IntermediateResult> matched;
        if (!unpinnable) {
            matched = offer_filtered(rt, pattern, 0, pins);
            if (!matched) ran.declined = true;
            if (!matched && !answered) {
                note.armed = false;
                ran.nulls = 0;
                return general_join();
            }
        }
        if (!matched) {
            ++ran.general;
            // Unpinnable, or a decline after rows were handed on: this row
            // meets the general rows, which gives it what the left outer join
            // of the whole statement gives it.
            if (!general) general = rt.run_path_pattern(pattern, 0);
            for (ResultRow& j : left_outer_join(IntermediateResult{r}, *general, new_vars)) {
                hand(std::move(j));
                if (stopped) return true;
            }
            continue;
        }
        if (!answered) answer();
        ++ran.pinned;
        bool any = false;
        for (const ResultRow& q : *matched) {
            if (stopped) return true;
            if (!Assignment::can_unify(r.assignment, q.assignment)) continue;
            hand(r.join(q, Assignment::unify(r.assignment, q.assignment)));
            any = true;
        }
        if (!any) hand(with_nulls(r));
    }
    if (!answered) answer();
    return true;
}

// `optional_pushdown_each` collecting the rows; absent when the engine
// declines.
std::optional<IntermediateResult> optional_pushdown(MatchRuntime& rt, const IntermediateResult& rows,
                                                    const syntax::PathPattern& pattern,
                                                    std::span<const std::string> shared,
                                                    std::span<const VarId> new_vars) {
    IntermediateResult out;
    auto collect = [&](ResultRow&& row) {
        out.push_back(std::move(row));
        return true;
    };
    if (!optional_pushdown_each(rt, rows, pattern, shared, new_vars, collect)) return std::nullopt;
    return out;
}


// The rows of an OPTIONAL statement's step after `rows`.
IntermediateResult run_optional_step(MatchRuntime& rt, IntermediateResult rows, const StatementStep& step) {
    const syntax::PathPattern& pattern = *step.pattern;
    const std::vector<VarId> new_vars = unbound_vars(step.pattern_vars, step.bound, rt.vars());
    if (step.kind == StatementStep::Kind::Correlated) {
        IntermediateResult out;
        for (ResultRow& r : rows) {
            support::poll_interrupt();
            const IntermediateResult matched = rt.run_correlated(pattern, r.assignment);
            IntermediateResult one;
            one.push_back(std::move(r));
            for (ResultRow& j : left_outer_join(std::move(one), matched, new_vars)) out.push_back(std::move(j));
        }
        return out;
    }
    if (step.kind == StatementStep::Kind::Pushdown) {
        if (std::optional<IntermediateResult> out = optional_pushdown(rt, rows, pattern, step.shared, new_vars)) {
            return std::move(*out);
        }
    }
    return left_outer_join(std::move(rows), rt.run_path_pattern(pattern, 0), new_vars);
}

}  // namespace

// The binding rows of a chain's steps, step by step, the first taking at most
// `first_cap` rows (0: no limit).
IntermediateResult run_steps(MatchRuntime& rt, std::span<const StatementStep> steps, std::size_t first_cap) {
    KELVRA_CHECK(!steps.empty() && steps.front().kind == StatementStep::Kind::First,
                 "a chain's steps must start with its first statement");
    IntermediateResult rows = rt.run_path_pattern(*steps.front().pattern, first_cap);
    for (const StatementStep& step : steps.subspan(1)) {
        if (step.kind == StatementStep::Kind::Natural) {
            std::optional<IntermediateResult> pinned = rt.run_pinned_shortest(step.pinned.get(), rows);
            rows = natural_join(rows, pinned ? *pinned : rt.run_path_pattern(*step.pattern, 0), 0);
        } else {
            rows = run_optional_step(rt, std::move(rows), step);
        }
    }
    return rows;
}

namespace {

// The binding rows of the query's first `count` statements (`chain_steps`,
// then `run_steps`). A query of one statement takes at most `cap` rows of it
// (0: no limit). `bound` receives the names the statements bind.
IntermediateResult run_chain_statements(MatchRuntime& rt, const syntax::Query& query, std::size_t count,
                                        std::size_t cap, syntax::NameSet& bound, const ChainSettings& settings) {
    const std::vector<StatementStep> steps = chain_steps(query, count, settings);
    for (std::size_t i = 0; i < count; ++i) query.matches[i].pattern.add_freevars(bound);
    return run_steps(rt, std::span<const StatementStep>(steps), first_statement_cap(query, cap));
}

}  // namespace

// Plain statements without a path-search prefix are matched as one collapsed
// pattern; otherwise statement by statement (`run_chain_statements`).
IntermediateResult run_match_chain(MatchRuntime& rt, const syntax::Query& query, std::size_t cap,
                                   const ChainSettings& settings) {
    KELVRA_CHECK(!query.matches.empty(), "Query::matches must be non-empty");
    rt.start_plain_chain();
    if (!query.has_any_optional() && !query.has_any_selected()) {
        return rt.run_path_pattern(query.collapsed_pattern(), cap);
    }
    syntax::NameSet bound;
    IntermediateResult rows = run_chain_statements(rt, query, query.matches.size(), cap, bound, settings);
    if (cap > 0 && rows.size() > cap) rows.resize(cap);
    return rows;
}

// The statements before the last are collected, the last one's rows pass on
// as the pushdown makes them (collected first when it is not pushed down or
// the engine declines it).
void stream_optional_tail(MatchRuntime& rt, std::span<const StatementStep> steps, RowSink emit) {
    KELVRA_CHECK(steps.size() >= 2 && steps.back().kind != StatementStep::Kind::First &&
                     steps.back().kind != StatementStep::Kind::Natural,
                 "the streamed chain must end in an OPTIONAL statement");
    rt.start_plain_chain();
    IntermediateResult rows = run_steps(rt, steps.first(steps.size() - 1), 0);
    const StatementStep& last = steps.back();
    IntermediateResult joined;
    if (last.kind == StatementStep::Kind::Pushdown) {
        const std::vector<VarId> new_vars = unbound_vars(last.pattern_vars, last.bound, rt.vars());
        if (optional_pushdown_each(rt, rows, *last.pattern, last.shared, new_vars, emit)) return;
        // Declined: the general left outer join, as the step's would be.
        joined = left_outer_join(std::move(rows), rt.run_path_pattern(*last.pattern, 0), new_vars);
    } else {
        joined = run_optional_step(rt, std::move(rows), last);
    }
    for (ResultRow& row : joined) {
        if (!emit(std::move(row))) return;
    }
}

void stream_optional_tail(MatchRuntime& rt, const syntax::Query& query, const ChainSettings& settings, RowSink emit) {
    const std::vector<StatementStep> steps = chain_steps(query, query.matches.size(), settings);
    stream_optional_tail(rt, std::span<const StatementStep>(steps), emit);
}

}  // namespace kelvra::runtime::engine
