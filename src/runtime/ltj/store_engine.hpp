// The join engine over the stored graph (`StoreJoinEngine`): the runtime's
// `JoinEngine` seam answered by the entry of ltj_entry.hpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "runtime/budget.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/result_row.hpp"
#include "runtime/var_table.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::store {
class LazyGraphStore;
}  // namespace kelvra::store

namespace kelvra::runtime::ltj {

struct NearestRun;
struct TripleIndex;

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
