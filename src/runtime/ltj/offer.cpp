// The join engine's entry over a store: the equality fold of an offer's
// base, the offer made ready with the caller's pins and the range fold, the
// counts by elimination, and the rows of the search listed, streamed or
// counted. Instantiated for the stored graph.
#include "runtime/ltj/ltj_entry.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/columns/column_scan.hpp"
#include "runtime/engine/node_batches.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/tree_count.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::ltj {

// A planned pattern (`settle_route`, `OfferBase::planned`) records whether a
// run's index lookup may pin it (`may_pin`: an equality on a labelled
// variable, which an index may answer with one node when the run folds it),
// so that each run chooses its order and count route; else what is settled
// for its runs without pins (`SettledRoute`), shared by the bases folded from
// it: made at planning when the plan is printed, else by the second run
// without pins of a kind (`seen`: 1 a listing, 2 a count that reads nothing).
//
namespace detail {

// What is settled once for the runs of a planned pattern that bring no pins
// over the indexes it was planned over: no caller's pin, no node an index
// lookup pins, no comparison of two of its variables, no range folded into
// an index's node ids. It depends on the pattern, the indexes, the switches
// and the store's kinds of edges alone: planning settles it whole when the
// plan is printed (`settle_route`); otherwise the runs after the first of
// a kind settle their parts as they go, since a statement's one run would
// pay at planning for what nothing uses again. Such a run takes what is
// settled as it is; any other run settles its own from its inputs.
struct SettledRoute {
    // The order of a listing search, copied for each run; null while
    // unsettled.
    std::shared_ptr<const Veo> listing;
    // A count that reads nothing of a row, over a store with the kinds of
    // edges `kinds`: the order of its search with the clique weighting it
    // takes (`order_clique`; null while unsettled), and, once
    // `count_known`, whether it goes by elimination (`tree`, the shape it
    // walks; its filters are those of the run's decomposition, bound per
    // run) or by the search (`by_search`).
    StoreEdgeKinds kinds;
    std::shared_ptr<const Veo> counting;
    std::vector<std::uint8_t> ascending_vars;
    std::uint64_t count_factor = 1;
    bool count_known = false;
    std::optional<TreeShape> tree;
    bool by_search = false;
};

namespace {

// Turns result tuples into rows: the named variables' bindings and, when
// asked, one path per segment of the decomposition. `d` must outlive the
// builder.
class RowBuilder {
public:
    RowBuilder(const Decomposition& d, VarTable& vars);
    // Fills `row` (empty) from `t`.
    void build(const ResultTuple& t, std::span<const model::PathValue> edge_values, bool with_paths, ResultRow& row);
    // Fills `row` (empty) with the named node variables of `bindings` alone.
    void build_bindings(std::span<const VarValue> bindings, ResultRow& row);

private:
    const Decomposition& d_;
    std::vector<std::optional<VarId>> node_ids_;
    std::vector<std::optional<VarId>> edge_ids_;
    std::vector<std::pair<std::size_t, std::size_t>> segments_;
    std::vector<std::uint32_t> value_;
};

RowBuilder::RowBuilder(const Decomposition& d, VarTable& vars)
    : d_(d), node_ids_(d.names.size()), edge_ids_(d.edges.size()), segments_(d.segments), value_(d.names.size(), 0) {
    for (std::size_t v = 0; v < d.names.size(); ++v) {
        if (!d.is_hidden(static_cast<std::uint8_t>(v))) node_ids_[v] = vars.intern(d.names[v]);
    }
    for (std::size_t k = 0; k < d.edges.size(); ++k) {
        if (d.edges[k].var) edge_ids_[k] = vars.intern(*d.edges[k].var);
    }
    if (segments_.empty()) segments_.emplace_back(0, d.triples.size());
}

// The edges of `t` have the values `edge_values`; with `with_paths` one path
// per segment of the decomposition is bound too.
void RowBuilder::build(const ResultTuple& t, std::span<const model::PathValue> edge_values, bool with_paths,
                       ResultRow& row) {
    for (const VarValue& b : t.bindings) {
        value_[b.var] = b.value;
        if (node_ids_[b.var]) row.assignment.extend(*node_ids_[b.var], model::PathValue::node(b.value));
    }
    for (const auto& [start, end] : segments_) {
        model::Path path;
        if (with_paths) path.elements.reserve(2 * (end - start) + 1);
        for (std::size_t k = start; k < end; ++k) {
            const EdgeRecord& e = d_.edges[k];
            const bool left = e.kind == EdgeKind::Left;
            const model::PathValue& ev = edge_values[k];
            if (edge_ids_[k]) row.assignment.extend(*edge_ids_[k], ev);
            if (!with_paths) continue;
            if (k == start) path.elements.push_back(model::PathValue::node(value_[left ? e.o : e.s]));
            path.elements.push_back(ev);
            path.elements.push_back(model::PathValue::node(value_[left ? e.s : e.o]));
        }
        if (with_paths) row.paths.push_back(std::move(path));
    }
}

void RowBuilder::build_bindings(std::span<const VarValue> bindings, ResultRow& row) {
    for (const VarValue& b : bindings) {
        if (node_ids_[b.var]) row.assignment.extend(*node_ids_[b.var], model::PathValue::node(b.value));
    }
}

IntermediateResult to_rows(const Decomposition& d, const ResultTuples& tuples,
                           std::span<const model::PathValue> edge_values, VarTable& vars) {
    RowBuilder builder(d, vars);
    IntermediateResult rows;
    rows.reserve(tuples.size());
    const std::size_t width = d.edges.size();
    for (std::size_t r = 0; r < tuples.size(); ++r) {
        ResultRow row;
        builder.build(tuples[r], edge_values.subspan(r * width, width), true, row);
        rows.push_back(std::move(row));
    }
    return rows;
}


// The node `var` is pinned to, if any.
std::optional<std::uint32_t> pinned_node(std::span<const VarValue> pins, std::uint8_t var) {
    for (const VarValue& p : pins)
        if (p.var == var) return p.value;
    return std::nullopt;
}

// Whether some edge record carries the variable `name`.
bool names_edge_variable(const Decomposition& d, std::string_view name) {
    return std::any_of(d.edges.begin(), d.edges.end(), [&](const EdgeRecord& e) { return e.var == name; });
}

// Every `Var` term of `var` becomes the constant `node`.
void bind_constant(Decomposition& d, std::uint8_t var, std::uint32_t node) {
    for (TriplePattern& t : d.triples) {
        for (Term& term : t.terms) {
            if (term.is_var && term.var_number() == var) term = Term::constant(node);
        }
    }
}

void remove_label_filters(Decomposition& d, std::uint8_t var) {
    std::erase_if(d.filters, [&](const ExtractedFilter& f) {
        return f.kind.var == var && std::holds_alternative<LabelFilter>(f.kind.test);
    });
}

// Edge variables that repeat, or that name a node variable, would need a tie
// the search does not make.
bool edge_variables_clash(const Decomposition& d) {
    support::HashSet<std::string_view> seen;
    for (const EdgeRecord& e : d.edges) {
        if (!e.var) continue;
        if (!seen.insert(*e.var).second || d.named(*e.var)) return true;
    }
    return false;
}

void print_pins(const Decomposition& d, std::span<const VarValue> pins) {
    std::string entries = "[";
    for (std::size_t i = 0; i < pins.size(); ++i) {
        if (i > 0) entries += ", ";
        entries += support::format("\"{}={}\"", d.names[pins[i].var], pins[i].value);
    }
    entries += "]";
    const std::string line =
        support::format("ltj: pinned {} variable(s) via secondary index: {}\n", pins.size(), entries);
    std::fputs(line.c_str(), stderr);
}

// The NEAREST placement's variables by number; absent when the NEAREST
// variable is missing or pinned, or the anchor is missing, the same or pinned.
std::optional<NearestOrder> resolve_nearest(const Plan& plan, const NearestRun& nearest) {
    const std::optional<std::uint8_t> var = plan.d.named(nearest.var);
    if (!var || is_pinned(plan.pins, *var)) return std::nullopt;
    NearestOrder order{nearest.level, *var, std::nullopt};
    if (nearest.anchor) {
        const std::optional<std::uint8_t> anchor = plan.d.named(*nearest.anchor);
        if (!anchor || *anchor == *var || is_pinned(plan.pins, *anchor)) return std::nullopt;
        order.anchor = *anchor;
    }
    return order;
}

// Whether the variable a fresh order binds second is the same whatever node
// it binds first: a fixed order, or an adaptive one left with at most one
// variable to choose between once the first is bound.
bool second_level_fixed(const Prepared& fresh, const Decomposition& d, const TripleIndex& index) {
    if (!fresh.veo->is_adaptive()) return true;
    // The adaptive order chooses among its variables that join or are fixed
    // by an equality; the others follow in a fixed order.
    const std::vector<std::size_t> weights = estimate_var_weights(d.names.size(), d.filters, index.tuple_count());
    std::size_t choosing = 0;
    for (std::size_t v = 0; v < d.names.size(); ++v) {
        const std::size_t iters = fresh.setup.var_iters[v].size();
        if (iters != 0 && (weights[v] == 1 || iters > 1)) ++choosing;
    }
    return choosing <= 2;
}

}  // namespace

// A pinned node must pass its variable's filters: those that pinning
// removes and, with every variable pinned, those the search never reaches.
template <model::GraphAccess G>
void check_pin(const G& store, Plan& plan, std::uint8_t var, std::uint32_t node) {
    for (const ExtractedFilter& f : plan.d.filters) {
        if (f.kind.var == var && !LtjAlgorithm<G>::eval_on_node(store, f.kind, node)) plan.pins_fail = true;
    }
}

// The nodes of `source` on which `pred` holds, as a bitset over node ids;
// absent when the source does not name its rows' nodes.
std::optional<std::vector<std::uint64_t>> node_set(columns::ColumnSource& source, const syntax::ValuePred& pred) {
    const std::optional<std::span<const std::uint32_t>> ids = source.node_ids();
    if (!ids) return std::nullopt;
    const std::size_t rows = source.rows();
    KELVRA_CHECK(ids->size() == rows, "a column source whose node list and rows differ");
    std::uint32_t top = 0;
    for (const std::uint32_t n : *ids) top = std::max(top, n);
    std::vector<std::uint64_t> bits(rows == 0 ? 0 : (std::size_t{top} >> 6) + 1, 0);
    columns::Program program("");
    const std::size_t test = program.add_pred(pred);
    columns::BatchRun run(program, {source.column(pred.key)});
    for (std::size_t begin = 0; begin < rows; begin += columns::kBatch) {
        const std::size_t n = std::min(columns::kBatch, rows - begin);
        run.run(begin, n);
        const columns::Vec& v = run.vec(test);
        const std::uint32_t* at = ids->data() + begin;
        if (v.lane == columns::Lane::Bool && !v.constant) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t keep = (v.state[i] == columns::kValue) & (v.b[i] != 0);
                bits[at[i] >> 6] |= keep << (at[i] & 63);
            }
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (v.is_true(i)) bits[at[i] >> 6] |= std::uint64_t{1} << (at[i] & 63);
        }
    }
    return bits;
}

