// Subquery evaluation: body plans, the tie of an outer row to a body, key
// hashing, the settings, and the EXISTS and VALUE operators over a
// `SubqueryRuntime`.
//
// A body is tied to the outer row by its correlated variables (matched by
// identity) and its parameters (read through the correlation stack). The
// runtime answers the evaluator's `SubqueryRunner` seam by forwarding
// `exists(row, body, id, negate)` to `eval_exists(*this, row, body, id,
// negate)` and `value_subquery(row, body, id)` to `eval_value_subquery`.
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
//   absent): one run of the body per statement gives the set of keys that
//   have a row (a bitset of node ids for one correlated variable); each outer
//   row looks its key up. The body's rows then do not depend on the outer
//   row (anti join when negated). A body with a quantified pattern is never
//   one: its run over the whole graph is not bounded by the graph's size;
// - keyed (some correlated variable): the answer per key (the correlated
//   variables' bindings in name order) comes from a pinned run of the body
//   with the correlated nodes fixed, memoised per key, or from one full run
//   of the body grouped by key. The parameters are pushed for these runs as
//   in the parameter mode, and their values select the cache entry, so a
//   body that is both correlated and parameterised sees its parameters and
//   never answers from an entry made for other parameter values.
//
// With the semi join switched off (KELVRA_DISABLE_SEMI_JOIN), keyed EXISTS
// bodies are answered per key by pinned runs where they can be. A semi-join
// body answers its first `pinned_keys_before_semi_join` keys by pinned runs
// (where it can) before it runs once for every key: a selective outer
// statement keeps its few cheap pinned runs, a broad one pays for one run of
// the body. Under KELVRA_DEBUG_PLAN (`count_keys`) the semi joins count the
// keys of the sets they make, for the print of the plan that ran. Each
// KELVRA_DISABLE_* switch is off when set to valid UTF-8 text.
//
// How a semi join's set of keys on one correlated variable is made
// (`StepKeys`), settled when the body is planned:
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
// Which route answered a body run (`stream_body`) or a pinned EXISTS question
// (`pinned_exists`), `BodyRoute`: Engine, the join engine (a stream of the
// body's core, or its pinned run); Fallback, the body's chain of statements,
// or for a pinned question a lookup of a single edge between two pinned
// nodes in the adjacency. How a keyed EXISTS question whose outer row pins
// nodes is answered (`PinnedRoute`), settled from the body's shape: Engine,
// the join engine's pinned run (`pinned_run_multi`, one row); Adjacency, a
// body of one directed edge between two node variables and nothing to
// evaluate: with both ends pinned, a lookup of the edge in the adjacency,
// else the engine's pinned run.
//
// The cache maps are looked up and updated only between runs of a body; no
// reference into them is held while a body or an expression is evaluated,
// since nested subqueries insert into the same maps.
#include "runtime/engine/subquery.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <set>
#include <variant>

#include "model/path_value.hpp"
#include "model/value.hpp"
#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/projection.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/small_vector.hpp"
#include "support/env.hpp"
#include "support/error.hpp"
#include "support/format.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

inline constexpr std::size_t kStepKeys = static_cast<std::size_t>(StepKeys::Pairs) + 1;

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
        // Shared with the batches that test nodes against it, which hold it
        // while other subqueries insert into the caches.
        std::shared_ptr<std::vector<std::uint64_t>> nodes = std::make_shared<std::vector<std::uint64_t>>();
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

// The memoised answers of a statement's subqueries, by the slot that serves
// an outer row.
struct SubqueryCaches {
    CacheSlotMap<ExistsCache> exists;
    CacheSlotMap<ValueSubqueryCache> values;
};

namespace {

// The variables the body's MATCH statements bind.
syntax::NameSet bound_names_of(const syntax::Query& body) {
    syntax::NameSet bound;
    for (const syntax::MatchStatement& m : body.matches) m.pattern.add_freevars(bound);
    return bound;
}

// The variables the body reads in its patterns' conditions, its RETURN items,
// its GROUP BY expressions and its expression ORDER BY keys, minus `bound`.
std::set<std::string> read_names_of(const syntax::Query& body, const syntax::NameSet& bound) {
    std::set<std::string> read;
    for (const syntax::MatchStatement& m : body.matches) read.merge(pattern_filter_vars(m.pattern));
    if (body.returns) {
        for (const syntax::ReturnItem& item : *body.returns) item.expr.referenced_vars(read);
    }
    if (body.group_by) {
        for (const syntax::Expr& e : *body.group_by) e.referenced_vars(read);
    }
    if (body.order_by) {
        for (const syntax::SortSpec& spec : *body.order_by) {
            if (const auto* e = std::get_if<syntax::Expr>(&spec.key.node)) e->referenced_vars(read);
        }
    }
    std::erase_if(read, [&](const std::string& name) { return bound.contains(name); });
    return read;
}

// Whether a quantified pattern occurs anywhere in `p`: its walks can be far
// more than the graph's edges, so a run over the whole graph is not bounded
// by the graph's size.
bool has_repetition(const syntax::PathPattern& p) {
    using P = syntax::PathPattern;
    switch (p.kind()) {
        case P::Kind::Repeat: return true;
        case P::Kind::Concat: return has_repetition(*p.as<P::Concat>().left) || has_repetition(*p.as<P::Concat>().right);
        case P::Kind::Union: return has_repetition(*p.as<P::Union>().left) || has_repetition(*p.as<P::Union>().right);
        case P::Kind::Join: return has_repetition(*p.as<P::Join>().left) || has_repetition(*p.as<P::Join>().right);
        case P::Kind::Filter: return has_repetition(*p.as<P::Filter>().pattern);
        case P::Kind::Questioned: return has_repetition(*p.as<P::Questioned>().pattern);
        case P::Kind::Selected: return has_repetition(*p.as<P::Selected>().pattern);
        case P::Kind::Named: return has_repetition(*p.as<P::Named>().pattern);
        default: return false;
    }
}

std::uint64_t seeded(std::uint64_t h) { return support::mix64(h ^ support::process_hash_key()); }

}  // namespace

