// The join engine's entry (`try_ltj_inner`): a pattern is decomposed into
// triple patterns, equality and range filters are folded through the store's
// secondary indexes, the caller's pins applied, the variables weighed, an
// elimination order chosen, and the leapfrog search run; its result tuples
// become rows. The engine either answers with every matching row or declines
// (an absent answer), and then the runtime's own matcher takes the pattern.
// `Filter` conditions inside the pattern are not evaluated here; the caller
// keeps the rows on which they hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/budget.hpp"
#include "runtime/ltj/decompose.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/veo.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "support/format.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::ltj {

// A pattern variable fixed to a node.
struct LtjPin {
    std::string_view var;
    std::uint32_t node = 0;
};

// A NEAREST placement: the variable whose candidates the search ranks, where
// it goes in the elimination order (none: the engine chooses), the anchor
// variable whose node supplies the query vector, the vector context, and the
// list refilled with one distance per result row.
struct NearestRun {
    std::optional<std::size_t> level;
    std::string_view var;
    std::optional<std::string_view> anchor;
    VecCtx* ctx = nullptr;
    std::vector<std::optional<float>>* distances = nullptr;
};

// The environment switches of one offer.
struct EntrySettings {
    bool index_fold = true;     // KELVRA_DISABLE_INDEX_FOLD not set
    bool debug_indexes = false; // KELVRA_DEBUG_INDEXES set
    bool debug_veo = false;     // KELVRA_DEBUG_VEO set
    bool adaptive = true;       // KELVRA_VEO not "simple"
    static EntrySettings from_env();
};

// Whether an any-direction edge pattern occurs anywhere in the pattern.
bool has_any_direction(const syntax::PathPattern& pattern);
// KELVRA_DISABLE_ANYDIR_LTJ is set (any value).
bool anydir_ltj_disabled();

// Per variable: 1 with an equality filter; 2 with an id set; N/10 (at least
// 3, else 2) with another comparison; N/4 (2 when N < 12) with a label
// filter; else N, where N = max(tuple count, 1).
std::vector<std::size_t> estimate_var_weights(std::size_t var_count, std::span<const ExtractedFilter> filters,
                                              std::size_t tuple_count);

namespace detail {

// What the store-independent steps of the entry produce for the search.
struct Plan {
    Decomposition d;
    std::vector<VarValue> pins;
    // Some pinned node fails a filter of its variable: no row can match.
    bool pins_fail = false;
};

// The NEAREST placement by variable number, for the choice of the order.
struct NearestOrder {
    std::optional<std::size_t> level;
    std::uint8_t var = 0;
    std::optional<std::uint8_t> anchor;
};

// Steps after the folds: the pins of the caller, the list line, then the
// search's setup and order; absent when the entry declines.
struct Prepared {
    SearchSetup setup;
    std::unique_ptr<Veo> veo;
};

bool is_pinned(std::span<const VarValue> pins, std::uint8_t var);
// The node `var` is pinned to, if any.
std::optional<std::uint32_t> pinned_node(std::span<const VarValue> pins, std::uint8_t var);
// Whether some edge record carries the variable `name`.
bool names_edge_variable(const Decomposition& d, std::string_view name);
// Every `Var` term of `var` becomes the constant `node`.
void bind_constant(Decomposition& d, std::uint8_t var, std::uint32_t node);
void remove_label_filters(Decomposition& d, std::uint8_t var);
// Edge variables that repeat, or that name a node variable, would need a tie
// the search does not make.
bool edge_variables_clash(const Decomposition& d);
std::optional<Prepared> prepare(Plan& plan, const TripleIndex& index, const TripleIndex* anydir,
                                const EntrySettings& settings, const std::optional<NearestOrder>& nearest);
// The NEAREST placement's variables by number; absent when the NEAREST
// variable is missing or pinned, or the anchor is missing, the same or pinned.
std::optional<NearestOrder> resolve_nearest(const Plan& plan, const NearestRun& nearest);
void print_pins(const Decomposition& d, std::span<const VarValue> pins);
IntermediateResult to_rows(const Decomposition& d, const ResultTuples& tuples,
                           std::span<const model::PathValue> edge_values, VarTable& vars);

}  // namespace detail