// Node sets: a property comparison on a variable is answered over the
// property column of the variable's label (of every node when it carries no
// label filter) and becomes the set of nodes it holds on, so the search
// tests a bit instead of reading the property. The column's kernels give the
// comparison's own results (a missing, null or incomparable value leaves the
// node out), and the column describes the store with its unsaved changes.
void fold_node_sets(std::vector<ExtractedFilter>& filters, const NodeColumns& columns) {
    for (ExtractedFilter& f : filters) {
        const auto* prop = std::get_if<PropFilter>(&f.kind.test);
        if (prop == nullptr) continue;
        switch (prop->op) {
            case syntax::BinOp::Eq:
            case syntax::BinOp::Ne:
            case syntax::BinOp::Lt:
            case syntax::BinOp::Gt:
            case syntax::BinOp::Le:
            case syntax::BinOp::Ge: break;
            default: continue;
        }
        std::optional<std::string_view> label;
        for (const ExtractedFilter& lf : filters) {
            const auto* l = std::get_if<LabelFilter>(&lf.kind.test);
            if (l != nullptr && lf.kind.var == f.kind.var) {
                label = l->name;
                break;
            }
        }
        std::unique_ptr<columns::ColumnSource> source = columns(label);
        if (!source) continue;
        const syntax::ValuePred pred{prop->key, prop->op, prop->value};
        std::optional<std::vector<std::uint64_t>> bits = node_set(*source, pred);
        if (!bits) continue;
        f.kind.test = InSetFilter{nullptr, std::make_shared<const std::vector<std::uint64_t>>(std::move(*bits)), pred.op};
    }
}

// Label sets: a label test takes the label's node list that the runtime
// keeps beside its columns, so the search looks a node up there instead of
// reading the node's record. The list describes the store with its unsaved
// changes, as the columns do.
void fold_label_sets(std::vector<ExtractedFilter>& filters, const NodeColumns& columns) {
    for (ExtractedFilter& f : filters) {
        auto* label = std::get_if<LabelFilter>(&f.kind.test);
        if (label == nullptr || label->nodes) continue;
        std::unique_ptr<columns::ColumnSource> source = columns(std::string_view(label->name));
        if (source) label->nodes = source->label_nodes();
    }
}

}  // namespace detail

OfferBase decompose_base(const syntax::PathPattern& pattern, const TripleIndex& index, const TripleIndex* anydir) {
    OfferBase base;
    std::optional<Decomposition> d = decompose(pattern, index, anydir);
    if (!d || detail::edge_variables_clash(*d)) {
        base.declined = true;
        return base;
    }
    base.plan = detail::Plan{std::move(*d), {}, false};
    return base;
}