std::size_t SubqueryKeyHash::operator()(std::span<const model::PathValue> key) const {
    return static_cast<std::size_t>(seeded(model::hash_path_values(key)));
}

std::size_t CacheSlotHash::operator()(const CacheSlotView& slot) const {
    std::uint64_t h = support::hash_combine(slot.id, slot.correlated.size());
    for (const std::uint32_t var : slot.correlated) h = support::hash_combine(h, var);
    h = support::hash_combine(h, model::hash_path_values(slot.params));
    return static_cast<std::size_t>(seeded(h));
}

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
    // How pinned EXISTS questions are answered (`PinnedRoute`).
    PinnedRoute pinned_route = PinnedRoute::Engine;
    // One run of the body is offered to the join engine as a stream first.
    bool streamed = false;
    // The OPTIONAL statements the body's chain meets row by row with pins,
    // with their settled routes (`BodyRoutes::pinned_tail`).
    std::vector<std::pair<const syntax::PathPattern*, PinnedTailRoute>> pinned_tails;
    // GROUP BY or an aggregate RETURN item.
    bool aggregated = false;
    // ORDER BY with expression keys only in a body that does not aggregate:
    // the binding rows are ordered before projection.
    bool orders_bindings = false;
    // A keyed EXISTS over this body is a semi join (`semi_join_planned`).
    bool semi_join = false;
    // With `semi_join`, per bound name, how its set of keys is made when it
    // is the one correlated variable.
    std::vector<StepKeys> step_keys;
    // Over the statement's runs: per bound name, the sets made per route
    // (`StepKeys`, as it answered) and the keys they held; for the print.
    struct Made {
        std::array<std::uint64_t, kStepKeys> sets{};
        std::uint64_t keys = 0;
    };
    mutable std::vector<Made> made;
    // Over the statement's runs, the EXISTS answers per mode: runs of an
    // uncorrelated body, runs per outer row with parameters, keys answered
    // by pinned runs, runs of the whole body grouped by key.
    struct Answers {
        std::uint64_t uncorrelated = 0;
        std::uint64_t parameter = 0;
        std::uint64_t pinned = 0;
        // Of those, the keys answered by a lookup in the adjacency.
        std::uint64_t adjacency = 0;
        // Runs of the body for a set of keys streamed by the join engine, and
        // those the body's chain gave.
        std::uint64_t streamed = 0;
        std::uint64_t chained = 0;
        std::uint64_t grouped = 0;
        // Batches of a scan's nodes tested against the semi join's set.
        std::uint64_t batches = 0;
    };
    mutable Answers answers;
    // Over the statement's runs, the VALUE answers: runs per outer row with
    // parameters, keys answered by pinned runs, runs of the whole body
    // grouped by key, and pinned runs the join engine declined.
    struct Values {
        std::uint64_t parameter = 0;
        std::uint64_t pinned = 0;
        std::uint64_t grouped = 0;
        std::uint64_t declined = 0;
    };
    mutable Values values;
    // A keyed VALUE over this body may be answered by pinned runs: a
    // pinnable body without aggregates, or aggregating counts alone.
    bool value_pinnable = false;
};

// The plan of `body`; names are interned in `vars`. With `semi_join`, a body
// that reads only its own variables is planned as a semi join, its sets of
// keys made by the routes `step` settles.
BodyPlan make_body_plan(const syntax::Query& body, VarTable& vars, bool semi_join, const BodyRoutes& routes);
// The same without the variable ids, made when the statement is planned;
// `bind_ids` takes them before the first run.
BodyPlan make_body_plan(const syntax::Query& body, bool semi_join, const BodyRoutes& routes);
void bind_ids(const BodyPlan& plan, VarTable& vars);

// With `semi_join`, a body that reads only its own variables is planned as a
// semi join; `routes` settle how its sets of keys are made, its pinned
// questions answered and its runs streamed. `planned_ids_bound` says whether
// the ids were taken (when the body first ran).
std::shared_ptr<const BodyPlan> plan_body(const syntax::Query& body, bool semi_join, const BodyRoutes& routes) {
    return std::make_shared<const BodyPlan>(make_body_plan(body, semi_join, routes));
}

// The planned body's statements' patterns as one, which its pinned runs match.
const syntax::PathPattern& planned_collapsed(const BodyPlan& plan) { return plan.collapsed; }

bool planned_ids_bound(const BodyPlan& plan) { return plan.ids_bound; }

// The OPTIONAL statements of the planned body its chain meets row by row with
// pins, each with the route settled for it; the patterns are the body's.
std::span<const std::pair<const syntax::PathPattern*, PinnedTailRoute>> planned_pinned_tails(const BodyPlan& plan) {
    return plan.pinned_tails;
}

// Whether a keyed EXISTS over the planned body is a semi join (see the top of
// this file).
bool semi_join_planned(const BodyPlan& plan) { return plan.semi_join; }

BodyPlan make_body_plan(const syntax::Query& body, VarTable& vars, bool semi_join, const BodyRoutes& routes) {
    BodyPlan plan = make_body_plan(body, semi_join, routes);
    bind_ids(plan, vars);
    return plan;
}

void bind_ids(const BodyPlan& plan, VarTable& vars) {
    plan.bound_ids.clear();
    plan.read_ids.clear();
    for (const std::string& name : plan.bound_names) plan.bound_ids.push_back(vars.intern(name));
    for (const std::string& name : plan.read_names) plan.read_ids.push_back(vars.intern(name));
    plan.ids_bound = true;
}

