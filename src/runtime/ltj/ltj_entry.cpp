// The store-independent steps of the join engine's entry: switches, weights,
// pins, the search setup with its elimination order (and a counted clique's
// weighting).
//
// The entry: a pattern is decomposed into triple patterns and equality
// filters are folded through the store's secondary indexes once per pattern
// (`OfferBase`, kept across repeated offers by an `OfferCache`); per offer the
// caller's pins are applied, range filters folded, the variables weighed, an
// elimination order chosen, and the leapfrog search run. Its result tuples
// become rows, either all at once (`run_offer`) or one at a time as the search
// finds them, handed to a `RowConsumer` that may stop the search
// (`stream_offer`). The engine either answers with the matching rows or
// declines (an absent answer), and then the runtime's own matcher takes the
// pattern. `Filter` conditions inside the pattern are not evaluated here; the
// caller keeps the rows on which they hold.
//
// Two switches of `EntrySettings` name counting routes: with
// `implied_comparisons` a count of the rows without an edge leaves out a node
// comparison that the missing edge implies; with `bundle_sweeps` a count by
// elimination reads two edge patterns on one pair of variables in one pass
// over the index instead of pair by pair.
#include "runtime/ltj/ltj_entry.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <utility>

#include "runtime/ltj/ltj_algorithm.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::ltj {

namespace {

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

constexpr std::size_t kNoWeight = std::numeric_limits<std::size_t>::max();

}  // namespace

namespace {

EntrySettings read_entry_settings() {
    EntrySettings s;
    s.index_fold = !env_present("KELVRA_DISABLE_INDEX_FOLD");
    s.node_sets = !env_present("KELVRA_DISABLE_NODE_SETS");
    s.debug_indexes = env_present("KELVRA_DEBUG_INDEXES");
    s.debug_veo = env_present("KELVRA_DEBUG_VEO");
    s.adaptive = adaptive_veo_requested();
    s.anydir_disabled = env_present("KELVRA_DISABLE_ANYDIR_LTJ");
    s.implied_comparisons = !env_present("KELVRA_DISABLE_IMPLIED_COMPARISONS");
    s.bundle_sweeps = !env_present("KELVRA_DISABLE_BUNDLE_SWEEP");
    return s;
}

}  // namespace

EntrySettings EntrySettings::from_env() { return support::env_cached<&read_entry_settings>(); }

// Per variable: 1 with an equality filter; 2 with an id set; N/10 (at least
// 3, else 2) with another comparison; N/4 (2 when N < 12) with a label
// filter; else N, where N = max(tuple count, 1).
std::vector<std::size_t> estimate_var_weights(std::size_t var_count, std::span<const ExtractedFilter> filters,
                                              std::size_t tuple_count) {
    const std::size_t n = std::max<std::size_t>(tuple_count, 1);
    std::vector<std::size_t> weights(var_count, n);
    for (std::size_t v = 0; v < var_count; ++v) {
        bool eq = false, in_set = false, cmp = false, label = false;
        for (const ExtractedFilter& f : filters) {
            if (f.kind.var != v) continue;
            if (const auto* p = std::get_if<PropFilter>(&f.kind.test)) {
                if (p->op == syntax::BinOp::Eq) {
                    eq = true;
                } else if (p->op == syntax::BinOp::Lt || p->op == syntax::BinOp::Gt || p->op == syntax::BinOp::Le ||
                           p->op == syntax::BinOp::Ge || p->op == syntax::BinOp::Ne) {
                    cmp = true;
                }
            } else if (const auto* set = std::get_if<InSetFilter>(&f.kind.test)) {
                if (!set->op) {
                    in_set = true;
                } else if (*set->op == syntax::BinOp::Eq) {
                    eq = true;
                } else {
                    cmp = true;
                }
            } else if (std::holds_alternative<LabelFilter>(f.kind.test)) {
                label = true;
            }
        }
        if (eq) {
            weights[v] = 1;
        } else if (in_set) {
            weights[v] = 2;
        } else if (cmp) {
            weights[v] = n / 10 < 3 ? 2 : n / 10;
        } else if (label) {
            weights[v] = n < 12 ? 2 : n / 4;
        }
    }
    return weights;
}

