// Vector search as the runtime reaches it over the stored graph: the dispatch
// with the store's vector sets, its node tests and the join engine's in-search
// NEAREST. It keeps the statistics of its last evaluation.
#include "runtime/vsearch/stats.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/engine/join_engine.hpp"
#include "runtime/ltj/ltj_entry.hpp"
#include "runtime/vsearch/dispatch.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/engine/match_element.hpp"
#include "types/label_type.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/format.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::vsearch {

// The one-node test behind the post-filter's direct walk, over any graph
// store: a node passes when the matcher's node scan would list it.
namespace {

// Whether the node scan of `desc` lists `node`: a node of the graph that the
// descriptor accepts.
template <model::GraphAccess G>
bool node_fits(const G& store, const syntax::Descriptor& desc, std::uint32_t node) {
    if constexpr (requires { store.node_count(); }) {
        if (node >= store.node_count()) return false;
    }
    return engine::filter_node(store, node, &desc);
}

// The number of nodes the node scan of `desc` lists. A plain label without a
// property test is answered by the label's node list alone (its length, where
// the store counts it without building it).
template <model::GraphAccess G>
std::size_t fitting_nodes(const G& store, const syntax::Descriptor& desc) {
    if (desc.dtype.label.is(types::LabelType::Kind::Label) && !engine::descriptor_reads_props(desc)) {
        if constexpr (requires { store.count_nodes_with_label(desc.dtype.label.name()); }) {
            return store.count_nodes_with_label(desc.dtype.label.name());
        }
        const auto ids = store.nodes_with_label(desc.dtype.label.name());
        return ids ? ids->size() : 0;
    }
    std::size_t count = 0;
    for (const std::uint32_t n : engine::get_candidate_nodes(engine::GraphViewOf<G>(store), &desc)) count += node_fits(store, desc, n) ? 1 : 0;
    return count;
}

// The bound below which node_fits accepts every node and above which none,
// when the store has no node changes pending and the descriptor reads no
// property: with the wildcard label every stored node fits, and with a
// plain label when every stored node carries it. None otherwise.
template <model::GraphAccess G>
std::optional<std::uint32_t> fitting_bound(const G& store, const syntax::Descriptor& desc) {
    if constexpr (requires {
                      { store.overlay().has_node_changes() } -> std::convertible_to<bool>;
                      { store.node_count() } -> std::convertible_to<std::uint32_t>;
                      store.count_nodes_with_label(desc.dtype.label.name());
                  }) {
        if (store.overlay().has_node_changes() || engine::descriptor_reads_props(desc)) return std::nullopt;
        const std::uint32_t count = store.node_count();
        if (engine::label_expr_is_trivial(desc.dtype.label)) return count;
        if (desc.dtype.label.is(types::LabelType::Kind::Label) &&
            store.count_nodes_with_label(desc.dtype.label.name()) == count)
            return count;
    }
    return std::nullopt;
}

// The nodes the node scan of `desc` lists, in the scan's order.
template <model::GraphAccess G>
model::IdList fitting_node_list(const G& store, const syntax::Descriptor& desc) {
    if (desc.dtype.label.is(types::LabelType::Kind::Label) && !engine::descriptor_reads_props(desc)) {
        auto ids = store.nodes_with_label(desc.dtype.label.name());
        return ids ? std::move(*ids) : model::IdList{};
    }
    model::IdList out;
    for (const std::uint32_t n : engine::get_candidate_nodes(engine::GraphViewOf<G>(store), &desc)) {
        if (node_fits(store, desc, n)) out.push_back(n);
    }
    return out;
}

// Vector search as the runtime reaches it over the stored graph: the
// runtime's `NearestSearch` seam answered by the dispatch of dispatch.hpp,
// with the store's vector sets, its node tests and the join engine's
// in-search NEAREST. The NEAREST settings are read once, when it is made; it
// keeps the statistics of its last evaluation.
class StoreNearest final : public engine::NearestSearch {
public:
    // The store must outlive it, and `join` (null: the in-search strategies
    // find the engine declining) too.
    StoreNearest(const store::LazyGraphStore& store, ltj::StoreJoinEngine* join);

    IntermediateResult evaluate(engine::NearestCaller& caller, const syntax::Query& query) override;
    engine::VectorLookup vector_row(std::string_view attribute, std::uint32_t node) const override;

    // The statistics of the last NEAREST evaluation.
    const VecStats& stats() const noexcept { return stats_; }
    std::string describe_last() const override;
    std::string plan_route(const syntax::Query& query) const override;

private:
    class Host;

    const store::LazyGraphStore& store_;
    ltj::StoreJoinEngine* join_;
    VecCfg cfg_;
    VecStats stats_;
};

}  // namespace

