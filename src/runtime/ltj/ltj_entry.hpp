// The join engine's entry: a pattern is decomposed into triple patterns and
// equality filters are folded through the store's secondary indexes once per
// pattern (`OfferBase`, kept across repeated offers by an `OfferCache`); per
// offer the caller's pins are applied, range filters folded, the variables
// weighed, an elimination order chosen, and the leapfrog search run. Its
// result tuples become rows, either all at once (`run_offer`) or one at a
// time as the search finds them, handed to a `RowConsumer` that may stop the
// search (`stream_offer`). The engine either answers with the matching rows
// or declines (an absent answer), and then the runtime's own matcher takes
// the pattern. `Filter` conditions inside the pattern are not evaluated here;
// the caller keeps the rows on which they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/graph_access.hpp"
#include "runtime/budget.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/ltj/decompose.hpp"
#include "runtime/ltj/entry_settings.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/veo.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::runtime::ltj {

// A pattern variable fixed to a node; the comparisons of two node variables
// and the NOT EXISTS edge patterns a search may take over; the receiver of
// streamed rows: the runtime's own.
using LtjPin = engine::Pin;
using LtjSameNode = engine::NodeComparison;
using LtjAbsentEdge = engine::AbsentPattern;
using engine::RowConsumer;

// A NEAREST placement: the variable whose candidates the search ranks, where
// it goes in the elimination order (none: the engine chooses), the anchor
// variable whose node supplies the query vector, the vector context, and the
// list refilled with one distance per result row.
struct NearestRun {
    std::optional<std::size_t> level;
    std::string_view var;
    std::optional<std::string_view> anchor;
    NearestState* ctx = nullptr;
    std::vector<std::optional<float>>* distances = nullptr;
};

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

// A search whose consumer reads nothing of a result: which kinds of edges the
// store holds, so that a triple's direction may need no test.
struct CountOnly {
    bool directed_edges = true;
    bool undirected_edges = true;
    // Per variable: the consumer leaves it unread.
    std::vector<std::uint8_t> counted;
};

// Steps after the folds: the pins of the caller, the list line, then the
// search's setup and order; absent when the entry declines.
struct Prepared {
    SearchSetup setup;
    std::unique_ptr<Veo> veo;
};

// What is settled once for the runs of a planned pattern that bring no pins
// (offer.cpp).
struct SettledRoute;

bool is_pinned(std::span<const VarValue> pins, std::uint8_t var);
// With `count`, the search counts (`SearchSetup::count_only`), and the label
// variable of an edge pattern that nothing else reads is left unbound when
// its edges need no test one by one.
// With `given`, the run takes that order instead of weighing the variables;
// a count then leaves the clique's `ascending_vars` and `count_factor`, settled
// with the order, to the caller.
std::optional<Prepared> prepare(Plan& plan, const TripleIndex& index, const TripleIndex* anydir,
                                const EntrySettings& settings, const std::optional<NearestOrder>& nearest,
                                const CountOnly* count = nullptr, const Veo* given = nullptr);

// Turns result tuples into rows: the named variables' bindings and, when
// asked, one path per segment of the decomposition.
class RowBuilder {
public:
    // `d` must outlive the builder.
    RowBuilder(const Decomposition& d, VarTable& vars);
    // Fills `row` (empty) from `t`, whose edges have the values `edge_values`.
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

IntermediateResult to_rows(const Decomposition& d, const ResultTuples& tuples,
                           std::span<const model::PathValue> edge_values, VarTable& vars);

}  // namespace detail

// Where an offer's base reads property columns (`engine::OfferScope`).
using NodeColumns = decltype(engine::OfferScope::columns);

// What an offer of one pattern computes before the caller's pins: the
// decomposition with the equality fold applied. It depends on the pattern,
// the indexes and the store's data only, so repeated offers of one pattern
// (only the pins change) reuse it.
struct OfferBase {
    // The engine declines the pattern whatever the pins.
    bool declined = false;
    // An equality filter that an index answers matches no node: no row.
    bool no_rows = false;
    detail::Plan plan;
    // Where the node sets of the plan's property comparisons are read from
    // (empty: nowhere), and the plan's filters with those sets, made at the
    // first offer without pins.
    NodeColumns columns;
    mutable std::shared_ptr<const std::vector<ExtractedFilter>> set_filters;
    // A planned pattern (`settle_route`): whether a run's index lookup may
    // pin it (an equality on a labelled variable, which an index may answer
    // with one node when the run folds it), so that each run chooses its
    // order and count route; else what is settled for its runs without pins
    // (`detail::SettledRoute`), shared by the bases folded from it: made at
    // planning when the plan is printed, else by the second run without pins
    // of a kind (`seen`: 1 a listing, 2 a count that reads nothing).
    bool planned = false;
    bool may_pin = false;
    mutable std::shared_ptr<detail::SettledRoute> settled;
    mutable std::uint8_t seen = 0;
};