// Counting a clique once per set of nodes. When a counted pattern is a
// clique whose node variables are interchangeable (the same conditions on
// each, the same anonymous edge pattern between every two, nothing of a
// result read), its matches with pairwise different nodes come in groups of
// k! orderings of one node set, each of the same weight. The search then
// binds the clique's variables in ascending node order only and weighs each
// count by k!. A match with two variables on one node needs a self-loop; an
// index that holds one is left to the plain search.
namespace {

// Beyond this many variables k! leaves too little room for the counts.
constexpr std::size_t kMaxCliqueVars = 12;

// The label names of the label filters on `var`, sorted; absent when `var`
// has a filter of another kind.
std::optional<std::vector<std::string>> label_names(const Decomposition& d, std::uint8_t var) {
    std::vector<std::string> names;
    for (const ExtractedFilter& f : d.filters) {
        if (f.kind.var != var && std::find(f.vars.begin(), f.vars.end(), var) == f.vars.end()) continue;
        const auto* label = std::get_if<LabelFilter>(&f.kind.test);
        if (label == nullptr || f.kind.var != var) return std::nullopt;
        names.push_back(label->name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Whether some tuple of the index has the same source and target.
bool holds_self_loop(const TripleIndex& index) {
    // The delta's added tuples are few: looked at one by one.
    for (const EdgeTuple& t : index.delta.added[0]) {
        if (t[0] == t[2]) return true;
    }
    return index.repr != nullptr && index.body_holds_self_loop();
}

// Sets `setup.ascending_vars` and `setup.count_factor` when the counting
// search of `d` (set up in `setup`, its order `veo`) has that shape; leaves
// the setup as it is otherwise.
void order_clique(const Decomposition& d, const Veo& veo, const TripleIndex& index, const TripleIndex* anydir,
                  SearchSetup& setup) {
    if (!setup.count_only || !setup.pins.empty() || d.edges.empty() || d.edges.size() != d.triples.size()) return;
    const EdgeRecord& first = d.edges[0];
    if (first.kind != EdgeKind::Undirected && first.kind != EdgeKind::AnyDirection) return;
    const std::size_t var_count = d.names.size();
    std::vector<std::uint8_t> in_clique(var_count, 0);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pairs;
    bool label_levels = false;
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const EdgeRecord& e = d.edges[k];
        const TriplePattern& t = d.triples[k];
        // The same anonymous edge pattern everywhere: one kind, no variable,
        // no further test, and every label or one constant label.
        if (e.kind != first.kind || e.var || e.check != nullptr || e.label_req.index() != first.label_req.index()) {
            return;
        }
        const Term& s = t.at(SpoPos::S);
        const Term& o = t.at(SpoPos::O);
        const Term& p = t.at(SpoPos::P);
        if (!s.is_var || !o.is_var || s.var_number() == o.var_number()) return;
        if (const auto* free = std::get_if<FreeLabel>(&e.label_req)) {
            if (!free->expr.is(types::LabelType::Kind::Star) || !p.is_var || p.var_number() != free->label_var ||
                !d.is_hidden(free->label_var) || setup.var_iters[free->label_var].size() > 1) {
                return;
            }
            if (!setup.var_iters[free->label_var].empty()) label_levels = true;
        } else if (!std::holds_alternative<SingleLabel>(e.label_req) || p.is_var || p != d.triples[0].at(SpoPos::P)) {
            return;
        }
        in_clique[s.var_number()] = 1;
        in_clique[o.var_number()] = 1;
        pairs.emplace_back(std::min(s.var_number(), o.var_number()), std::max(s.var_number(), o.var_number()));
    }
    // Every two of the k variables joined by exactly one edge pattern.
    const auto k = static_cast<std::size_t>(std::count(in_clique.begin(), in_clique.end(), 1));
    std::sort(pairs.begin(), pairs.end());
    if (k < 3 || k > kMaxCliqueVars || pairs.size() != k * (k - 1) / 2 ||
        std::adjacent_find(pairs.begin(), pairs.end()) != pairs.end()) {
        return;
    }
    // A label variable bound as a level could steer an adaptive order apart
    // between orderings of one node set.
    if (label_levels && veo.is_adaptive()) return;
    // The same conditions on each variable, and none of them read.
    std::optional<std::vector<std::string>> labels;
    for (std::size_t v = 0; v < var_count; ++v) {
        const auto var = static_cast<std::uint8_t>(v);
        if (in_clique[v] == 0) {
            if (!d.is_hidden(var)) return;
            continue;
        }
        if (v >= setup.counted_vars.size() || setup.counted_vars[v] == 0) return;
        std::optional<std::vector<std::string>> names = label_names(d, var);
        if (!names || (labels && *names != *labels)) return;
        labels = std::move(names);
    }
    // Every filter is one of those label filters.
    for (const ExtractedFilter& f : d.filters) {
        if (!std::holds_alternative<LabelFilter>(f.kind.test) || f.kind.var >= var_count || in_clique[f.kind.var] == 0) {
            return;
        }
    }
    const TripleIndex& walked = first.kind == EdgeKind::AnyDirection && anydir != nullptr ? *anydir : index;
    if (holds_self_loop(walked)) return;
    setup.ascending_vars = std::move(in_clique);
    std::uint64_t factor = 1;
    for (std::size_t i = 2; i <= k; ++i) factor *= i;
    setup.count_factor = factor;
}

}  // namespace

namespace detail {

bool is_pinned(std::span<const VarValue> pins, std::uint8_t var) {
    return std::any_of(pins.begin(), pins.end(), [&](const VarValue& p) { return p.var == var; });
}

namespace {

// A counting search: per triple pattern whether its edges need no test one by
// one, and which label variables stay unbound (`unbound`, per variable): a
// fresh one that admits every label, in an index of at most one label, of a
// triple whose edges need no test and whose iterator counts exactly.
void mark_counted_edges(const Decomposition& d, const CountOnly& count, const TripleIndex& index,
                        const TripleIndex* anydir, SearchSetup& setup, std::vector<bool>& unbound) {
    setup.count_only = true;
    setup.counted_vars = count.counted;
    setup.plain_edges.assign(d.triples.size(), 0);
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const EdgeRecord& e = d.edges[k];
        const bool direction_free = e.kind == EdgeKind::AnyDirection ||
                                    (e.kind == EdgeKind::Undirected ? !count.directed_edges : !count.undirected_edges);
        if (!direction_free || e.check != nullptr) continue;
        if (std::holds_alternative<SingleLabel>(e.label_req)) {
            setup.plain_edges[k] = 1;
            continue;
        }
        const FreeLabel* f = std::get_if<FreeLabel>(&e.label_req);
        if (f == nullptr || !f->expr.is(types::LabelType::Kind::Star) || !d.is_hidden(f->label_var)) continue;
        const TripleIndex& walked = e.kind == EdgeKind::AnyDirection && anydir != nullptr ? *anydir : index;
        const std::uint8_t v = f->label_var;
        const bool own = setup.var_iters[v].size() == 1 && std::none_of(d.filters.begin(), d.filters.end(), [&](const ExtractedFilter& x) {
            return x.kind.var == v || std::find(x.vars.begin(), x.vars.end(), v) != x.vars.end();
        });
        if (walked.labels.size() > 1 || !own || !setup.iterators[k].counts_exactly()) continue;
        setup.plain_edges[k] = 1;
        setup.var_iters[v].clear();
        setup.var_positions[v].clear();
        unbound[v] = true;
    }
}

// The search's order for a run: fixed from the variables' weights, adaptive,
// or with a NEAREST variable placed; null when the placement cannot be made.
std::unique_ptr<Veo> choose_order(const Plan& plan, SearchSetup& setup, const std::vector<bool>& unbound,
                                  const TripleIndex& index, const EntrySettings& settings,
                                  const std::optional<NearestOrder>& nearest) {
    const Decomposition& d = plan.d;
    const std::size_t var_count = d.names.size();
    // Per variable, the other variables of each triple pattern it occurs in;
    // only an adaptive order reads them.
    std::vector<std::vector<std::uint8_t>> neighbours;
    const auto find_neighbours = [&] {
        neighbours.resize(var_count);
        for (const TriplePattern& t : d.triples) {
            for (const Term& term : t.terms) {
                if (!term.is_var) continue;
                for (const Term& other : t.terms) {
                    if (other.is_var && other.var_number() != term.var_number()) {
                        neighbours[term.var_number()].push_back(other.var_number());
                    }
                }
            }
        }
    };
    const std::vector<std::size_t> weights = estimate_var_weights(var_count, d.filters, index.tuple_count());
    std::vector<OrderEntry> entries;
    for (std::size_t v = 0; v < var_count; ++v) {
        const auto var = static_cast<std::uint8_t>(v);
        if (is_pinned(plan.pins, var) || unbound[v]) continue;
        const std::size_t n_iters = setup.var_iters[v].size();
        entries.push_back(OrderEntry{var, n_iters == 0 ? kNoWeight : weights[v], n_iters <= 1});
    }

    const std::optional<std::uint8_t> anchor = nearest ? nearest->anchor : std::nullopt;
    if (anchor) {
        // The NEAREST variable and its anchor are placed as joined variables.
        for (OrderEntry& e : entries) {
            if (e.var == nearest->var || e.var == *anchor) e.lonely = false;
        }
        find_neighbours();
        neighbours[nearest->var].push_back(*anchor);
        neighbours[*anchor].push_back(nearest->var);
    }

    std::unique_ptr<Veo> veo;
    if (nearest && nearest->level) {
        const std::vector<std::uint8_t> simple = simple_order(entries);
        const std::size_t level = std::min(*nearest->level, max_level(entries));
        std::optional<std::vector<std::uint8_t>> placed =
            anchor ? pin_at_after(simple, nearest->var, level, *anchor) : pin_at(simple, nearest->var, level);
        if (!placed || !level_of(*placed, nearest->var)) return nullptr;
        veo = fixed_veo(std::move(*placed));
    }
    if (!veo && settings.adaptive && !entries.empty()) {
        std::size_t w = 0, c = 0, l = 0;
        for (const OrderEntry& e : entries) {
            if (e.weight == 1) {
                ++w;
            } else if (!e.lonely) {
                ++c;
            } else {
                ++l;
            }
        }
        if (c > 1 || l > 1 || w >= 2) {
            if (!anchor) find_neighbours();
            const IterSizes sizes(setup.iterators, setup.var_iters, setup.var_positions);
            const VeoConstraint constraint{anchor.has_value(), nearest ? nearest->var : std::uint8_t{0},
                                           anchor.value_or(0)};
            veo = adaptive_veo(entries, neighbours, var_count, constraint, sizes);
        }
    }
    if (!veo && anchor) {
        // The NEAREST variable keeps its place unless it would precede its
        // anchor.
        std::vector<std::uint8_t> simple = simple_order(entries);
        const std::size_t at = level_of(simple, nearest->var).value_or(0);
        if (std::optional<std::vector<std::uint8_t>> placed = pin_at_after(simple, nearest->var, at, *anchor)) {
            veo = fixed_veo(std::move(*placed));
        } else {
            veo = fixed_veo(std::move(simple));
        }
    }
    if (!veo) veo = fixed_veo(simple_order(entries));
    return veo;
}

// The filters checked where the order binds their variables: as each is
// bound (adaptive), or at the level of the last of them.
void place_filters(const Plan& plan, const Veo& veo, SearchSetup& setup) {
    const Decomposition& d = plan.d;
    if (veo.is_adaptive()) {
        for (const ExtractedFilter& f : d.filters) {
            DynamicFilter dyn{{}, f.kind};
            for (const std::uint8_t v : f.vars) {
                if (!is_pinned(plan.pins, v)) dyn.vars.push_back(v);
            }
            setup.dynamic_filters.push_back(std::move(dyn));
        }
    } else {
        const std::vector<std::uint8_t> order = veo.order_list();
        setup.level_filters.resize(order.size());
        for (const ExtractedFilter& f : d.filters) {
            std::size_t level = 0;
            for (const std::uint8_t v : f.vars) {
                if (const std::optional<std::size_t> at = level_of(order, v)) level = std::max(level, *at);
            }
            if (level < order.size()) setup.level_filters[level].push_back(f.kind);
        }
    }
}

}  // namespace

// The steps after the folds: the pins of the caller, the list line, then the
// search's setup and order. With `count`, the search counts
// (`SearchSetup::count_only`), and the label variable of an edge pattern that
// nothing else reads is left unbound when its edges need no test one by one.
// With `given`, the run takes that order instead of weighing the variables; a
// count then leaves the clique's `ascending_vars` and `count_factor`, settled
// with the order, to the caller.
std::optional<Prepared> prepare(Plan& plan, const TripleIndex& index, const TripleIndex* anydir,
                                const EntrySettings& settings, const std::optional<NearestOrder>& nearest,
                                const CountOnly* count, const Veo* given) {
    Decomposition& d = plan.d;
    const std::size_t var_count = d.names.size();
    SearchSetup setup;
    setup.var_count = var_count;
    setup.var_iters.resize(var_count);
    setup.var_positions.resize(var_count);
    setup.iterators.reserve(d.triples.size());
    for (std::size_t k = 0; k < d.triples.size(); ++k) {
        const TriplePattern& t = d.triples[k];
        const bool any = d.edges[k].kind == EdgeKind::AnyDirection;
        // An any-direction edge needs the index that holds directed edges
        // both ways.
        if (any && anydir == nullptr) return std::nullopt;
        const TripleIndex& walked = any ? *anydir : index;
        setup.iterators.emplace_back(t, walked);
        setup.label_ids.push_back(&walked.label_ids);
        for (const SpoPos p : {SpoPos::S, SpoPos::P, SpoPos::O}) {
            const Term& term = t.at(p);
            if (!term.is_var) continue;
            setup.var_iters[term.var_number()].push_back(static_cast<std::uint32_t>(k));
            setup.var_positions[term.var_number()].push_back(p);
        }
        setup.edge_directions.push_back(d.edges[k].kind == EdgeKind::Undirected     ? EdgeDirection::Undirected
                                        : d.edges[k].kind == EdgeKind::AnyDirection ? EdgeDirection::Any
                                                                                    : EdgeDirection::Directed);
        setup.edge_labels.push_back(d.edges[k].label_req);
        setup.edge_checks.push_back(d.edges[k].check);
    }
    for (std::size_t v = 0; v < var_count; ++v) {
        if (setup.var_iters[v].empty() && !is_pinned(plan.pins, static_cast<std::uint8_t>(v))) return std::nullopt;
    }
    std::vector<bool> unbound(var_count, false);
    if (count != nullptr) mark_counted_edges(d, *count, index, anydir, setup, unbound);

    std::unique_ptr<Veo> veo =
        given != nullptr ? given->clone() : choose_order(plan, setup, unbound, index, settings, nearest);
    if (!veo) return std::nullopt;
    place_filters(plan, *veo, setup);
    setup.pins = plan.pins;
    if (count != nullptr && given == nullptr) order_clique(d, *veo, index, anydir, setup);
    return Prepared{std::move(setup), std::move(veo)};
}

}  // namespace detail

}  // namespace kelvra::runtime::ltj