// A labelled variable whose equality an index answers with one node is pinned
// to it; with none the base has no rows.
template <model::GraphAccess G>
void fold_equalities(const G& store, OfferBase& base, const EntrySettings& settings, const NodeColumns* columns) {
    if (settings.node_sets && columns != nullptr) base.columns = *columns;
    if (base.declined || !settings.index_fold) return;
    detail::Plan& plan = base.plan;
    Decomposition& dec = plan.d;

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
            if (hits->empty()) {
                base.no_rows = true;
                return;
            }
            if (hits->size() == 1) {
                plan.pins.push_back(VarValue{var, (*hits)[0]});
                folded[i] = true;
            }
            break;
        }
    }
    if (!plan.pins.empty()) {
        for (const VarValue& pin : plan.pins) {
            detail::check_pin(store, plan, pin.var, pin.value);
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

namespace {

// The decomposition and the equality fold of `pattern`; with `columns`, the
// base answers its property comparisons as node sets. The base refers to
// descriptors inside `pattern`, which must outlive it.
template <model::GraphAccess G>
OfferBase make_offer_base(const G& store, const syntax::PathPattern& pattern, const TripleIndex& index,
                          const TripleIndex* anydir, const EntrySettings& settings, const NodeColumns* columns) {
    OfferBase base = decompose_base(pattern, index, anydir);
    fold_equalities(store, base, settings, columns);
    return base;
}

}  // namespace

// One offer made ready to search: the base with the caller's pins and the
// range fold applied, and the search built.
template <model::GraphAccess G>
struct ReadyOffer {
    enum class State : std::uint8_t { Declined, NoRows, Ready };
    State state = State::Declined;
    detail::Plan plan;
    std::optional<detail::NearestOrder> nearest_order;
    // What a counting search leaves unread; absent when it lists.
    std::optional<detail::CountOnly> count;
    // The run takes the order planning settled (`detail::SettledRoute`).
    bool settled = false;
    // A count whose route is settled: by elimination over `tree` (then no
    // search is built), or by the search (`by_search`); or where the count
    // settles its route (`route`).
    std::unique_ptr<TreeShape> tree;
    bool by_search = false;
    detail::SettledRoute* route = nullptr;
    std::optional<LtjAlgorithm<G>> search;
};

// What a consumer that takes counts reads of a row: nothing (no `reads`),
// or the variables named in `reads`.
struct CountRequest {
    const std::set<std::string>* reads = nullptr;
};

namespace detail {

// What a counting search of `d` leaves unread when its consumer reads
// `reads` (null: nothing), and the kinds of edges the store holds where a
// triple's direction could need no test: when the store holds only edges of
// the direction it asks for.
template <model::GraphAccess G>
CountOnly count_only(const G& store, const Decomposition& d, const std::set<std::string>* reads) {
    CountOnly count;
    count.counted.assign(d.names.size(), 1);
    for (std::size_t v = 0; v < d.names.size() && reads != nullptr; ++v) {
        if (!d.is_hidden(static_cast<std::uint8_t>(v)) && reads->contains(d.names[v])) count.counted[v] = 0;
    }
    const auto asks = [&](EdgeKind kind) {
        return std::any_of(d.edges.begin(), d.edges.end(), [&](const EdgeRecord& e) { return e.kind == kind; });
    };
    if (asks(EdgeKind::Right) || asks(EdgeKind::Left)) count.undirected_edges = model::has_edges_with_direction(store, false);
    if (asks(EdgeKind::Undirected)) count.directed_edges = model::has_edges_with_direction(store, true);
    return count;
}

inline bool holds_comparison(const Decomposition& d) {
    return std::any_of(d.filters.begin(), d.filters.end(), [](const ExtractedFilter& f) {
        return std::holds_alternative<SameNodeFilter>(f.kind.test);
    });
}

// A tree shape settled over another copy of the decomposition, its filters
// taken from `d`, which holds the same filters on the same variables (their
// tests may be folded).
inline void bind_tree_filters(TreeShape& shape, const Decomposition& d) {
    for (TreeShape::Node& node : shape.nodes) node.filters.clear();
    for (const ExtractedFilter& f : d.filters) shape.nodes[f.kind.var].filters.push_back(&f.kind);
}

}  // namespace detail

// Applies the caller's pins and the range fold to a copy of `base` and builds
// the search; with a NEAREST placement, resolves its variables. With `count`
// the search counts the results that differ only in unread variables (see
// `prepare`), unless an edge variable is read.
template <model::GraphAccess G>
ReadyOffer<G> ready_offer(const G& store, const OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                          std::span<const LtjPin> caller_pins, const EntrySettings& settings,
                          const NearestRun* nearest, const CountRequest* count_request = nullptr,
                          std::span<const LtjSameNode> same_nodes = {}) {
    using State = typename ReadyOffer<G>::State;
    ReadyOffer<G> ready;
    if (base.declined) return ready;
    if (base.no_rows) {
        ready.state = State::NoRows;
        return ready;
    }
    ready.plan = base.plan;
    detail::Plan& plan = ready.plan;
    Decomposition& dec = plan.d;

    // A caller's pin holds together with every other pin of its variable,
    // the fold's included: two different nodes leave no row. A pin of an edge
    // variable cannot be honoured (edges are not variables of the search),
    // so the offer is declined rather than answered unpinned.
    for (const LtjPin& pin : caller_pins) {
        const std::optional<std::uint8_t> var = dec.named(pin.var);
        if (!var) {
            if (detail::names_edge_variable(dec, pin.var)) return ready;
            continue;
        }
        if (const std::optional<std::uint32_t> held = detail::pinned_node(plan.pins, *var)) {
            if (*held != pin.node) plan.pins_fail = true;
            continue;
        }
        plan.pins.push_back(VarValue{*var, pin.node});
        detail::check_pin(store, plan, *var, pin.node);
        detail::bind_constant(dec, *var, pin.node);
        detail::remove_label_filters(dec, *var);
    }

    // Node sets and label sets are made at the first offer without pins and
    // kept with the base; an offer with pins reaches few nodes, which a
    // column over all of them would cost more than it saves.
    if (plan.pins.empty() && settings.node_sets && base.columns) {
        if (!base.set_filters) {
            auto filters = std::make_shared<std::vector<ExtractedFilter>>(dec.filters);
            detail::fold_node_sets(*filters, base.columns);
            detail::fold_label_sets(*filters, base.columns);
            base.set_filters = std::move(filters);
        }
        dec.filters = *base.set_filters;
    }

    bool ranged = false;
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
                ranged = true;
                break;
            }
        }
        dec.filters.insert(dec.filters.end(), comparisons.begin(), comparisons.end());
    }

    // Two pinned variables are compared here; otherwise the search checks
    // the condition at the level that binds the later of the two.
    for (const LtjSameNode& same : same_nodes) {
        const std::optional<std::uint8_t> l = dec.named(same.left);
        const std::optional<std::uint8_t> r = dec.named(same.right);
        KELVRA_CHECK(l && r, "a node comparison on a variable the pattern does not bind");
        const std::optional<std::uint32_t> lp = detail::pinned_node(plan.pins, *l);
        const std::optional<std::uint32_t> rp = detail::pinned_node(plan.pins, *r);
        if (lp && rp) {
            if ((*lp == *rp) != same.equal) plan.pins_fail = true;
            continue;
        }
        dec.filters.push_back(ExtractedFilter{{*l, *r}, FilterKind{*l, SameNodeFilter{*r, same.equal}}});
    }

    if (!plan.pins.empty() && settings.debug_indexes) detail::print_pins(dec, plan.pins);

    if (nearest != nullptr) {
        ready.nearest_order = detail::resolve_nearest(plan, *nearest);
        if (!ready.nearest_order) return ready;
    }

    std::optional<detail::CountOnly>& count = ready.count;
    const std::set<std::string>* reads = count_request != nullptr ? count_request->reads : nullptr;
    const bool edge_read = reads != nullptr && std::any_of(dec.edges.begin(), dec.edges.end(), [&](const EdgeRecord& e) {
        return e.var && reads->contains(*e.var);
    });
    if (count_request != nullptr && nearest == nullptr && !edge_read) count = detail::count_only(store, dec, reads);

    // A run that brings no pins takes what is settled for the planned
    // pattern: a listing its order, a count that reads nothing its route (by
    // elimination, when it goes so, without a search) and its order; what
    // is not yet settled, a run after the first of its kind settles. A count
    // that reads a variable, or over a store whose kinds of edges differ
    // from those its order was settled for, settles its own.
    detail::SettledRoute* settled = nullptr;
    const bool reads_none = !count || std::all_of(count->counted.begin(), count->counted.end(),
                                                  [](std::uint8_t c) { return c != 0; });
    if (base.planned && !base.may_pin && plan.pins.empty() && !ranged && same_nodes.empty() && nearest == nullptr &&
        reads_none) {
        const std::uint8_t kind = count ? 2 : 1;
        if (!base.settled && (base.seen & kind) != 0) base.settled = std::make_shared<detail::SettledRoute>();
        base.seen |= kind;
        settled = base.settled.get();
    }
    if (settled != nullptr && count) {
        if (settled->counting && (settled->kinds.directed != count->directed_edges ||
                                  settled->kinds.undirected != count->undirected_edges)) {
            settled = nullptr;
        } else if (settled->count_known && settled->tree) {
            ready.settled = true;
            ready.tree = std::make_unique<TreeShape>(*settled->tree);
            detail::bind_tree_filters(*ready.tree, dec);
            ready.state = State::Ready;
            return ready;
        } else if (settled->count_known) {
            ready.by_search = true;
        } else {
            ready.route = settled;
        }
    }
    std::shared_ptr<const Veo>* order = settled == nullptr ? nullptr : count ? &settled->counting : &settled->listing;
    ready.settled = order != nullptr && *order != nullptr;
    const bool settles = order != nullptr && *order == nullptr;
    const Veo* given = ready.settled ? order->get() : nullptr;
    std::optional<detail::Prepared> prepared =
        detail::prepare(plan, index, anydir, settings, ready.nearest_order, count ? &*count : nullptr, given);
    if (!prepared) return ready;
    if (count && given != nullptr) {
        prepared->setup.ascending_vars = settled->ascending_vars;
        prepared->setup.count_factor = settled->count_factor;
    }
    if (settles) {
        // The order is copied before the search moves it.
        if (count) {
            settled->kinds = StoreEdgeKinds{count->directed_edges, count->undirected_edges};
            settled->ascending_vars = prepared->setup.ascending_vars;
            settled->count_factor = prepared->setup.count_factor;
        }
        *order = prepared->veo->clone();
    }
    ready.search.emplace(std::move(prepared->setup), std::move(prepared->veo));
    ready.state = State::Ready;
    return ready;
}