// Whether `body` aggregates into one row of counts alone (COUNT(*),
// COUNT(x), COUNT(DISTINCT x)), which take their rows in any order.
static bool counts_alone(const syntax::Query& body) {
    if (body.group_by || !body.returns || body.returns->empty()) return false;
    return std::ranges::all_of(*body.returns, [](const syntax::ReturnItem& item) {
        const auto* agg = item.expr.get_if<syntax::Expr::Agg>();
        if (agg == nullptr) return false;
        const syntax::Aggregator::GeneralSet* g = agg->agg->general();
        return g == nullptr || g->kind == syntax::GeneralSetKind::Count;
    });
}

BodyPlan make_body_plan(const syntax::Query& body, bool semi_join, const BodyRoutes& routes) {
    BodyPlan plan;
    const syntax::NameSet bound = bound_names_of(body);
    plan.bound_names.assign(bound.begin(), bound.end());
    std::sort(plan.bound_names.begin(), plan.bound_names.end());
    for (const std::string& name : read_names_of(body, bound)) plan.read_names.push_back(name);
    plan.collapsed = body.collapsed_pattern();
    plan.pinnable_shape = !body.has_any_optional() && !body.has_any_selected() && !plan.collapsed.has_undirected_edge();
    plan.aggregated = body.group_by.has_value() ||
                      (body.returns && std::ranges::any_of(*body.returns, &syntax::ReturnItem::is_aggregate));
    plan.orders_bindings = body.order_by && !plan.aggregated &&
                           std::ranges::all_of(*body.order_by, [](const syntax::SortSpec& spec) {
                               return std::holds_alternative<syntax::Expr>(spec.key.node);
                           });
    // Without read names no parameter can tie the body to an outer row: its
    // rows are the same for every row and statement-wide keys answer all.
    // A quantified body keeps its runs per key, which stay within the walks
    // from the outer rows' nodes.
    plan.semi_join = semi_join && plan.read_names.empty() && !has_repetition(plan.collapsed);
    // A pinned run gives a key's rows in an order of its own: a body
    // without aggregates takes them as the whole run's would, and so do
    // counts.
    plan.value_pinnable = plan.pinnable_shape && (!plan.aggregated || counts_alone(body));
    if (routes.pinned && plan.pinnable_shape) plan.pinned_route = routes.pinned(plan.collapsed);
    plan.streamed = routes.streams && routes.streams(body, plan.collapsed);
    if (routes.pinned_tail) {
        syntax::NameSet before;
        for (std::size_t i = 0; i < body.matches.size(); ++i) {
            const syntax::MatchStatement& m = body.matches[i];
            if (i != 0 && m.is_optional()) {
                if (const std::optional<PinnedTailRoute> route = routes.pinned_tail(m.pattern, before)) {
                    plan.pinned_tails.emplace_back(&m.pattern, *route);
                }
            }
            m.pattern.add_freevars(before);
        }
    }
    if (plan.semi_join) {
        plan.step_keys.assign(plan.bound_names.size(), StepKeys::Body);
        if (routes.step) {
            for (std::size_t i = 0; i < plan.bound_names.size(); ++i)
                plan.step_keys[i] = routes.step(body, plan.bound_names[i]);
        }
        plan.made.resize(plan.bound_names.size());
    }
    return plan;
}

namespace {

// Appends `more` to a print's route or ran part, apart from what it holds.
void add_note(std::string& to, const std::string& more) { to += (to.empty() ? "" : "; ") + more; }

// `what`, with its number of times when more than one.
std::string times(std::string_view what, std::uint64_t n) {
    return n > 1 ? support::format("{} x{}", what, n) : std::string(what);
}

}  // namespace

