// The join engine's entry: a pattern offered by the runtime is decomposed and
// folded once (`OfferBase`), then run per offer with the caller's pins, its rows
// listed, streamed or counted; an absent answer declines it to the matcher.
// `StoreJoinEngine` serves the runtime's `JoinEngine` seam with it.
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
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::store { class LazyGraphStore; }

namespace kelvra::runtime::ltj {
// The engine's switches, parsed once and kept until the environment changes.
struct EntrySettings {
    bool index_fold = true;           // KELVRA_DISABLE_INDEX_FOLD not set
    bool node_sets = true;            // KELVRA_DISABLE_NODE_SETS not set
    bool debug_indexes = false;       // KELVRA_DEBUG_INDEXES set
    bool debug_veo = false;           // KELVRA_DEBUG_VEO set
    bool adaptive = true;             // KELVRA_VEO not "simple"
    bool anydir_disabled = false;     // KELVRA_DISABLE_ANYDIR_LTJ set
    bool implied_comparisons = true;  // KELVRA_DISABLE_IMPLIED_COMPARISONS not set
    bool bundle_sweeps = true;        // KELVRA_DISABLE_BUNDLE_SWEEP not set
    static EntrySettings from_env();
};

using LtjPin = engine::Pin;
using LtjSameNode = engine::NodeComparison;
using LtjAbsentEdge = engine::AbsentPattern;
using engine::RowConsumer;

// A NEAREST placement: the ranked variable, its level (none: the engine
// chooses), the anchor whose node gives the query vector, the vector context,
// and the list refilled with one distance per result row.
struct NearestRun {
    std::optional<std::size_t> level;
    std::string_view var;
    std::optional<std::string_view> anchor;
    NearestState* ctx = nullptr;
    std::vector<std::optional<float>>* distances = nullptr;
};

// Per variable, a weight for the order from its filters and the tuple count.
std::vector<std::size_t> estimate_var_weights(std::size_t var_count, std::span<const ExtractedFilter> filters,
                                              std::size_t tuple_count);

// The steps shared by ltj_entry.cpp and offer.cpp.
namespace detail {
struct Plan {
    Decomposition d;
    std::vector<VarValue> pins;
    bool pins_fail = false;  // a pinned node fails a filter of its variable: no row
};
struct NearestOrder {
    std::optional<std::size_t> level;
    std::uint8_t var = 0;
    std::optional<std::uint8_t> anchor;
};
// A search whose consumer reads nothing: the store's kinds of edges and, per
// variable, whether the consumer leaves it unread.
struct CountOnly {
    bool directed_edges = true;
    bool undirected_edges = true;
    std::vector<std::uint8_t> counted;
};
struct Prepared {
    SearchSetup setup;
    std::unique_ptr<Veo> veo;
};
struct SettledRoute;  // offer.cpp

bool is_pinned(std::span<const VarValue> pins, std::uint8_t var);
// The search's setup and order after the folds; absent when the entry declines.
// With `count` the search counts; with `given` it takes that order.
std::optional<Prepared> prepare(Plan& plan, const TripleIndex& index, const TripleIndex* anydir,
                                const EntrySettings& settings, const std::optional<NearestOrder>& nearest,
                                const CountOnly* count = nullptr, const Veo* given = nullptr);
}  // namespace detail

using NodeColumns = decltype(engine::OfferScope::columns);
// An offered pattern before the caller's pins: its decomposition with the
// equality fold applied, reused by repeated offers of the pattern.
struct OfferBase {
    bool declined = false;  // the engine declines the pattern whatever the pins
    bool no_rows = false;   // an indexed equality matches no node
    detail::Plan plan;
    // Where node sets of property comparisons are read (empty: nowhere), and
    // the filters with those sets, made at the first offer without pins.
    NodeColumns columns;
    mutable std::shared_ptr<const std::vector<ExtractedFilter>> set_filters;
    // What `settle_route` settled (see offer.cpp).
    bool planned = false;
    bool may_pin = false;
    mutable std::shared_ptr<detail::SettledRoute> settled;
    mutable std::uint8_t seen = 0;
};

// The part of a base that depends on `pattern` (which must outlive it) and the
// indexes alone.
OfferBase decompose_base(const syntax::PathPattern& pattern, const TripleIndex& index, const TripleIndex* anydir);

// Folds the base's equalities through the store's indexes; with `columns` its
// property comparisons become node sets.
template <model::GraphAccess G>
void fold_equalities(const G& store, OfferBase& base, const EntrySettings& settings,
                     const NodeColumns* columns = nullptr);

// Readies a planned base to keep what its runs without pins settle; with
// `whole`, settles it now.
template <model::GraphAccess G>
void settle_route(const G& store, OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                  const EntrySettings& settings, bool whole);

// The plan print of what `settle_route` settled; empty when nothing was.
std::string describe_settled(const OfferBase& base, const EntrySettings& settings);

// The plan print of how a consumer of node batches over `ends` is handed the
// rows of a run without pins; empty when they come one at a time.
std::string describe_batches(const OfferBase& base, const TripleIndex& index, const EntrySettings& settings,
                             std::span<const std::string> ends);

// Every run below adds its route to `ran` when given. `anydir` serves the
// any-direction edge patterns.
//
// The rows of an offer, at most `limit` (0: none), pins applied; absent when
// the engine declines. With `nearest`, ranked by distance (no limit).
template <model::GraphAccess G>
std::optional<IntermediateResult> run_offer(const G& store, const OfferBase& base, const TripleIndex& index,
                                            const TripleIndex* anydir, std::size_t limit,
                                            std::span<const LtjPin> caller_pins, Budget& budget, VarTable& vars,
                                            const EntrySettings& settings, NearestRun* nearest = nullptr,
                                            std::string* ran = nullptr);

// The plan print of what the engine chooses for an offer of `base` without pins.
template <model::GraphAccess G>
std::string describe_offer(const G& store, const OfferBase& base, const TripleIndex& index,
                           const TripleIndex* anydir, const EntrySettings& settings);

// The rows of `run_offer` handed to `consumer` as found (in node batches when
// it takes them) until it answers false or the budget expires; false, nothing
// handed over, when the engine declines.
template <model::GraphAccess G>
bool stream_offer(const G& store, const OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                  std::span<const LtjPin> caller_pins, Budget& budget, VarTable& vars, const EntrySettings& settings,
                  RowConsumer& consumer, std::span<const LtjSameNode> same_nodes = {}, std::string* ran = nullptr);

// The number of rows on which the one `absent` edge pattern finds no edge,
// handed to `consumer` as one count; false, nothing handed over, otherwise.
template <model::GraphAccess G>
bool count_without_edge(const G& store, const OfferBase& base, const TripleIndex& index, const TripleIndex* anydir,
                        std::span<const LtjPin> caller_pins, Budget& budget, const EntrySettings& settings,
                        RowConsumer& consumer, std::span<const LtjSameNode> same_nodes,
                        std::span<const LtjAbsentEdge> absent, std::string* ran = nullptr);

// The offer bases of one statement's patterns, found again by equality; a base
// is made from the cache's own copy of the pattern. Emptied when data may change.
class OfferCache {
public:
    // The handle keeps the base and its pattern alive while an offer runs.
    template <model::GraphAccess G>
    std::shared_ptr<const OfferBase> base(const G& store, const syntax::PathPattern& pattern,
                                          const TripleIndex& index, const TripleIndex* anydir,
                                          const EntrySettings& settings, const NodeColumns* columns = nullptr);
    void clear() noexcept { entries_.clear(); }

private:
    struct Entry;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// The join engine over the stored graph: the runtime's `JoinEngine` seam
// answered by the entry above.
class StoreJoinEngine final : public engine::JoinEngine {
public:
    // The store must outlive the engine; the switches are read now.
    explicit StoreJoinEngine(const store::LazyGraphStore& store);
    ~StoreJoinEngine() override;

    engine::IndexHandle load_triple_index() override;
    engine::IndexHandle build_anydir_index() override;
    std::size_t tuple_count(const TripleIndex& index) const override;
    bool needs_anydir(const syntax::PathPattern& pattern) const override;
    bool declines_anydir() const override;
    void begin_statement() override;
    std::unique_ptr<engine::JoinOffer> prepare(const syntax::PathPattern& pattern,
                                               engine::OfferScope scope) override;
    std::shared_ptr<const engine::PlannedOffer> plan(const syntax::PathPattern& pattern, engine::IndexHandle index,
                                                     engine::IndexHandle anydir, bool describe) override;
    std::unique_ptr<engine::JoinOffer> prepare(std::shared_ptr<const engine::PlannedOffer> planned,
                                               engine::OfferScope scope) override;
    // The rows of `pattern` over the directed index with a NEAREST placement;
    // absent when the engine declines.
    std::optional<IntermediateResult> nearest_rows(const syntax::PathPattern& pattern, const TripleIndex& index,
                                                   NearestRun& run, Budget& budget, VarTable& vars);

private:
    class Offer;
    class Planned;
    struct State;
    std::unique_ptr<State> s_;
};
}  // namespace kelvra::runtime::ltj