namespace detail {

// The line KELVRA_DEBUG_VEO prints after a search.
template <model::GraphAccess G>
void print_search(const LtjAlgorithm<G>& search, const Decomposition& d, std::size_t rows) {
    const std::string line =
        support::format("ltj: veo={} vars={} visits={} rows={}\n", search.veo().is_adaptive() ? "adaptive" : "simple",
                        d.names.size(), search.visits(), rows);
    std::fputs(line.c_str(), stderr);
}

// The line KELVRA_DEBUG_VEO prints after a count by elimination.
inline void print_elimination(const Decomposition& d, std::uint64_t rows) {
    const std::string line = support::format("ltj: elimination vars={} rows={}\n", d.names.size(), rows);
    std::fputs(line.c_str(), stderr);
}

std::string var_name(const Decomposition& d, std::uint8_t v) { return d.is_hidden(v) ? std::string("_") : d.names[v]; }

// The variables in the order `veo` binds them, or all of them when it adapts
// the order as the search runs.
std::string order_text(const Decomposition& d, const Veo& veo) {
    std::string out;
    const std::vector<std::uint8_t> order = veo.order_list();
    const std::size_t n = veo.is_adaptive() ? d.names.size() : order.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i != 0) out += ", ";
        out += var_name(d, veo.is_adaptive() ? static_cast<std::uint8_t>(i) : order[i]);
    }
    return out;
}

std::string search_order_text(const Decomposition& d, const Veo& veo) {
    return veo.is_adaptive() ? "variables " + order_text(d, veo) + " (order adaptive)"
                             : "variable order " + order_text(d, veo);
}

std::string tree_text(const Decomposition& d, const TreeShape& shape) {
    std::string out = "tree count by elimination rooted at ";
    for (std::size_t i = 0; i < shape.roots.size(); ++i) {
        if (i != 0) out += ", ";
        out += var_name(d, shape.roots[i]);
    }
    return out;
}

// The routes of a run that makes no search.
constexpr const char* kNoRows = "no rows: an index answers no node";
constexpr const char* kPinsFail = "no rows: the pins meet no row";
constexpr const char* kSearchBatches = "the search's rows handed over in node batches from its last level";

// Adds `route` to the routes the runs of one offer took, unless one of them
// took it already; past a few distinct routes, only that there were more.
void note_ran(std::string* ran, std::string_view route) {
    constexpr std::string_view kApart = " / ";
    constexpr std::string_view kMore = "...";
    constexpr std::size_t kMostRoutes = 4;
    if (ran == nullptr || route.empty()) return;
    std::size_t routes = 0;
    for (std::size_t at = 0; at <= ran->size() && !ran->empty();) {
        const std::size_t end = std::min(ran->find(kApart, at), ran->size());
        if (std::string_view(*ran).substr(at, end - at) == route) return;
        ++routes;
        at = end + kApart.size();
    }
    if (routes >= kMostRoutes) {
        if (!ran->ends_with(kMore)) *ran += std::string(kApart) + std::string(kMore);
        return;
    }
    if (!ran->empty()) *ran += kApart;
    *ran += route;
}

// The number of results of `d` by elimination, with the edge patterns that
// `exists` marks counted by existence, and a comparison of two node
// variables (at most one) counted apart: the results of the pattern without
// it where both variables bind one node (`=`), or all of them less those
// (`<>`). Both counts are trees, the second once the two variables are
// folded into one (its edge patterns may then repeat a pair, or join a
// variable to itself). Absent when either is not a tree; holding no total
// when the budget expired.
template <model::GraphAccess G>
std::optional<std::optional<std::uint64_t>> total_by_elimination(const G& store, const Decomposition& d,
                                                                  std::span<const std::uint8_t> exists,
                                                                  std::span<const VarValue> pins, StoreEdgeKinds kinds,
                                                                  const TripleIndex& index, const TripleIndex* anydir,
                                                                  Budget& budget, bool bundles) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < d.filters.size(); ++i) {
        if (!std::holds_alternative<SameNodeFilter>(d.filters[i].kind.test)) continue;
        if (at) return std::nullopt;
        at = i;
    }
    const auto counter = [&](const Decomposition& of, std::optional<std::uint8_t> folded) -> std::optional<TreeCounter<G>> {
        auto iterators = tree_iterators(of, index, anydir);
        if (!iterators) return std::nullopt;
        std::optional<TreeShape> shape =
            tree_shape(of, std::nullopt, pins, iterators->first, iterators->second, kinds, folded, exists);
        if (!shape) return std::nullopt;
        std::optional<TreeCounter<G>> out(std::in_place, store, of, std::move(*shape), std::move(iterators->first),
                                          std::move(iterators->second));
        out->set_sweep_bundles(bundles);
        return out;
    };
    const auto total = [&](TreeCounter<G>& c) -> std::optional<std::uint64_t> {
        const std::optional<TreeCount> result = c.run(std::nullopt, budget);
        return result ? std::optional(result->total) : std::nullopt;
    };
    if (!at) {
        std::optional<TreeCounter<G>> all = counter(d, std::nullopt);
        if (!all) return std::nullopt;
        return total(*all);
    }
    const ExtractedFilter& compare = d.filters[*at];
    const auto& same = std::get<SameNodeFilter>(compare.kind.test);
    const std::uint8_t kept = compare.kind.var;
    Decomposition apart = d;
    apart.filters.erase(apart.filters.begin() + static_cast<std::ptrdiff_t>(*at));
    const std::optional<std::uint8_t> gone = same.other != kept ? std::optional(same.other) : std::nullopt;
    const Decomposition joined = gone ? fold_variable(apart, kept, *gone) : apart;
    std::optional<TreeCounter<G>> on_one = counter(joined, gone);
    if (!on_one) return std::nullopt;
    if (same.equal) return total(*on_one);
    std::optional<TreeCounter<G>> all = counter(apart, std::nullopt);
    if (!all) return std::nullopt;
    const std::optional<std::uint64_t> same_node = total(*on_one);
    const std::optional<std::uint64_t> any = same_node ? total(*all) : std::nullopt;
    if (!any) return std::optional<std::uint64_t>();
    KELVRA_CHECK(*any >= *same_node, "a count by elimination below one of its parts");
    return *any - *same_node;
}

// Whether the absent edge pattern `absent` (its triple `absent_triple`, its
// ends the variables s and o of `d`) finds an edge between the nodes of s
// and o on every result of `d` whose node variables x and y bind one node:
// `d` holds an edge pattern from an end z of the absent one to y, in the
// same position, whose admitted edges the absent one admits too (same kind,
// the same single label or any label on the absent side); its edge from z
// to y = x then is one the absent pattern finds. A result with x = y is
// therefore never counted where no such edge may exist, and a comparison
// x <> y holds on every result that is.
inline bool absent_edge_separates(const Decomposition& d, const EdgeRecord& absent, const TriplePattern& absent_triple,
                                  std::uint8_t s, std::uint8_t o, std::uint8_t x, std::uint8_t y) {
    const auto directed = [](EdgeKind k) { return k == EdgeKind::Right || k == EdgeKind::Left; };
    const Term& label = absent_triple.at(SpoPos::P);
    const auto* free = std::get_if<FreeLabel>(&absent.label_req);
    const bool any_label = label.is_var && free != nullptr && free->expr.is(types::LabelType::Kind::Star);
    const bool one_label = !label.is_var && std::holds_alternative<SingleLabel>(absent.label_req);
    if ((!any_label && !one_label) || absent.check != nullptr) return false;
    const bool either_way = absent.kind == EdgeKind::AnyDirection || absent.kind == EdgeKind::Undirected;
    for (std::size_t k = 0; k < d.edges.size() && k < d.triples.size(); ++k) {
        const EdgeRecord& e = d.edges[k];
        const bool same_kind = directed(e.kind) ? directed(absent.kind) : e.kind == absent.kind;
        if (!same_kind) continue;
        if (one_label) {
            const Term& p = d.triples[k].at(SpoPos::P);
            if (p.is_var || p.value != label.value || std::holds_alternative<FreeLabel>(e.label_req)) continue;
        }
        // (s, o) of the absent edge against (e.s, e.o), with x standing in for y.
        const auto meets = [&](std::uint8_t es, std::uint8_t eo) {
            return (es == s && o == x && eo == y) || (eo == o && s == x && es == y);
        };
        if (meets(e.s, e.o) || (either_way && meets(e.o, e.s))) return true;
    }
    return false;
}