// An EXISTS body's print names it by its pattern and gives its routes per
// mode as planned (for a keyed semi join, the route of the set of keys
// settled per correlated variable), which answered how often, and the keys
// its sets held (counted under `count_keys`).
std::optional<Operator> describe_exists(const BodyPlan& plan, const SubquerySettings& settings) {
    static constexpr std::array<std::string_view, kStepKeys> names{"one run of the body", "edge list",
                                                                   "property columns",
                                                                   "edge list over both ends' columns"};
    const BodyPlan::Answers& a = plan.answers;
    std::uint64_t sets = 0;
    for (const BodyPlan::Made& made : plan.made) {
        for (const std::uint64_t n : made.sets) sets += n;
    }
    if (a.uncorrelated + a.parameter + a.pinned + a.grouped + sets == 0) return std::nullopt;
    Operator out = node(OpKind::Exists, plan.collapsed.to_string());
    if (a.uncorrelated != 0) {
        add_note(out.route, "uncorrelated: one run per statement");
        add_note(out.ran, times("one run", a.uncorrelated));
    }
    if (a.parameter != 0) {
        add_note(out.route, "parameters: one run per outer row");
        add_note(out.ran, times("run per outer row", a.parameter));
    }
    if (a.pinned + a.grouped + sets != 0) {
        // Keyed: pinned runs where the outer row pins the key, then (a semi
        // join) the set of keys after the planned number of keys, else one
        // run of the body grouped by key.
        std::string keyed = "keyed: ";
        if (settings.exists_pin && plan.pinnable_shape) {
            const std::string_view per_key = plan.pinned_route == PinnedRoute::Adjacency
                                                 ? "adjacency lookup per key (else pinned run)"
                                                 : "pinned run per key";
            keyed += plan.semi_join ? support::format("{} for up to {} keys met row by row, then ", per_key,
                                                      settings.pinned_keys_before_semi_join)
                                    : support::format("{}, else ", per_key);
        }
        if (plan.semi_join) {
            // The set's route as settled for each correlated variable that
            // made one.
            keyed += "the set of keys";
            bool first = true;
            for (std::size_t i = 0; i < plan.made.size(); ++i) {
                std::uint64_t made = 0;
                for (const std::uint64_t n : plan.made[i].sets) made += n;
                if (made == 0) continue;
                const StepKeys planned = plan.step_keys[i];
                keyed += support::format("{} {}: {}", first ? " by" : ",", plan.bound_names[i],
                                         names[static_cast<std::size_t>(planned)]);
                // One run of the body: the join engine's stream where planned.
                const std::string_view run =
                    plan.streamed ? " by the join engine's stream, else its chain" : " as its chain";
                if (planned == StepKeys::Columns || planned == StepKeys::Pairs) keyed += support::format(" (else one run of the body{})", run);
                if (planned == StepKeys::Body) keyed += run;
                first = false;
            }
        } else {
            keyed += "one run of the body grouped by key";
        }
        add_note(out.route, keyed);
        if (a.pinned != a.adjacency) add_note(out.ran, times("pinned run", a.pinned - a.adjacency));
        if (a.adjacency != 0) add_note(out.ran, times("adjacency lookup", a.adjacency));
        for (const BodyPlan::Made& made : plan.made) {
            for (std::size_t r = 0; r < kStepKeys; ++r) {
                if (made.sets[r] != 0) {
                    add_note(out.ran, times("set of keys by " + std::string(names[r]), made.sets[r]));
                }
            }
            if (made.keys != 0) out.rows = out.rows.value_or(0) + made.keys;
        }
        if (a.grouped != 0) add_note(out.ran, times("one run of the body grouped by key", a.grouped));
        if (a.batches != 0) add_note(out.ran, times("node batch tested against the set", a.batches));
        if (a.streamed != 0) add_note(out.ran, times("body streamed by the join engine", a.streamed));
        if (a.chained != 0) add_note(out.ran, times("body run as its chain", a.chained));
    }
    return out;
}

// A VALUE body's routes: pinned runs per key where the body allows them,
// else one run of the body grouped by key; a run per outer row with
// parameters.
std::optional<Operator> describe_value(const BodyPlan& plan, const SubquerySettings& settings) {
    const BodyPlan::Values& v = plan.values;
    if (v.parameter + v.pinned + v.grouped == 0) return std::nullopt;
    Operator out = node(OpKind::ValueSubquery, plan.collapsed.to_string());
    if (v.parameter != 0) {
        add_note(out.route, "parameters: one run per outer row");
        add_note(out.ran, times("run per outer row", v.parameter));
    }
    if (v.pinned + v.grouped != 0) {
        add_note(out.route, settings.value_pin && plan.value_pinnable
                           ? "keyed: pinned run per key, else one run of the body grouped by key"
                           : "keyed: one run of the body grouped by key");
        if (v.pinned != 0) add_note(out.ran, times("pinned run", v.pinned));
        if (v.grouped != 0) {
            add_note(out.ran, times("one run of the body grouped by key", v.grouped) +
                             (v.declined != 0 ? " (the join engine declined a pinned run)" : ""));
        }
    }
    return out;
}

}  // namespace detail


void ExistsCache::BindingSet::insert(const model::PathValue& binding) {
    if (!binding.is_node()) {
        others.insert(SubqueryKey{binding});
        return;
    }
    const std::uint32_t id = binding.id();
    const std::size_t word = id / 64;
    std::vector<std::uint64_t>& bits = *nodes;
    if (word >= bits.size()) bits.resize(std::max(word + 1, bits.size() * 2), 0);
    bits[word] |= std::uint64_t{1} << (id % 64);
}

bool ExistsCache::BindingSet::contains(const model::PathValue& binding) const {
    if (!binding.is_node()) return others.contains(std::span<const model::PathValue>(&binding, 1));
    const std::uint32_t id = binding.id();
    const std::size_t word = id / 64;
    return word < nodes->size() && ((*nodes)[word] >> (id % 64) & 1) != 0;
}

SubquerySettings SubquerySettings::from_env() {
    return SubquerySettings{
        .exists_pin = !support::env_switch_set("KELVRA_DISABLE_EXISTS_PIN"),
        .value_pin = !support::env_switch_set("KELVRA_DISABLE_VALUE_SUBQUERY_PIN"),
        .semi_join = !support::env_switch_set("KELVRA_DISABLE_SEMI_JOIN"),
    };
}

SubqueryState::SubqueryState() : caches(std::make_unique<SubqueryCaches>()) {}

SubqueryState::~SubqueryState() = default;

// The runtime calls `reset` at the start of every query and every
// data-manipulation match, before the first subquery is evaluated; the
// settings are the runtime's, set when it is built.
void SubqueryState::reset() {
    caches->exists.clear();
    caches->values.clear();
    plans.clear();
}

