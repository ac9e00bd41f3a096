// The join engine as the runtime reaches it over the stored graph
// (`StoreJoinEngine`): the runtime's `JoinEngine` seam answered by the entry
// of ltj_entry.hpp, with the offer bases of the running statement kept and
// the engine's switches read once, when it is made.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/budget.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/ltj/entry_settings.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "support/hash_map.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {

class OfferCache;
struct NearestRun;
struct OfferBase;
struct TripleIndex;

class StoreJoinEngine final : public engine::JoinEngine {
public:
    // The store must outlive the engine. Reads the engine's switches.
    explicit StoreJoinEngine(const store::LazyGraphStore& store);
    ~StoreJoinEngine() override;

    engine::IndexHandle load_triple_index() override;
    engine::IndexHandle build_anydir_index() override;
    std::size_t tuple_count(const TripleIndex& index) const override;
    bool needs_anydir(const syntax::PathPattern& pattern) const override;
    bool declines_anydir() const override { return settings_.anydir_disabled; }
    void begin_statement() override;
    std::unique_ptr<engine::JoinOffer> prepare(const syntax::PathPattern& pattern,
                                               engine::OfferScope scope) override;
    std::shared_ptr<const engine::PlannedOffer> plan(const syntax::PathPattern& pattern, engine::IndexHandle index,
                                                     engine::IndexHandle anydir, bool describe) override;
    std::unique_ptr<engine::JoinOffer> prepare(std::shared_ptr<const engine::PlannedOffer> planned,
                                               engine::OfferScope scope) override;

    // The rows of `pattern` over the directed index alone with a NEAREST
    // placement (see `run_offer`); absent when the engine declines.
    std::optional<IntermediateResult> nearest_rows(const syntax::PathPattern& pattern, const TripleIndex& index,
                                                   NearestRun& run, Budget& budget, VarTable& vars);

    const EntrySettings& settings() const noexcept { return settings_; }

private:
    class Offer;
    class Planned;

    const store::LazyGraphStore& store_;
    EntrySettings settings_;
    std::unique_ptr<OfferCache> cache_;
    // The planned patterns offered during the running statement, with their
    // bases folded for it; `kept_` holds the planned ones while their
    // addresses key `folded_`.
    support::HashMap<const Planned*, std::shared_ptr<const OfferBase>> folded_;
    std::vector<std::shared_ptr<const engine::PlannedOffer>> kept_;
};

}  // namespace kelvra::runtime::ltj