// A counting offer whose pattern is a forest, counted by elimination
// (`TreeCounter`) and handed to `consumer`: with no variable read, the
// total; with one node variable read, one count per node of it, in the order
// in which the search's listing would first bind each, which the elimination
// knows only when the search binds that variable first. A comparison of two
// node variables is counted apart (`total_by_elimination`), for a total
// only. A count whose route planning settled takes it: its tree, or the
// search. A count with pins is the search's: elimination walks unpinned
// trees. False, with nothing handed over, when the offer is not of that
// shape.
template <model::GraphAccess G>
bool count_by_elimination(const G& store, ReadyOffer<G>& ready, const TripleIndex& index,
                          const TripleIndex* anydir, const EntrySettings& settings, Budget& budget, VarTable& vars,
                          RowConsumer& consumer, std::string* ran) {
    const Decomposition& d = ready.plan.d;
    const CountOnly& count = *ready.count;
    if (ready.by_search || !ready.plan.pins.empty()) return false;
    if (ready.tree) {
        auto iterators = tree_iterators(d, index, anydir);
        KELVRA_CHECK(iterators.has_value(), "a tree count settled over indexes the run lacks");
        if (ran != nullptr) note_ran(ran, tree_text(d, *ready.tree));
        TreeCounter<G> counter(store, d, std::move(*ready.tree), std::move(iterators->first),
                               std::move(iterators->second));
        counter.set_sweep_bundles(settings.bundle_sweeps);
        const std::optional<TreeCount> result = counter.run(std::nullopt, budget);
        if (settings.debug_veo) print_elimination(d, result ? result->total : 0);
        if (result && result->total != 0) {
            ResultRow row;
            consumer.accept_count(row, result->total);
        }
        return true;
    }
    std::optional<std::uint8_t> key;
    for (std::size_t v = 0; v < count.counted.size(); ++v) {
        if (count.counted[v] != 0) continue;
        if (key) return false;
        key = static_cast<std::uint8_t>(v);
    }
    const bool compare = std::any_of(d.filters.begin(), d.filters.end(), [](const ExtractedFilter& f) {
        return std::holds_alternative<SameNodeFilter>(f.kind.test);
    });
    if (compare && key) return false;
    if (compare) {
        const std::optional<std::optional<std::uint64_t>> total =
            total_by_elimination(store, d, {}, ready.plan.pins,
                                 StoreEdgeKinds{count.directed_edges, count.undirected_edges}, index, anydir, budget,
                                 settings.bundle_sweeps);
        if (!total) return false;
        note_ran(ran, "count by elimination, the comparison of two nodes counted apart");
        if (settings.debug_veo) print_elimination(d, total->value_or(0));
        if (total->value_or(0) != 0) {
            ResultRow row;
            consumer.accept_count(row, **total);
        }
        return true;
    }
    auto iterators = tree_iterators(d, index, anydir);
    std::optional<TreeShape> shape;
    if (iterators) {
        shape = tree_shape(d, key, ready.plan.pins, iterators->first, iterators->second,
                           StoreEdgeKinds{count.directed_edges, count.undirected_edges});
    }
    if (ready.route != nullptr && !key) {
        // A count without pins after another settles the route of the next.
        ready.route->tree = shape;
        ready.route->by_search = !shape;
        ready.route->count_known = true;
    }
    if (!shape) return false;
    std::optional<std::uint8_t> first_by;
    if (key) {
        // A fresh order, since asking the search's own would move it.
        Plan plan = ready.plan;
        std::optional<Prepared> fresh = prepare(plan, index, anydir, settings, std::nullopt, &count);
        if (!fresh || fresh->veo->size() == 0) return false;
        const std::uint8_t top = fresh->veo->next(0);
        if (top != *key) {
            // The search binds the key second, below a neighbour of it: when
            // that choice cannot depend on the neighbour's node, the key's
            // nodes come first under the smallest neighbour that counts.
            const std::optional<std::uint32_t> up = shape->nodes[top].up;
            if (!up || (d.edges[*up].s != *key && d.edges[*up].o != *key)) return false;
            if (fresh->veo->size() < 2 || !second_level_fixed(*fresh, d, index)) return false;
            if (fresh->veo->next(1) != *key) return false;
            first_by = top;
        }
    }
    if (ran != nullptr) note_ran(ran, tree_text(d, *shape));
    TreeCounter<G> counter(store, d, std::move(*shape), std::move(iterators->first), std::move(iterators->second));
    counter.set_sweep_bundles(settings.bundle_sweeps);
    const std::optional<TreeCount> result = counter.run(key, budget, first_by);
    if (settings.debug_veo) print_elimination(d, result ? result->total : 0);
    if (!result) return true;
    if (!key) {
        ResultRow row;
        if (result->total != 0) consumer.accept_count(row, result->total);
        return true;
    }
    RowBuilder builder(d, vars);
    for (const auto& [node, n] : result->groups) {
        ResultRow row;
        const VarValue binding{*key, node};
        builder.build_bindings(std::span<const VarValue>(&binding, 1), row);
        if (!consumer.accept_count(row, n)) break;
    }
    return true;
}

}  // namespace detail

// The rows of an offer whose base is `base`, at most `limit` (0: none), with
// each pinned variable fixed to its node; `anydir` serves the any-direction
// edge patterns. With a NEAREST placement the search ranks its variable's
// candidates by distance (the limit is then not applied) and the placement's
// distances receive one entry per row. Absent when the engine declines.
template <model::GraphAccess G>
std::optional<IntermediateResult> run_offer(const G& store, const OfferBase& base, const TripleIndex& index,
                                            const TripleIndex* anydir, std::size_t limit,
                                            std::span<const LtjPin> caller_pins, Budget& budget, VarTable& vars,
                                            const EntrySettings& settings, NearestRun* nearest, std::string* ran) {
    using State = typename ReadyOffer<G>::State;
    ReadyOffer<G> ready = ready_offer(store, base, index, anydir, caller_pins, settings, nearest);
    if (ready.state == State::Declined) return std::nullopt;
    if (ready.state == State::NoRows) {
        detail::note_ran(ran, detail::kNoRows);
        return IntermediateResult{};
    }
    LtjAlgorithm<G>& search = *ready.search;
    const detail::Plan& plan = ready.plan;
    if (ran != nullptr) {
        detail::note_ran(ran, plan.pins_fail ? std::string(detail::kPinsFail)
                                             : "search, " + detail::search_order_text(plan.d, search.veo()));
    }
    ResultTuples tuples = search.empty_result();
    if (ready.nearest_order) {
        NearestState& ctx = *nearest->ctx;
        search.set_vector_mode(ready.nearest_order->var);
        ctx.has_anchor = ready.nearest_order->anchor.has_value();
        ctx.anchor = ready.nearest_order->anchor.value_or(0);
        if (!plan.pins_fail) tuples = search.run_nearest(store, ctx, budget);
        nearest->distances->clear();
        nearest->distances->reserve(tuples.size());
        for (std::size_t i = 0; i < tuples.size(); ++i) nearest->distances->push_back(tuples[i].distance);
    } else if (!plan.pins_fail) {
        tuples = search.run(store, limit, budget);
    }
    if (settings.debug_veo) detail::print_search(search, plan.d, tuples.size());
    std::vector<model::PathValue> edge_values;
    edge_values.reserve(tuples.size() * plan.d.edges.size());
    for (std::size_t i = 0; i < tuples.size(); ++i) {
        for (const std::uint32_t e : tuples[i].edges) edge_values.push_back(store.edge_path_value(e));
    }
    return detail::to_rows(plan.d, tuples, edge_values, vars);
}