namespace {

using detail::bind_ids;
using detail::BodyPlan;
using detail::make_body_plan;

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
OuterTie tie_to_outer(const BodyPlan& plan, const Assignment& row, const CorrelationStack& stack) {
    OuterTie tie;
    bool all_nodes = true;
    for (std::size_t i = 0; i < plan.bound_ids.size(); ++i) {
        const VarId var = plan.bound_ids[i];
        const model::PathValue* binding = row.get(var);
        if (binding == nullptr && row.get_scalar(var) == nullptr) continue;
        tie.correlated.push_back(i);
        tie.correlated_ids.push_back(var.id);
        if (binding == nullptr) {
            tie.unmatchable = true;
            continue;
        }
        all_nodes = all_nodes && binding->is_node();
        tie.key.push_back(*binding);
    }
    bool any_param = false;
    tie.params.reserve(plan.read_ids.size());
    for (const VarId var : plan.read_ids) {
        const model::PathValue* binding = row.get(var);
        if (binding == nullptr) binding = stack.lookup(var);
        any_param = any_param || binding != nullptr || row.get_scalar(var) != nullptr;
        tie.params.push_back(binding != nullptr ? *binding : model::PathValue::null());
        if (binding != nullptr) tie.frame.extend(var, *binding);
    }
    if (!any_param) tie.params.clear();
    tie.mode = !tie.correlated.empty() ? OuterTie::Mode::Keyed
               : any_param             ? OuterTie::Mode::Parameter
                                       : OuterTie::Mode::Uncorrelated;
    if (all_nodes && !tie.unmatchable) {
        SmallVector<Pin, 4> pins;
        for (std::size_t k = 0; k < tie.correlated.size(); ++k) {
            pins.push_back(Pin{plan.bound_names[tie.correlated[k]], tie.key[k].id()});
        }
        tie.pins = std::move(pins);
    }
    return tie;
}

// The key of `row` for the correlated variables of `tie`, into `key`; false
// when the row does not bind every one of them as an element.
bool row_key(const BodyPlan& plan, const OuterTie& tie, const Assignment& row, SubqueryKey& key) {
    key.clear();
    for (const std::size_t i : tie.correlated) {
        const model::PathValue* binding = row.get(plan.bound_ids[i]);
        if (binding == nullptr) return false;
        key.push_back(*binding);
    }
    return true;
}

// The routes the runtime settles for the bodies it plans.
BodyRoutes body_routes(SubqueryRuntime& rt) {
    return BodyRoutes{
        .step = [&rt](const syntax::Query& b, std::string_view var) { return rt.step_keys(b, var); },
        .pinned = [&rt](const syntax::PathPattern& p) { return rt.pinned_route(p); },
        .streams = [&rt](const syntax::Query& b, const syntax::PathPattern& p) { return rt.streams_body(b, p); },
        .pinned_tail = [&rt](const syntax::PathPattern& p,
                             const syntax::NameSet& bound) { return rt.pinned_tail_plan(p, bound); },
    };
}

// The plan of the subquery `id`, made on its first run in the statement.
std::shared_ptr<const BodyPlan> plan_of(SubqueryRuntime& rt, const syntax::Query& body, syntax::SubqueryId id) {
    auto& plans = rt.subquery_state().plans;
    if (auto it = plans.find(id.value); it != plans.end()) {
        // A body planned with the statement takes its variable ids at its first run.
        if (!it->second->ids_bound) bind_ids(*it->second, rt.vars());
        return it->second;
    }
    auto plan = std::make_shared<const BodyPlan>(
        make_body_plan(body, rt.vars(), rt.subquery_state().settings.semi_join, body_routes(rt)));
    plans.emplace(id.value, plan);
    return plan;
}

// The binding rows at `positions` of a row list, seen by position.
struct RowsEvaluator final : ProjectionEvaluator {
    RowsEvaluator(SubqueryRuntime& rt, const IntermediateResult& rows, std::span<const std::size_t> positions) noexcept
        : rt(rt), rows(rows), positions(positions) {}

    SubqueryRuntime& rt;
    const IntermediateResult& rows;
    std::span<const std::size_t> positions;

