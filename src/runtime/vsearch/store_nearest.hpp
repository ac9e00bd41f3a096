// Vector search as the runtime reaches it over the stored graph
// (`StoreNearest`): the runtime's `NearestSearch` seam answered by the
// dispatch of dispatch.hpp, with the store's vector sets, its node tests and
// the join engine's in-search NEAREST. The NEAREST settings are read once,
// when it is made; it keeps the statistics of its last evaluation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/engine/join_engine.hpp"
#include "runtime/vsearch/settings.hpp"
#include "runtime/vsearch/stats.hpp"
#include "syntax/query.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {
class StoreJoinEngine;
}  // namespace kelvra::runtime::ltj

namespace kelvra::runtime::vsearch {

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
    const VecCfg& settings() const noexcept { return cfg_; }

private:
    class Host;

    const store::LazyGraphStore& store_;
    ltj::StoreJoinEngine* join_;
    VecCfg cfg_;
    VecStats stats_;
};

}  // namespace kelvra::runtime::vsearch