namespace {

// The variable numbers of the node variables `ends` names, in that order;
// absent when one is not a node variable the search binds (an edge or path
// variable, a name the pattern lacks): such a consumer takes rows.
std::optional<std::vector<std::uint8_t>> batch_vars(const Decomposition& d, std::span<const VarValue> pins,
                                                    std::span<const std::string> ends) {
    std::vector<std::uint8_t> vars;
    vars.reserve(ends.size());
    for (const std::string& name : ends) {
        const std::optional<std::uint8_t> v = d.named(name);
        if (!v) return std::nullopt;
        const bool in_triple = std::any_of(d.triples.begin(), d.triples.end(), [&](const TriplePattern& t) {
            return std::any_of(t.terms.begin(), t.terms.end(),
                               [&](const Term& term) { return term.is_var && term.var_number() == *v; });
        });
        if (!in_triple && !detail::pinned_node(pins, *v)) return std::nullopt;
        vars.push_back(*v);
    }
    return vars;
}

// The search's rows written into node batches as its last level hands them
// over: per variable the consumer takes, its node in the row's slot of that
// variable's column, with the row's count beside. A full batch is handed on
// at once, the rest when the search ends, so the consumer meets the rows in
// the order and with the counts the row route would hand it.
class SearchBatches final : public TupleConsumer {
public:
    SearchBatches(engine::NodeBatches& sink, std::vector<std::uint8_t> vars)
        : sink_(sink), vars_(std::move(vars)), at_(vars_.size(), 0), counts_(columns::kBatch) {
        cols_.reserve(vars_.size());
        for (std::size_t v = 0; v < vars_.size(); ++v) cols_.emplace_back(columns::kBatch);
        for (const std::vector<std::uint32_t>& c : cols_) ptrs_.push_back(c.data());
    }
    bool accept(const ResultTuple& t) override { return add(t.bindings, 1); }
    bool accept_count(std::span<const VarValue> bindings, std::uint64_t n) override { return add(bindings, n); }
    // Hands on the rows not yet handed; false once the consumer stopped.
    bool flush() {
        const std::size_t n = std::exchange(n_, 0);
        if (n != 0 && !stopped_) stopped_ = !sink_.take_nodes(ptrs_, counts_.data(), n);
        return !stopped_;
    }
    std::uint64_t rows() const noexcept { return rows_; }

private:
    bool add(std::span<const VarValue> bindings, std::uint64_t count) {
        for (std::size_t v = 0; v < vars_.size(); ++v) {
            // A variable keeps its place in the bindings while the search
            // stays below the same order of its levels; else it is looked up.
            std::size_t at = at_[v];
            if (at >= bindings.size() || bindings[at].var != vars_[v]) {
                at = 0;
                while (at < bindings.size() && bindings[at].var != vars_[v]) ++at;
                KELVRA_CHECK(at < bindings.size(), "a row of the search without a batched variable");
                at_[v] = at;
            }
            cols_[v][n_] = bindings[at].value;
        }
        counts_[n_] = count;
        rows_ += count;
        return ++n_ < columns::kBatch || flush();
    }

    engine::NodeBatches& sink_;
    std::vector<std::uint8_t> vars_;
    std::vector<std::size_t> at_;
    std::vector<std::vector<std::uint32_t>> cols_;
    std::vector<const std::uint32_t*> ptrs_;
    std::vector<std::uint64_t> counts_;
    std::size_t n_ = 0;
    std::uint64_t rows_ = 0;
    bool stopped_ = false;
};

}  // namespace

// The rows of an offer handed to `consumer` one at a time as the search finds
// them, in the order `run_offer` gives them, until the consumer answers false
// or the budget expires. False when the engine declines; nothing has then
// been handed over.
template <model::GraphAccess G>
bool stream_offer(const G& store, const OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                  std::span<const LtjPin> caller_pins, Budget& budget, VarTable& vars, const EntrySettings& settings,
                  RowConsumer& consumer, std::span<const LtjSameNode> same_nodes, std::string* ran) {
    using State = typename ReadyOffer<G>::State;
    // A consumer that reads nothing, or that names what it reads, takes counts.
    const RowConsumer::Content content = consumer.content();
    const std::optional<std::set<std::string>> reads =
        content == RowConsumer::Content::Bindings ? consumer.read_vars() : std::nullopt;
    CountRequest request{reads ? &*reads : nullptr};
    const bool counting = content == RowConsumer::Content::Nothing || reads.has_value();
    ReadyOffer<G> ready =
        ready_offer(store, base, index, anydir, caller_pins, settings, nullptr, counting ? &request : nullptr, same_nodes);
    if (ready.state == State::Declined) return false;
    if (ready.state == State::NoRows || ready.plan.pins_fail) {
        detail::note_ran(ran, ready.state == State::NoRows ? detail::kNoRows : detail::kPinsFail);
        return true;
    }
    const detail::Plan& plan = ready.plan;

    // A count that reads nothing of one edge pattern whose ends are tested
    // on node sets is summed off the index, a bit read per end.
    if (ready.count && settings.node_sets && plan.pins.empty() && content == RowConsumer::Content::Nothing) {
        const std::optional<EdgeSweep> sweep = EdgeSweep::counting(plan.d, ready.count->undirected_edges);
        if (sweep && sweep->tests_sets() && sweep->sweeps(index)) {
            const std::optional<std::uint64_t> total = sweep->count(index, budget);
            if (ran != nullptr) detail::note_ran(ran, sweep->count_route(plan.d));
            if (settings.debug_veo) {
                std::fputs(support::format("ltj: edge sweep rows={}\n", total.value_or(0)).c_str(), stderr);
            }
            if (total && *total != 0) {
                ResultRow row;
                consumer.accept_count(row, *total);
            }
            return true;
        }
    }
    LtjAlgorithm<G>& search = *ready.search;

    // A consumer of node batches (its kind, settled with its operator, says
    // so) takes the rows of one edge pattern swept off the index, in the
    // search's order, without a seek per edge; one that reads one end
    // before a count by elimination, which hands it a row at a time.
    if (ready.count && settings.node_sets && plan.pins.empty() && plan.d.triples.size() == 1 &&
        consumer.kind().takes_batches()) {
        auto& batches = static_cast<engine::NodeBatches&>(consumer);
        const std::optional<EdgeSweep> sweep = EdgeSweep::of(plan.d, search.veo(), ready.count->undirected_edges);
        std::uint64_t swept = 0;
        if (sweep && sweep->sweeps(index) && sweep->run(plan.d, index, batches, budget, swept)) {
            if (ran != nullptr) {
                detail::note_ran(ran, sweep->route(plan.d, sweep->takes(plan.d, consumer.kind().batch_ends)));
            }
            if (settings.debug_veo) std::fputs(support::format("ltj: edge sweep rows={}\n", swept).c_str(), stderr);
            return true;
        }
    }
    if (ready.count &&
        detail::count_by_elimination(store, ready, index, anydir, settings, budget, vars, consumer, ran)) {
        return true;
    }

    // A consumer of node batches takes the search's rows in batches of the
    // nodes of the variables it reads, written as the last level finds them,
    // instead of a row built per binding.
    if (settings.node_sets && consumer.kind().takes_batches()) {
        if (std::optional<std::vector<std::uint8_t>> vars = batch_vars(plan.d, plan.pins, consumer.kind().batch_ends)) {
            SearchBatches out(static_cast<engine::NodeBatches&>(consumer), std::move(*vars));
            if (ran != nullptr) {
                detail::note_ran(ran, "search, " + detail::search_order_text(plan.d, search.veo()) + "; " +
                                          detail::kSearchBatches);
            }
            search.run(store, out, budget);
            // The rows found before the budget expired are handed over too.
            out.flush();
            if (settings.debug_veo) detail::print_search(search, plan.d, out.rows());
            return true;
        }
    }

    // Each tuple becomes a row as it comes; only the current one is held.
    struct Rows final : TupleConsumer {
        const G& store;
        detail::RowBuilder builder;
        RowConsumer& consumer;
        const RowConsumer::Content content;
        std::vector<model::PathValue> edge_values;
        std::size_t count = 0;

        Rows(const G& s, const Decomposition& d, VarTable& v, RowConsumer& c)
            : store(s), builder(d, v), consumer(c), content(c.content()) {}
        bool accept(const ResultTuple& t) override {
            ++count;
            ResultRow row;
            if (content != RowConsumer::Content::Nothing) {
                edge_values.clear();
                for (const std::uint32_t e : t.edges) edge_values.push_back(store.edge_path_value(e));
                builder.build(t, edge_values, content == RowConsumer::Content::Paths, row);
            }
            return consumer.accept(row);
        }
        bool accept_count(std::span<const VarValue> bindings, std::uint64_t n) override {
            count += n;
            ResultRow row;
            if (content != RowConsumer::Content::Nothing) builder.build_bindings(bindings, row);
            return consumer.accept_count(row, n);
        }
    } rows(store, plan.d, vars, consumer);
    if (ran != nullptr) detail::note_ran(ran, "search, " + detail::search_order_text(plan.d, search.veo()));
    search.run(store, rows, budget);
    if (settings.debug_veo) detail::print_search(search, plan.d, rows.count);
    return true;
}