    const Assignment& at(std::size_t i) const { return rows[positions[i]].assignment; }
    ExprResult eval(const syntax::Expr& expr, std::size_t i) override { return rt.eval(expr, at(i)); }
    ExprResult eval_empty(const syntax::Expr& expr) override { return rt.eval(expr, Assignment{}); }
    bool is_elementwise(const syntax::Aggregator& agg) override { return rt.is_elementwise(agg); }
};

// `rows` ordered by the body's ORDER BY when it orders binding rows; with
// `first_only`, at least the first row is the one that sorts first.
void order_bindings(SubqueryRuntime& rt, const BodyPlan& plan, const syntax::Query& body, IntermediateResult& rows,
                    bool first_only) {
    if (!plan.orders_bindings || rows.size() < 2) return;
    struct ByRow final : SortKeyEvaluator {
        ByRow(SubqueryRuntime& rt, const IntermediateResult& rows) noexcept : rt(rt), rows(rows) {}
        SubqueryRuntime& rt;
        const IntermediateResult& rows;
        ExprResult eval(const syntax::Expr& expr, std::size_t i) override { return rt.eval(expr, rows[i].assignment); }
    } ev{rt, rows};
    sort_rows(rows, *body.order_by, first_only ? 1 : 0, rt.subquery_state().settings.order_by_force, ev);
}

// The VALUE of the rows at `positions` (already ordered when the body orders
// binding rows): the body's one RETURN item projected by groups or row by
// row, the projected table ordered by column keys, and the first cell of the
// first row; null when there is none, and under LIMIT 0.
model::Value project_value(SubqueryRuntime& rt, const BodyPlan& plan, const syntax::Query& body,
                           const IntermediateResult& rows, std::span<const std::size_t> positions) {
    if (!body.returns || body.returns->empty() || (body.limit && *body.limit == 0)) return model::Value();
    const std::span<const syntax::ReturnItem> items = *body.returns;
    RowsEvaluator ev{rt, rows, positions};
    const OrderByForce force = rt.subquery_state().settings.order_by_force;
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
    if (positions.empty()) return model::Value();
    ExprResult r = ev.eval(items.front().expr, 0);
    return r ? std::move(*r) : model::Value();
}

// `project_value` over all of `rows`.
model::Value project_all(SubqueryRuntime& rt, const BodyPlan& plan, const syntax::Query& body,
                         IntermediateResult& rows) {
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
    Content content() const override { return Content::Bindings; }
    std::optional<std::set<std::string>> read_vars() const override { return names_; }
    bool accept(ResultRow& row) override {
        support::poll_interrupt();
        take_(row.assignment);
        return true;
    }
    bool accept_count(ResultRow& row, std::uint64_t) override { return accept(row); }

private:
    std::set<std::string> names_;
    Take take_;
};

// Counts which route answered a run of the body, for the print.
void note_body_run(const BodyPlan& plan, BodyRoute route) {
    ++(route == BodyRoute::Engine ? plan.answers.streamed : plan.answers.chained);
}

// The answer a semi join's entry gives the key of `tie`; absent for an
// entry of another kind.
std::optional<bool> semi_join_answer(const ExistsCache& cache, const OuterTie& tie) {
    if (const auto* set = std::get_if<ExistsCache::BindingSet>(&cache.entry)) return set->contains(tie.key.front());
    if (const auto* set = std::get_if<ExistsCache::KeySet>(&cache.entry)) return set->keys.contains(tie.key_view());
    return std::nullopt;
}

// Whether the key of `tie` is answered by the semi join: always when keys
// cannot be pinned, else once the keys answered by pinned runs reach the
// settings' bound or the semi join's entry exists.
bool semi_join_due(const SubqueryState& state, const OuterTie& tie, syntax::SubqueryId id, bool pinnable) {
    if (!pinnable) return true;
    const auto it = state.caches->exists.find(tie.slot(id.value));
    if (it == state.caches->exists.end()) return state.settings.pinned_keys_before_semi_join == 0;
    if (const auto* memo = std::get_if<ExistsCache::KeyMemo>(&it->second.entry))
        return memo->answers.size() >= state.settings.pinned_keys_before_semi_join;
    return true;
}

// Whether the body of a semi-join plan has a row whose bindings of the
// correlated variables of `tie` equal the outer row's key. The set of keys is
// made by the first such question for the subquery `id` and its tie (one run
// of the body, reading only the correlated variables) and kept for the
// statement.
bool semi_join_holds(SubqueryRuntime& rt, const BodyPlan& plan, const syntax::Query& body, const OuterTie& tie,
                     syntax::SubqueryId id) {
    {
        SubqueryState& state = rt.subquery_state();
        if (auto it = state.caches->exists.find(tie.slot(id.value)); it != state.caches->exists.end()) {
            if (const std::optional<bool> found = semi_join_answer(it->second, tie)) return *found;
        }
    }
    std::set<std::string> names;
    for (const std::size_t i : tie.correlated) names.insert(plan.bound_names[i]);
    ExistsCache cache;
    {
        // The frame holds no binding (the body reads none of the outer row);
        // it keeps enclosing frames out of reach as every keyed run does.
        const auto frame = rt.correlation().push(tie.frame);
        if (tie.correlated.size() == 1) {
            const std::size_t at = tie.correlated.front();
            BodyPlan::Made& made = plan.made[at];
            ExistsCache::BindingSet set;
            const VarId var = plan.bound_ids[at];
            // A body of one edge step from the variable, as planned: the
            // nodes it holds for come from the edges.
            const StepKeys route = plan.step_keys[at];
            std::optional<std::vector<std::uint64_t>> nodes;
            if (route != StepKeys::Body) nodes = rt.step_node_set(body, plan.bound_names[at], route);
            if (nodes) {
                *set.nodes = std::move(*nodes);
            } else {
                CorrelatedBindings take(std::move(names), [&](const Assignment& row) {
                    if (const model::PathValue* b = row.get(var)) set.insert(*b);
                });
                note_body_run(plan, rt.stream_body(body, plan.collapsed, plan.streamed, take));
            }
            ++made.sets[static_cast<std::size_t>(nodes ? route : StepKeys::Body)];
            if (rt.subquery_state().settings.count_keys) {
                std::uint64_t keys = set.others.size();
                for (const std::uint64_t word : *set.nodes) keys += static_cast<std::uint64_t>(std::popcount(word));
                made.keys += keys;
            }
            cache.entry = std::move(set);
        } else {
            ExistsCache::KeySet set;
            SubqueryKey key;
            CorrelatedBindings take(std::move(names), [&](const Assignment& row) {
                if (row_key(plan, tie, row, key)) set.keys.insert(key);
            });
            note_body_run(plan, rt.stream_body(body, plan.collapsed, plan.streamed, take));
            cache.entry = std::move(set);
        }
    }
    const bool found = *semi_join_answer(cache, tie);
    rt.subquery_state().caches->exists.insert_or_assign(tie.owned_slot(id.value), std::move(cache));
    return found;
}

}  // namespace

// What the runtime gives subquery evaluation: the statement's variable
// names (rows are keyed by its ids), the correlation stack that expression
// evaluation reads, the binding rows of a body's MATCH statements (at most
// `cap`, 0: no limit), the join engine's pinned rows (at most `limit`, 0: no
// limit; absent when it declines), expressions evaluated on a row's bindings, and whether an
// aggregate folds a group variable's list inside one row (`is_elementwise`).
// `stream_body` hands the rows to the consumer as they are found, reading
// only the variables it names.
//
// The runtime's routes, each asked once when a body is planned, with the
// defaults of a runtime that has none of them:
// - `streams_body`: whether `stream_body` offers one run of the body to the
//   join engine (which streams the body's core where it accepts it; else, and
//   when it declines, the chain's rows, reading only the variables the
//   consumer names); false without an engine stream.
// - `pinned_exists`: whether `pattern` has a row with the variables of `pins`
//   fixed, by the route planned for the body (`pinned_route`); absent when the
//   join engine declines. By default whether `pinned_run_multi(pattern, pins,
//   1)` gives a row.
// - `pinned_route`: from the collapsed patterns' shape and the switches;
//   `Engine` when the runtime has no lookup of its own.
// - `step_keys`: the route of a semi join on `var`, from the body's shape and
//   the switches; `Body` when the runtime lists no nodes by edge steps.
// - `pinned_tail_plan`: how the body's chain meets its OPTIONAL statement
//   `pattern` row by row with the shared variables as pins, the statements
//   before it binding `bound`, settled as for the statement's own
//   (`plan::settle_pinned_tails`); absent when the chain does not meet it so
//   or the runtime leaves it to the first run.
// - `step_node_set`: the nodes from which the body finds a row, as a bitset
//   over node ids, by the route (`Edges`, `Columns` or `Pairs`) that
//   `step_keys` settled for `var`; absent when this run cannot read the
//   columns the route needs.
// The caches the runtime hands out (`subquery_state`) are emptied at the
// start of every query and every data-manipulation match.
PinnedRoute SubqueryRuntime::pinned_route(const syntax::PathPattern&) { return PinnedRoute::Engine; }