// The decomposition of `pattern` over the indexes, the part of a base that
// depends on the pattern and the indexes alone (`declined` when the engine
// takes no offer of it). The base refers to descriptors inside `pattern`,
// which must outlive it.
OfferBase decompose_base(const syntax::PathPattern& pattern, const TripleIndex& index, const TripleIndex* anydir);

// The equality fold of a decomposed base, which reads the store's indexes:
// a labelled variable whose equality an index answers with one node is
// pinned to it, with none the base has no rows. With `columns`, the base
// answers its property comparisons as node sets.
template <model::GraphAccess G>
void fold_equalities(const G& store, OfferBase& base, const EntrySettings& settings,
                     const NodeColumns* columns = nullptr);

// Makes a decomposed base ready to keep what its runs without pins over
// `index` and `anydir` take (`detail::SettledRoute`), with `whole`, settles
// it now: the search's order, listing and counting, and the count's route,
// read from the pattern, the indexes, the switches and the store's kinds of
// edges. A pattern that a run's index lookup may pin (an equality on a
// labelled variable) is marked so: each run chooses them itself.
template <model::GraphAccess G>
void settle_route(const G& store, OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                  const EntrySettings& settings, bool whole);

// What planning settled on `base` (`settle_route`), for the print of a plan:
// "order settled at planning: ..." and the count's route, or that the order
// is chosen per run from its pins; empty when nothing was settled.
std::string describe_settled(const OfferBase& base, const EntrySettings& settings);

// How a consumer whose node batches take the variables `ends` is handed the
// rows of a run without pins of `base`, as planning settled its order: the
// sweep of its one edge pattern off the index, else the search's rows
// written into batches; empty when the rows come one at a time (a variable
// read that is not a node variable of the pattern, an unsettled order, the
// route switched off).
std::string describe_batches(const OfferBase& base, const TripleIndex& index, const EntrySettings& settings,
                             std::span<const std::string> ends);

// Each run below that answers adds to `ran`, when given, the route it took
// (`note_ran`), for the print of the plan that ran.
//
// The rows of an offer whose base is `base`, at most `limit` (0: none), with
// each pinned variable fixed to its node; `anydir` serves the any-direction
// edge patterns. With a NEAREST placement the search ranks its variable's
// candidates by distance (the limit is then not applied) and the placement's
// distances receive one entry per row. Absent when the engine declines.
template <model::GraphAccess G>
std::optional<IntermediateResult> run_offer(const G& store, const OfferBase& base, const TripleIndex& index,
                                            const TripleIndex* anydir, std::size_t limit,
                                            std::span<const LtjPin> caller_pins, Budget& budget, VarTable& vars,
                                            const EntrySettings& settings, NearestRun* nearest = nullptr,
                                            std::string* ran = nullptr);

// What the engine chose for an offer of `base` without the caller's pins,
// for the debug print of a plan: the route planning settled when the offer
// takes it (`describe_settled`), else the count's route and the variable
// order the offer chose (or that the search adapts it), or why it gives no
// search.
template <model::GraphAccess G>
std::string describe_offer(const G& store, const OfferBase& base, const TripleIndex& index,
                           const TripleIndex* anydir, const EntrySettings& settings);

// The rows of an offer handed to `consumer` one at a time as the search finds
// them, in the order `run_offer` gives them, until the consumer answers false
// or the budget expires; a consumer that takes node batches is handed the
// same rows a batch at a time. False when the engine declines; nothing has
// then been handed over.
template <model::GraphAccess G>
bool stream_offer(const G& store, const OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                  std::span<const LtjPin> caller_pins, Budget& budget, VarTable& vars, const EntrySettings& settings,
                  RowConsumer& consumer, std::span<const LtjSameNode> same_nodes = {}, std::string* ran = nullptr);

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
                        std::span<const LtjAbsentEdge> absent, std::string* ran = nullptr);

// The offer bases of the patterns offered during one statement, so that a
// pattern offered again (once per row of an OPTIONAL pushdown, once per node
// of an index-ordered scan) is decomposed and folded once. A base is made from
// the cache's own copy of the pattern and found again by equality, so the
// offered pattern need not outlive the offer. Emptied when the store's data
// may have changed.
class OfferCache {
public:
    // The base of `pattern`; the handle keeps it (and the copy of the pattern
    // its descriptors point into) alive while an offer runs, even when a
    // nested offer pushes it out of the cache.
    template <model::GraphAccess G>
    std::shared_ptr<const OfferBase> base(const G& store, const syntax::PathPattern& pattern,
                                          const TripleIndex& index, const TripleIndex* anydir,
                                          const EntrySettings& settings, const NodeColumns* columns = nullptr);
    void clear() noexcept { entries_.clear(); }

private:
    // A pattern's copy, the indexes its base was made over, and the base
    // (offer.cpp).
    struct Entry;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace kelvra::runtime::ltj