// The number of rows of an offer on which one `absent` edge pattern finds
// no edge, handed to `consumer` (which reads nothing) as one count: the
// rows of the pattern (with the comparisons `same_nodes`), less those with
// an admitted edge of that pattern between its two variables' nodes, both
// counted by elimination. False, with nothing handed over, when anything
// is of another shape: the caller then tests the condition row by row.
template <model::GraphAccess G>
bool count_without_edge(const G& store, const OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                        std::span<const LtjPin> caller_pins, Budget& budget, const EntrySettings& settings,
                        RowConsumer& consumer, std::span<const LtjSameNode> same_nodes,
                        std::span<const LtjAbsentEdge> absent, std::string* ran) {
    using State = typename ReadyOffer<G>::State;
    if (consumer.content() != RowConsumer::Content::Nothing || absent.size() != 1) return false;
    if (base.declined) return false;
    // The edge pattern alone, with its two variables named in the offer's
    // pattern and nothing else to test (no filter, edge variable or
    // condition on its edges); its one fresh variable, if any, is its label's.
    const std::optional<Decomposition> edge = decompose(*absent[0].pattern, index, anydir);
    if (!edge || edge->triples.size() != 1 || edge->edges.size() != 1 || !edge->filters.empty() ||
        edge->edges[0].var || edge->edges[0].check != nullptr) {
        return false;
    }
    const Term& label = edge->triples[0].at(SpoPos::P);
    const auto* free = std::get_if<FreeLabel>(&edge->edges[0].label_req);
    if (label.is_var ? edge->hidden.size() != 1 || free == nullptr || free->label_var != label.var_number()
                     : !edge->hidden.empty()) {
        return false;
    }
    const CountRequest request{};
    ReadyOffer<G> ready =
        ready_offer(store, base, index, anydir, caller_pins, settings, nullptr, &request, same_nodes);
    if (ready.state == State::Declined) return false;
    if (ready.state == State::NoRows || ready.plan.pins_fail) {
        detail::note_ran(ran, ready.state == State::NoRows ? detail::kNoRows : detail::kPinsFail);
        return true;
    }
    if (!ready.count) return false;
    const Decomposition& d = ready.plan.d;
    const std::optional<std::uint8_t> s = d.named(edge->names[edge->edges[0].s]);
    const std::optional<std::uint8_t> o = d.named(edge->names[edge->edges[0].o]);
    if (!s || !o) return false;
    // A comparison x <> y that the absent edge pattern already ensures (see
    // `absent_edge_separates`) is left out of both counts: their difference
    // is the same, and without it each may be a tree.
    Decomposition kept = d;
    std::erase_if(kept.filters, [&](const ExtractedFilter& f) {
        const auto* same = std::get_if<SameNodeFilter>(&f.kind.test);
        if (same == nullptr || same->equal || !settings.implied_comparisons) return false;
        const std::uint8_t x = f.kind.var;
        const std::uint8_t y = same->other;
        return detail::absent_edge_separates(d, edge->edges[0], edge->triples[0], *s, *o, x, y) ||
               detail::absent_edge_separates(d, edge->edges[0], edge->triples[0], *s, *o, y, x);
    });
    Decomposition with = kept;
    EdgeRecord record = edge->edges[0];
    record.s = *s;
    record.o = *o;
    TriplePattern triple = edge->triples[0];
    triple.at(SpoPos::S) = Term::var(*s);
    triple.at(SpoPos::O) = Term::var(*o);
    if (label.is_var) {
        if (with.names.size() >= 255) return false;
        const auto var = static_cast<std::uint8_t>(with.names.size());
        with.names.push_back(edge->names[label.var_number()]);
        with.hidden.push_back(var);
        triple.at(SpoPos::P) = Term::var(var);
        std::get<FreeLabel>(record.label_req).label_var = var;
    }
    with.edges.push_back(std::move(record));
    with.triples.push_back(triple);
    std::vector<std::uint8_t> exists(with.triples.size(), 0);
    exists.back() = 1;
    const StoreEdgeKinds kinds{ready.count->directed_edges, ready.count->undirected_edges};
    // The absent edge pattern's kind may be one the offer does not ask
    // for, so the store's kinds of edges are read for both.
    const StoreEdgeKinds any_kinds{model::has_edges_with_direction(store, true),
                                   model::has_edges_with_direction(store, false)};
    const auto all = detail::total_by_elimination(store, kept, {}, ready.plan.pins, kinds, index, anydir, budget,
                                                  settings.bundle_sweeps);
    if (!all) return false;
    const auto joined = detail::total_by_elimination(store, with, exists, ready.plan.pins, any_kinds, index, anydir,
                                                     budget, settings.bundle_sweeps);
    if (!joined) return false;
    std::optional<std::uint64_t> total;
    if (*all && *joined) {
        KELVRA_CHECK(**all >= **joined, "a count by elimination below one of its parts");
        total = **all - **joined;
    }
    detail::note_ran(ran, "count by elimination, less the rows with the absent edge");
    if (settings.debug_veo) detail::print_elimination(d, total.value_or(0));
    if (total && *total != 0) {
        ResultRow row;
        consumer.accept_count(row, *total);
    }
    return true;
}

// A pattern is offered again once per row of an OPTIONAL pushdown or once per
// node of an index-ordered scan; its base is decomposed and folded once. A
// handle keeps its entry alive even when a nested offer pushes it out.
struct OfferCache::Entry {
    syntax::PathPattern pattern;
    const TripleIndex* index = nullptr;
    const TripleIndex* anydir = nullptr;
    OfferBase base;
};

namespace {

// The bases a cache keeps; the oldest leaves first.
constexpr std::size_t kCacheCapacity = 8;

}  // namespace

template <model::GraphAccess G>
std::shared_ptr<const OfferBase> OfferCache::base(const G& store, const syntax::PathPattern& pattern,
                                                  const TripleIndex& index, const TripleIndex* anydir,
                                                  const EntrySettings& settings, const NodeColumns* columns) {
    for (const std::shared_ptr<Entry>& e : entries_) {
        if (e->index == &index && e->anydir == anydir && e->pattern == pattern) {
            return std::shared_ptr<const OfferBase>(e, &e->base);
        }
    }
    if (entries_.size() >= kCacheCapacity) entries_.erase(entries_.begin());
    auto entry = std::make_shared<Entry>(Entry{pattern.clone(), &index, anydir, {}});
    entry->base = make_offer_base(store, entry->pattern, index, anydir, settings, columns);
    entries_.push_back(entry);
    return std::shared_ptr<const OfferBase>(entry, &entry->base);
}

namespace detail {

// Whether the equality fold (`fold_equalities`) may pin a variable of
// `base`: an equality on a labelled variable, which an index may answer
// with one node.
inline bool equality_may_pin(const OfferBase& base, const EntrySettings& settings) {
    if (!settings.index_fold) return false;
    const Decomposition& d = base.plan.d;
    return std::any_of(d.filters.begin(), d.filters.end(), [&](const ExtractedFilter& f) {
        const auto* prop = std::get_if<PropFilter>(&f.kind.test);
        if (prop == nullptr || prop->op != syntax::BinOp::Eq) return false;
        return std::any_of(d.filters.begin(), d.filters.end(), [&](const ExtractedFilter& lf) {
            return lf.kind.var == f.kind.var && std::holds_alternative<LabelFilter>(lf.kind.test);
        });
    });
}

}  // namespace detail