bool SubqueryRuntime::streams_body(const syntax::Query&, const syntax::PathPattern&) { return false; }

std::optional<bool> SubqueryRuntime::pinned_exists(const syntax::PathPattern& pattern, std::span<const Pin> pins,
                                                   PinnedRoute, BodyRoute& by) {
    by = BodyRoute::Engine;
    std::optional<IntermediateResult> rows = pinned_run_multi(pattern, pins, 1);
    if (!rows) return std::nullopt;
    return !rows->empty();
}

StepKeys SubqueryRuntime::step_keys(const syntax::Query&, std::string_view) { return StepKeys::Body; }

std::optional<PinnedTailRoute> SubqueryRuntime::pinned_tail_plan(const syntax::PathPattern&, const syntax::NameSet&) {
    return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> SubqueryRuntime::step_node_set(const syntax::Query&, std::string_view,
                                                                         StepKeys) {
    return std::nullopt;
}

// Whether the body has a row that agrees with the outer row, exclusive-or
// `negate`.
ExprResult eval_exists(SubqueryRuntime& rt, const Assignment& row, const syntax::Query& body, syntax::SubqueryId id,
                       bool negate) {
    const std::shared_ptr<const BodyPlan> plan = plan_of(rt, body, id);
    OuterTie tie = tie_to_outer(*plan, row, rt.correlation());
    const auto answer = [negate](bool found) -> ExprResult { return model::Value(found != negate); };
    SubqueryState& state = rt.subquery_state();

    if (tie.mode == OuterTie::Mode::Parameter) {
        ++plan->answers.parameter;
        const auto frame = rt.correlation().push(std::move(tie.frame));
        return answer(!rt.run_match_chain(body, 1).empty());
    }
    if (tie.mode == OuterTie::Mode::Uncorrelated) {
        if (auto it = state.caches->exists.find(tie.slot(id.value)); it != state.caches->exists.end()) {
            if (const auto* u = std::get_if<ExistsCache::Uncorrelated>(&it->second.entry)) return answer(u->found);
        }
        bool found;
        ++plan->answers.uncorrelated;
        {
            const auto frame = rt.correlation().push(std::move(tie.frame));
            found = !rt.run_match_chain(body, 1).empty();
        }
        rt.subquery_state().caches->exists[tie.owned_slot(id.value)].entry = ExistsCache::Uncorrelated{found};
        return answer(found);
    }

    if (tie.unmatchable) return answer(false);
    const bool pinnable = state.settings.exists_pin && plan->pinnable_shape && tie.pins;
    if (plan->semi_join && semi_join_due(state, tie, id, pinnable))
        return answer(semi_join_holds(rt, *plan, body, tie, id));
    bool memo_allowed = true;
    if (auto it = state.caches->exists.find(tie.slot(id.value)); it != state.caches->exists.end()) {
        const auto& entry = it->second.entry;
        if (const auto* set = std::get_if<ExistsCache::KeySet>(&entry)) return answer(set->keys.contains(tie.key_view()));
        if (const auto* memo = std::get_if<ExistsCache::KeyMemo>(&entry)) {
            if (auto m = memo->answers.find(tie.key_view()); m != memo->answers.end()) return answer(m->second);
        } else {
            memo_allowed = false;
        }
    }
    if (memo_allowed && state.settings.exists_pin && plan->pinnable_shape && tie.pins) {
        std::optional<bool> exists;
        BodyRoute by = BodyRoute::Engine;
        {
            const auto frame = rt.correlation().push(tie.frame);
            exists = rt.pinned_exists(plan->collapsed, *tie.pins, plan->pinned_route, by);
        }
        if (exists) {
            ++plan->answers.pinned;
            if (by == BodyRoute::Fallback) ++plan->answers.adjacency;
            const bool found = *exists;
            ExistsCache& cache = rt.subquery_state().caches->exists[tie.owned_slot(id.value)];
            if (!std::holds_alternative<ExistsCache::KeyMemo>(cache.entry)) cache.entry = ExistsCache::KeyMemo{};
            std::get<ExistsCache::KeyMemo>(cache.entry).answers.insert_or_assign(tie.owned_key(), found);
            return answer(found);
        }
    }
    IntermediateResult rows;
    ++plan->answers.grouped;
    {
        const auto frame = rt.correlation().push(tie.frame);
        rows = rt.run_match_chain(body, 0);
    }
    ExistsCache::KeySet set;
    SubqueryKey key;
    for (const ResultRow& r : rows) {
        if (row_key(*plan, tie, r.assignment, key)) set.keys.insert(key);
    }
    const bool found = set.keys.contains(tie.key_view());
    rt.subquery_state().caches->exists[tie.owned_slot(id.value)].entry = std::move(set);
    return answer(found);
}

// The semi join's set of nodes is made by the first question (for `node`);
// where the body is no semi join on `var` alone each row asks `eval_exists`.
std::shared_ptr<const std::vector<std::uint64_t>> exists_node_set(SubqueryRuntime& rt, std::uint32_t node, VarId var,
                                                                   const syntax::Query& body, syntax::SubqueryId id) {
    Assignment row;
    row.extend(var, model::PathValue::node(node));
    const std::shared_ptr<const BodyPlan> plan = plan_of(rt, body, id);
    const OuterTie tie = tie_to_outer(*plan, row, rt.correlation());
    // Every node's row ties to the body the same way: this one's tie tells
    // whether the semi join's set answers them all.
    if (!plan->semi_join || tie.mode != OuterTie::Mode::Keyed || tie.unmatchable || tie.correlated.size() != 1)
        return nullptr;
    semi_join_holds(rt, *plan, body, tie, id);
    const SubqueryState& state = rt.subquery_state();
    const auto it = state.caches->exists.find(tie.slot(id.value));
    KELVRA_CHECK(it != state.caches->exists.end(), "a semi join without its set of keys");
    const auto* set = std::get_if<ExistsCache::BindingSet>(&it->second.entry);
    if (set == nullptr) return nullptr;
    return set->nodes;
}

// Counts, for the print of the plan, a batch of nodes tested against the set
// `exists_node_set` gave for the subquery.
void note_node_batch(SubqueryRuntime& rt, syntax::SubqueryId id) {
    auto& plans = rt.subquery_state().plans;
    if (const auto it = plans.find(id.value); it != plans.end()) ++it->second->answers.batches;
}

// What `eval_exists` answers each such row, with the semi join's set of
// nodes (made once) tested per node where the body is a semi join on `var`
// alone, and no row built.
std::uint64_t count_exists(SubqueryRuntime& rt, std::span<const std::uint32_t> nodes, VarId var,
                           const syntax::Query& body, syntax::SubqueryId id, bool negate) {
    if (nodes.empty()) return 0;
    if (const auto set = exists_node_set(rt, nodes.front(), var, body, id)) {
        const std::vector<std::uint64_t>& bits = *set;
        std::uint64_t n = 0;
        for (const std::uint32_t node : nodes) {
            const std::size_t word = node >> 6;
            const bool found = word < bits.size() && ((bits[word] >> (node & 63)) & 1) != 0;
            n += found != negate ? 1 : 0;
        }
        return n;
    }
    Assignment row;
    std::uint64_t n = 0;
    for (const std::uint32_t node : nodes) {
        support::poll_interrupt();
        row.extend(var, model::PathValue::node(node));
        const ExprResult r = eval_exists(rt, row, body, id, negate);
        n += r && r->is_bool() && r->as_bool() ? 1 : 0;
    }
    return n;
}

// The value of the body's RETURN item in the first row of its projection
// over the rows that agree with the outer row.
ExprResult eval_value_subquery(SubqueryRuntime& rt, const Assignment& row, const syntax::Query& body,
                               syntax::SubqueryId id) {
    const std::shared_ptr<const BodyPlan> plan = plan_of(rt, body, id);
    OuterTie tie = tie_to_outer(*plan, row, rt.correlation());

    if (tie.mode == OuterTie::Mode::Parameter) {
        ++plan->values.parameter;
        const auto frame = rt.correlation().push(std::move(tie.frame));
        IntermediateResult rows = rt.run_match_chain(body, 0);
        return project_all(rt, *plan, body, rows);
    }
    if (tie.unmatchable) return model::Value();

    bool complete_entry = false;
    {
        SubqueryState& state = rt.subquery_state();
        if (auto it = state.caches->values.find(tie.slot(id.value)); it != state.caches->values.end()) {
            const ValueSubqueryCache& cache = it->second;
            if (auto v = cache.values.find(tie.key_view()); v != cache.values.end()) return v->second;
            complete_entry = !cache.partial;
        }
    }
    if (complete_entry) {
        IntermediateResult none;
        return project_value(rt, *plan, body, none, {});
    }
    const bool pinnable = rt.subquery_state().settings.value_pin && plan->value_pinnable && tie.pins.has_value();
    if (pinnable) {
        const auto frame = rt.correlation().push(tie.frame);
        if (std::optional<IntermediateResult> rows = rt.pinned_run_multi(plan->collapsed, *tie.pins, 0)) {
            ++plan->values.pinned;
            model::Value value = project_all(rt, *plan, body, *rows);
            ValueSubqueryCache& cache = rt.subquery_state().caches->values[tie.owned_slot(id.value)];
            if (!cache.partial) cache = ValueSubqueryCache{{}, true};
            cache.values.insert_or_assign(tie.owned_key(), value);
            return value;
        }
        ++plan->values.declined;
    }

    ++plan->values.grouped;
    const auto frame = rt.correlation().push(tie.frame);
    IntermediateResult rows = rt.run_match_chain(body, 0);
    order_bindings(rt, *plan, body, rows, false);
    // Groups in the order of their first row, each its rows' positions in order.
    SubqueryKeyMap<std::size_t> group_of;
    std::vector<SubqueryKey> keys;
    std::vector<std::vector<std::size_t>> groups;
    SubqueryKey key;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!row_key(*plan, tie, rows[i].assignment, key)) continue;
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
        cache.values.insert_or_assign(std::move(keys[g]), project_value(rt, *plan, body, rows, groups[g]));
    }
    auto found = cache.values.find(tie.key_view());
    model::Value value = found != cache.values.end() ? found->second
                                                     : project_value(rt, *plan, body, rows, {});
    rt.subquery_state().caches->values.insert_or_assign(tie.owned_slot(id.value), std::move(cache));
    return value;
}

}  // namespace kelvra::runtime::engine