// The rows of `pattern` in the store, at most `limit` (0: none), with each
// pinned variable fixed to its node; `anydir` serves the any-direction edge
// patterns. With a NEAREST placement the search ranks its variable's
// candidates by distance (the limit is then not applied) and the placement's
// distances receive one entry per row. Absent when the engine declines.
template <model::GraphAccess G>
std::optional<IntermediateResult> try_ltj_inner(const G& store, const syntax::PathPattern& pattern,
                                                const TripleIndex& index, const TripleIndex* anydir,
                                                std::size_t limit, std::span<const LtjPin> caller_pins,
                                                Budget& budget, VarTable& vars, NearestRun* nearest = nullptr) {
    const EntrySettings settings = EntrySettings::from_env();
    std::optional<Decomposition> d = decompose(pattern, index, anydir);
    if (!d || detail::edge_variables_clash(*d)) return std::nullopt;
    detail::Plan plan{std::move(*d), {}, false};
    Decomposition& dec = plan.d;

    // A pinned node must pass its variable's filters: those that pinning
    // removes and, with every variable pinned, those the search never reaches.
    const auto check_pin = [&](std::uint8_t var, std::uint32_t node) {
        for (const ExtractedFilter& f : dec.filters) {
            if (f.kind.var == var && !LtjAlgorithm<G>::eval_on_node(store, f.kind, node)) plan.pins_fail = true;
        }
    };

    if (settings.index_fold) {
        // Equality fold: a labelled variable whose equality filter an index
        // answers with exactly one node is pinned to it.
        std::vector<bool> folded(dec.filters.size(), false);
        for (std::size_t i = 0; i < dec.filters.size(); ++i) {
            const auto* prop = std::get_if<PropFilter>(&dec.filters[i].kind.test);
            if (prop == nullptr || prop->op != syntax::BinOp::Eq) continue;
            const std::uint8_t var = dec.filters[i].kind.var;
            if (detail::is_pinned(plan.pins, var)) continue;
            for (const ExtractedFilter& lf : dec.filters) {
                const auto* label = std::get_if<LabelFilter>(&lf.kind.test);
                if (label == nullptr || lf.kind.var != var) continue;
                const std::optional<model::IdList> hits = store.lookup_node_eq(label->name, prop->key, prop->value);
                if (!hits) continue;
                if (hits->empty()) return IntermediateResult{};
                if (hits->size() == 1) {
                    plan.pins.push_back(VarValue{var, (*hits)[0]});
                    folded[i] = true;
                }
                break;
            }
        }
        if (!plan.pins.empty()) {
            for (const VarValue& pin : plan.pins) {
                check_pin(pin.var, pin.value);
                detail::bind_constant(dec, pin.var, pin.value);
            }
            std::vector<ExtractedFilter> kept;
            for (std::size_t i = 0; i < dec.filters.size(); ++i) {
                const bool label = std::holds_alternative<LabelFilter>(dec.filters[i].kind.test);
                if (folded[i] || (label && detail::is_pinned(plan.pins, dec.filters[i].kind.var))) continue;
                kept.push_back(std::move(dec.filters[i]));
            }
            dec.filters = std::move(kept);
        }
    }

    // A caller's pin holds together with every other pin of its variable,
    // the fold's included: two different nodes leave no row. A pin of an edge
    // variable cannot be honoured (edges are not variables of the search),
    // so the offer is declined rather than answered unpinned.
    for (const LtjPin& pin : caller_pins) {
        const std::optional<std::uint8_t> var = dec.named(pin.var);
        if (!var) {
            if (detail::names_edge_variable(dec, pin.var)) return std::nullopt;
            continue;
        }
        if (const std::optional<std::uint32_t> held = detail::pinned_node(plan.pins, *var)) {
            if (*held != pin.node) plan.pins_fail = true;
            continue;
        }
        plan.pins.push_back(VarValue{*var, pin.node});
        check_pin(*var, pin.node);
        detail::bind_constant(dec, *var, pin.node);
        detail::remove_label_filters(dec, *var);
    }

    if (settings.index_fold) {
        // Range fold: a comparison on a labelled variable is narrowed to the
        // id set of an ordered index's range. The comparison itself stays: the
        // index orders every kind of value in one line (an open range runs on
        // into strings and booleans) and places NaN above the numbers, while
        // the comparison holds only for the values it defines.
        std::vector<ExtractedFilter> comparisons;
        for (ExtractedFilter& f : dec.filters) {
            const auto* prop = std::get_if<PropFilter>(&f.kind.test);
            if (prop == nullptr) continue;
            model::ValueBound lo = model::ValueBound::unbounded();
            model::ValueBound hi = model::ValueBound::unbounded();
            switch (prop->op) {
                case syntax::BinOp::Lt: hi = model::ValueBound::excluded(prop->value); break;
                case syntax::BinOp::Gt: lo = model::ValueBound::excluded(prop->value); break;
                case syntax::BinOp::Le: hi = model::ValueBound::included(prop->value); break;
                case syntax::BinOp::Ge: lo = model::ValueBound::included(prop->value); break;
                default: continue;
            }
            for (const ExtractedFilter& lf : dec.filters) {
                const auto* label = std::get_if<LabelFilter>(&lf.kind.test);
                if (label == nullptr || lf.kind.var != f.kind.var) continue;
                std::optional<model::IdList> hits = store.lookup_node_range(label->name, prop->key, lo, hi);
                if (!hits) continue;
                std::sort(hits->begin(), hits->end());
                hits->erase(std::unique(hits->begin(), hits->end()), hits->end());
                comparisons.push_back(f);
                f.kind.test = InSetFilter{std::make_shared<const std::vector<std::uint32_t>>(std::move(*hits))};
                break;
            }
        }
        dec.filters.insert(dec.filters.end(), comparisons.begin(), comparisons.end());
    }

    if (!plan.pins.empty() && settings.debug_indexes) detail::print_pins(dec, plan.pins);

    std::optional<detail::NearestOrder> nearest_order;
    if (nearest != nullptr) {
        nearest_order = detail::resolve_nearest(plan, *nearest);
        if (!nearest_order) return std::nullopt;
    }

    std::optional<detail::Prepared> prepared = detail::prepare(plan, index, anydir, settings, nearest_order);
    if (!prepared) return std::nullopt;

    LtjAlgorithm<G> search(std::move(prepared->setup), std::move(prepared->veo));
    ResultTuples tuples = search.empty_result();
    if (nearest_order) {
        VecCtx& ctx = *nearest->ctx;
        search.set_vector_mode(nearest_order->var);
        ctx.has_anchor = nearest_order->anchor.has_value();
        ctx.anchor = nearest_order->anchor.value_or(0);
        if (!plan.pins_fail) tuples = search.run_nearest(store, ctx, budget);
        nearest->distances->clear();
        nearest->distances->reserve(tuples.size());
        for (std::size_t i = 0; i < tuples.size(); ++i) nearest->distances->push_back(tuples[i].distance);
    } else if (!plan.pins_fail) {
        tuples = search.run(store, limit, budget);
    }
    if (settings.debug_veo) {
        const std::string line =
            support::format("ltj: veo={} vars={} visits={} rows={}\n", search.veo().is_adaptive() ? "adaptive" : "simple",
                            dec.names.size(), search.visits(), tuples.size());
        std::fputs(line.c_str(), stderr);
    }
    std::vector<model::PathValue> edge_values;
    edge_values.reserve(tuples.size() * dec.edges.size());
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        for (const std::uint32_t e : tuples[i].edges) edge_values.push_back(store.edge_path_value(e));
    }
    return detail::to_rows(dec, tuples, edge_values, vars);
}

// `try_ltj_inner` with both indexes, no pins; absent at once when
// KELVRA_DISABLE_ANYDIR_LTJ is set.
template <model::GraphAccess G>
std::optional<IntermediateResult> try_ltj_mixed(const G& store, const syntax::PathPattern& pattern,
                                                const TripleIndex& index, const TripleIndex& anydir,
                                                std::size_t limit, Budget& budget, VarTable& vars) {
    if (anydir_ltj_disabled()) return std::nullopt;
    return try_ltj_inner(store, pattern, index, &anydir, limit, {}, budget, vars);
}

}  // namespace kelvra::runtime::ltj
