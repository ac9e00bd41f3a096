// The runtime's MATCH chain: the hand-off of NEAREST, the chain of MATCH and
// OPTIONAL MATCH statements and the pinned runs, each through the joins of
// joins.hpp with this runtime as their `MatchRuntime`.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "runtime/engine/joins.hpp"
#include "runtime/engine/runtime.hpp"
#include "runtime/ltj/ltj_entry.hpp"
#include "runtime/ltj/vec_ctx.hpp"
#include "runtime/vsearch/dispatch.hpp"
#include "runtime/vsearch/host.hpp"
#include "runtime/vsearch/node_test.hpp"
#include "store/lazy_graph_store.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::engine {

// Lends the runtime to vsearch as its `NearestHost`: each override calls the runtime member of the
// same role, so the nearest search can drive the chain, the pinned runs and the expression
// evaluator through it. It holds only a reference, so it must not outlive `rt`.
template <model::GraphAccess G>
struct Runtime<G>::NearestAdapter final : vsearch::NearestHost {
    Runtime& rt;

    explicit NearestAdapter(Runtime& runtime) : rt(runtime) {}

    IntermediateResult run_match_chain(const syntax::Query& query, std::size_t cap) override {
        return rt.run_match_chain(query, cap);
    }
    std::optional<IntermediateResult> pinned_run_multi(const syntax::PathPattern& pattern, std::span<const Pin> pins,
                                                       std::size_t limit) override {
        return rt.pinned_run_multi(pattern, pins, limit);
    }
    std::optional<vsearch::NearestSearchAnswer> search_nearest(const syntax::PathPattern& pattern,
                                                               vsearch::NearestPlacement& placement) override {
        // Answers nothing when the join engine is switched off or the placement carries no vector
        // set, leaving the search to the caller.
        if (!rt.join_engine_enabled_ || placement.set == nullptr) return std::nullopt;
        // The placement's stream and threshold are moved into the context, so after this call
        // those two members of `placement` are left moved-from.
        ltj::VecCtx ctx(std::move(placement.stream), std::move(placement.threshold), placement.localsort,
                        *placement.set, placement.query, placement.tolerance, placement.memo);
        ctx.hnsw = placement.hnsw;
        ctx.cuts = placement.cuts;
        // The run points at `ctx` and at `placement.distances`; both stay alive until `run_offer`
        // returns, since `ctx` is a local and `placement` is the caller's reference.
        ltj::NearestRun run{
            .level = placement.level,
            .var = placement.var,
            .anchor = placement.anchor ? std::optional<std::string_view>(*placement.anchor) : std::nullopt,
            .ctx = &ctx,
            .distances = &placement.distances,
        };
        // Any-direction edges are declined: only the directed index is offered.
        const std::shared_ptr<const ltj::TripleIndex> index = rt.triple_index();
        // The offer base is taken from the runtime's offer cache with no any-direction index (the
        // null argument), matching the directed-only index above.
        const std::shared_ptr<const ltj::OfferBase> base =
            rt.offer_cache_->base(rt.store_, pattern, *index, nullptr, rt.settings_.entry);
        std::optional<IntermediateResult> rows =
            ltj::run_offer(rt.store_, *base, *index, nullptr, 0, {}, rt.budget_, rt.vars_, rt.settings_.entry, &run);
        // An empty result means the engine declined this placement, and that is passed on as such.
        if (!rows) return std::nullopt;
        vsearch::NearestSearchAnswer answer{std::move(*rows), {}};
        vsearch::NearestSearchCounters& c = answer.counters;
        c.nn_pops = ctx.nn_pops;
        c.ltj_visits = ctx.ltj_visits;
        c.candidates = ctx.candidates;
        c.resumes = ctx.resumes;
        // Replays and extends add the counts kept from earlier streams to those of the current
        // one: with `served_before` 10 and 3 served now, replays is 13.
        c.replays = ctx.served_before + ctx.stream.served();
        c.extends = ctx.pulled_before + ctx.stream.pulls();
        c.nn_expanded = ctx.total_expanded();
        return answer;
    }
    ExprResult run_expr(const syntax::Expr& expr, const Assignment& row) override { return rt.run_expr(expr, row); }
    const vector::VectorSet* vectors(std::string_view attr) const override { return rt.store_.vectors(attr); }
    bool budget_expired() override { return rt.budget_.expired(); }
    VarTable& vars() override { return rt.vars_; }
    vsearch::VecStats& stats() override { return rt.vec_stats_; }
    std::optional<bool> node_fits(const syntax::Descriptor& d, std::uint32_t n) override {
        return vsearch::node_fits(rt.store_, d, n);
    }
    std::optional<std::size_t> fitting_nodes(const syntax::Descriptor& d) override {
        return vsearch::fitting_nodes(rt.store_, d);
    }
    std::optional<std::vector<std::uint32_t>> fitting_node_list(const syntax::Descriptor& d) override {
        return vsearch::fitting_node_list(rt.store_, d);
    }
};

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_match_chain_or_nearest(const syntax::Query& query, std::size_t cap) {
    // A query without NEAREST goes straight to the chain. With it, `vsearch::evaluate` leads and
    // calls back into `run_match_chain` and `pinned_run_multi` through the adapter.
    if (!query.nearest) return run_match_chain(query, cap);
    NearestAdapter host(*this);
    return vsearch::evaluate(host, query, settings_.vec);
}

template <model::GraphAccess G>
IntermediateResult Runtime<G>::run_match_chain(const syntax::Query& query, std::size_t cap) {
    // Checks at compile time that this runtime meets `MatchRuntime` before `*this` is handed to
    // the generic chain in joins.hpp.
    static_assert(MatchRuntime<Runtime<G>>);
    return engine::run_match_chain(*this, query, cap, settings_.chain);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::pinned_run(const syntax::PathPattern& pattern, std::string_view name,
                                                         std::uint32_t node) {
    return engine::pinned_run(*this, pattern, name, node);
}

template <model::GraphAccess G>
std::optional<IntermediateResult> Runtime<G>::pinned_run_multi(const syntax::PathPattern& pattern,
                                                               std::span<const Pin> pins, std::size_t limit) {
    return engine::pinned_run_multi(*this, pattern, pins, limit);
}

using Store = store::LazyGraphStore;
// The member templates are defined only in this file, so these explicit instantiations for the
// `LazyGraphStore` runtime are what other translation units link against.
template IntermediateResult Runtime<Store>::run_match_chain_or_nearest(const syntax::Query&, std::size_t);
template IntermediateResult Runtime<Store>::run_match_chain(const syntax::Query&, std::size_t);
template std::optional<IntermediateResult> Runtime<Store>::pinned_run(const syntax::PathPattern&, std::string_view,
                                                                      std::uint32_t);
template std::optional<IntermediateResult> Runtime<Store>::pinned_run_multi(const syntax::PathPattern&,
                                                                            std::span<const Pin>, std::size_t);

}  // namespace kelvra::runtime::engine