// Settles the search's order, listing and counting, and the count's route,
// from the pattern, the indexes, the switches and the store's kinds of edges.
// A pattern that a run's index lookup may pin is only marked so: each run
// chooses them itself.
template <model::GraphAccess G>
void settle_route(const G& store, OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                  const EntrySettings& settings, bool whole) {
    if (base.declined || base.no_rows || !base.plan.pins.empty()) return;
    base.planned = true;
    base.may_pin = detail::equality_may_pin(base, settings);
    if (base.may_pin || !whole) return;
    auto settled = std::make_shared<detail::SettledRoute>();
    base.settled = settled;
    const Decomposition& d = base.plan.d;
    const detail::CountOnly count = detail::count_only(store, d, nullptr);
    detail::Plan counting = base.plan;
    std::optional<detail::Prepared> p = detail::prepare(counting, index, anydir, settings, std::nullopt, &count);
    if (!p) return;
    // A listing binds the label variables that a count leaves unbound; with
    // none, its order is the count's.
    const bool unbinds = std::any_of(p->setup.var_iters.begin(), p->setup.var_iters.end(),
                                     [](const std::vector<std::uint32_t>& iters) { return iters.empty(); });
    if (unbinds) {
        detail::Plan listing = base.plan;
        if (std::optional<detail::Prepared> l = detail::prepare(listing, index, anydir, settings, std::nullopt)) {
            settled->listing = std::move(l->veo);
        }
    } else {
        settled->listing = p->veo->clone();
    }
    settled->kinds = StoreEdgeKinds{count.directed_edges, count.undirected_edges};
    settled->ascending_vars = p->setup.ascending_vars;
    settled->count_factor = p->setup.count_factor;
    // A comparison of two variables is counted apart, from the run's own
    // decomposition. The search's iterators are fresh: the shape reads them.
    if (!detail::holds_comparison(d)) {
        std::vector<const TripleIndex*> walked;
        for (const EdgeRecord& e : d.edges) walked.push_back(e.kind == EdgeKind::AnyDirection ? anydir : &index);
        settled->tree = tree_shape(d, std::nullopt, {}, p->setup.iterators, walked, settled->kinds);
        settled->by_search = !settled->tree;
        settled->count_known = true;
    }
    settled->counting = std::move(p->veo);
}

namespace {

using detail::order_text;
using detail::tree_text;

// The counting routes switched off, which a count of the pattern then does
// without.
std::string switched_off(const EntrySettings& settings) {
    std::string off;
    if (!settings.bundle_sweeps) off += "; counts read paired edge patterns pair by pair";
    if (!settings.implied_comparisons) off += "; counts keep implied comparisons";
    return off;
}

}  // namespace

// "order settled at planning: ..." and the count's route, or that the order
// is chosen per run from its pins.
std::string describe_settled(const OfferBase& base, const EntrySettings& settings) {
    const detail::SettledRoute* settled = base.settled.get();
    if (base.may_pin) return "order and count route chosen per run from its pins" + switched_off(settings);
    if (settled == nullptr || !settled->listing) return {};
    const Decomposition& d = base.plan.d;
    std::string out = "order settled at planning: ";
    if (settled->listing->is_adaptive()) out += "adaptive over ";
    out += order_text(d, *settled->listing);
    out += "; count: ";
    if (settings.node_sets) {
        // A count that reads nothing, with ends tested on node sets (which
        // each run folds from the columns), sums the edges off the index
        // when it can walk it as it stands.
        const std::optional<EdgeSweep> sweep = EdgeSweep::counting(d, false, false, true);
        if (sweep && sweep->tests_sets()) out += sweep->count_route(d) + " when nothing is read, else ";
    }
    out += !settled->count_known ? "chosen per run" : settled->tree ? tree_text(d, *settled->tree) : "search";
    return out + switched_off(settings);
}

// The sweep of the pattern's one edge pattern off the index, else the
// search's rows written into batches; empty when the rows come one at a time
// (a variable read that is not a node variable of the pattern, an unsettled
// order, the route switched off).
std::string describe_batches(const OfferBase& base, const TripleIndex& index, const EntrySettings& settings,
                             std::span<const std::string> ends) {
    const detail::SettledRoute* settled = base.settled.get();
    if (!settings.node_sets || base.declined || base.no_rows || base.may_pin || !base.plan.pins.empty() ||
        settled == nullptr || !settled->listing) {
        return {};
    }
    const Decomposition& d = base.plan.d;
    // The property comparisons become node sets at each run.
    const std::optional<EdgeSweep> sweep = EdgeSweep::of(d, *settled->listing, false, false, true);
    if (sweep) {
        const EdgeSweep::Ends taken = sweep->takes(d, ends);
        if (sweep->walks(index, taken)) return sweep->route(d, taken);
    }
    // Else the search's rows, unless a count by elimination keyed on the
    // one variable read answers first.
    if (!batch_vars(d, {}, ends)) return {};
    std::string out = detail::kSearchBatches;
    if (ends.size() == 1) out += ", unless a count by elimination keyed on " + ends[0] + " answers";
    return out;
}

// The route planning settled when the offer takes it (`describe_settled`),
// else the count's route and the variable order the offer chose (or that the
// search adapts it), or why it gives no search.
template <model::GraphAccess G>
std::string describe_offer(const G& store, const OfferBase& base, const TripleIndex& index,
                           const TripleIndex* anydir, const EntrySettings& settings) {
    using State = typename ReadyOffer<G>::State;
    const ReadyOffer<G> ready = ready_offer(store, base, index, anydir, {}, settings, nullptr);
    if (ready.state == State::Declined) return "the engine declines it";
    if (ready.state == State::NoRows) return detail::kNoRows;
    if (ready.settled) return describe_settled(base, settings);
    const Decomposition& d = ready.plan.d;
    const Veo& veo = ready.search->veo();
    // An adaptive order is chosen level by level as the search runs, from
    // the sizes of the candidate sets.
    std::string order = detail::search_order_text(d, veo);
    if (!base.planned) return order + switched_off(settings);
    // A planned pattern whose offer chose otherwise from its pins and folds:
    // a count with pins is the search's; one without, a tree count when its
    // pattern is a forest.
    std::string count = "search";
    if (ready.plan.pins.empty() && !detail::holds_comparison(d)) {
        const detail::CountOnly counted = detail::count_only(store, d, nullptr);
        if (auto iterators = tree_iterators(d, index, anydir)) {
            const std::optional<TreeShape> shape =
                tree_shape(d, std::nullopt, {}, iterators->first, iterators->second,
                           StoreEdgeKinds{counted.directed_edges, counted.undirected_edges});
            if (shape) count = tree_text(d, *shape);
        }
    }
    return "count: " + count + switched_off(settings) + "; " + order;
}

using Store = store::LazyGraphStore;
template void settle_route(const Store&, OfferBase&, const TripleIndex&, const TripleIndex*, const EntrySettings&,
                           bool);
template std::string describe_offer(const Store&, const OfferBase&, const TripleIndex&, const TripleIndex*,
                                    const EntrySettings&);
template void fold_equalities(const Store&, OfferBase&, const EntrySettings&, const NodeColumns*);
template std::optional<IntermediateResult> run_offer(const Store&, const OfferBase&, const TripleIndex&,
                                                     const TripleIndex*, std::size_t, std::span<const LtjPin>,
                                                     Budget&, VarTable&, const EntrySettings&, NearestRun*,
                                                     std::string*);
template bool stream_offer(const Store&, const OfferBase&, const TripleIndex&, const TripleIndex*,
                           std::span<const LtjPin>, Budget&, VarTable&, const EntrySettings&, RowConsumer&,
                           std::span<const LtjSameNode>, std::string*);
template bool count_without_edge(const Store&, const OfferBase&, const TripleIndex&, const TripleIndex*,
                                 std::span<const LtjPin>, Budget&, const EntrySettings&, RowConsumer&,
                                 std::span<const LtjSameNode>, std::span<const LtjAbsentEdge>, std::string*);
template std::shared_ptr<const OfferBase> OfferCache::base(const Store&, const syntax::PathPattern&,
                                                           const TripleIndex&, const TripleIndex*,
                                                           const EntrySettings&, const NodeColumns*);

}  // namespace kelvra::runtime::ltj