// What the strategies call back during one evaluation: the runtime's part
// through its `NearestCaller`, the store's and the join engine's here.
class StoreNearest::Host final : public NearestHost {
public:
    Host(StoreNearest& owner, engine::NearestCaller& caller) : owner_(owner), caller_(caller) {}

    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) override {
        return caller_.run_match_chain(query, cap);
    }
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern,
                                                       std::span<const engine::Pin> pins,
                                                       std::size_t limit) override {
        return caller_.pinned_run_multi(pattern, pins, limit);
    }
    std::optional<NearestSearchAnswer> search_nearest(const syntax::PathPattern& pattern,
                                                      NearestPlacement& placement) override {
        if (!caller_.join_engine_on() || owner_.join_ == nullptr || placement.set == nullptr) return std::nullopt;
        VecCtx ctx(std::move(placement.stream), std::move(placement.threshold), placement.localsort,
                        *placement.set, placement.query, placement.tolerance, placement.memo);
        ctx.hnsw = placement.hnsw;
        ctx.cuts = placement.cuts;
        ltj::NearestRun run{
            .level = placement.level,
            .var = placement.var,
            .anchor = placement.anchor ? std::optional<std::string_view>(*placement.anchor) : std::nullopt,
            .ctx = &ctx,
            .distances = &placement.distances,
        };
        // Any-direction edges are declined: only the directed index is offered.
        const engine::IndexHandle index = caller_.triple_index();
        std::optional<IntermediateResult> rows =
            owner_.join_->nearest_rows(pattern, *index, run, caller_.budget(), caller_.vars());
        if (!rows) return std::nullopt;
        NearestSearchAnswer answer{std::move(*rows), {}};
        NearestSearchCounters& c = answer.counters;
        c.nn_pops = ctx.nn_pops;
        c.ltj_visits = ctx.ltj_visits;
        c.candidates = ctx.candidates;
        c.resumes = ctx.resumes;
        c.replays = ctx.served_before + ctx.stream.served();
        c.extends = ctx.pulled_before + ctx.stream.pulls();
        c.nn_expanded = ctx.total_expanded();
        return answer;
    }
    engine::ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) override {
        return caller_.run_expr(expr, row);
    }
    const vector::VectorSet* vectors(std::string_view attr) const override { return owner_.store_.vectors(attr); }
    bool budget_expired() override { return caller_.budget().expired(); }
    VarTable& vars() override { return caller_.vars(); }
    VecStats& stats() override { return owner_.stats_; }
    std::optional<bool> node_fits(const syntax::Descriptor& d, std::uint32_t n) override {
        return vsearch::node_fits(owner_.store_, d, n);
    }
    std::optional<std::size_t> fitting_nodes(const syntax::Descriptor& d) override {
        return vsearch::fitting_nodes(owner_.store_, d);
    }
    std::optional<std::vector<std::uint32_t>> fitting_node_list(const syntax::Descriptor& d) override {
        return vsearch::fitting_node_list(owner_.store_, d);
    }
    std::optional<std::uint32_t> fitting_bound(const syntax::Descriptor& d) override {
        return vsearch::fitting_bound(owner_.store_, d);
    }

private:
    StoreNearest& owner_;
    engine::NearestCaller& caller_;
};

StoreNearest::StoreNearest(const store::LazyGraphStore& store, ltj::StoreJoinEngine* join)
    : store_(store), join_(join), cfg_(VecCfg::from_env()) {}

IntermediateResult StoreNearest::evaluate(engine::NearestCaller& caller, const syntax::Query& query) {
    Host host(*this, caller);
    return vsearch::evaluate(host, query, cfg_);
}

std::string StoreNearest::plan_route(const syntax::Query& query) const {
    if (!query.nearest) return {};
    return route_text(query, cfg_);
}

std::string StoreNearest::describe_last() const {
    std::string out = support::format("strategy {}, rows {}", stats_.arm, stats_.accepted);
    if (stats_.fallback) out += ", fallback: " + *stats_.fallback;
    return out;
}

engine::VectorLookup StoreNearest::vector_row(std::string_view attribute, std::uint32_t node) const {
    const vector::VectorSet* set = store_.vectors(attribute);
    if (set == nullptr) return {};
    return engine::VectorLookup{.attribute_loaded = true, .row = set->row(node)};
}

std::unique_ptr<engine::NearestSearch> make_store_nearest(const store::LazyGraphStore& store,
                                                          ltj::StoreJoinEngine* join) {
    return std::make_unique<StoreNearest>(store, join);
}

const VecStats* store_nearest_stats(const engine::NearestSearch* search) {
    const auto* nearest = dynamic_cast<const StoreNearest*>(search);
    return nearest != nullptr ? &nearest->stats() : nullptr;
}

}  // namespace kelvra::runtime::vsearch
