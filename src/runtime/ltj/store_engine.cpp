// The join engine as the runtime reaches it over the stored graph: the entry
// of ltj_entry.hpp behind the `JoinEngine` seam, with the offer bases of the
// running statement kept and the engine's switches read once, when it is made.

#include <utility>
#include <vector>

#include "runtime/engine/joins.hpp"
#include "runtime/ltj/index_source.hpp"
#include "runtime/ltj/ltj_entry.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::ltj {

// The store, the switches and the offer bases kept.
struct StoreJoinEngine::State {
    const store::LazyGraphStore& store;
    EntrySettings settings;
    OfferCache cache;
    // The planned patterns offered during the running statement, with their
    // bases folded for it; `kept` holds the planned ones while their
    // addresses key `folded`.
    support::HashMap<const Planned*, std::shared_ptr<const OfferBase>> folded;
    std::vector<std::shared_ptr<const engine::PlannedOffer>> kept;
};

// One pattern's base with the indexes it was made over.
class StoreJoinEngine::Offer final : public engine::JoinOffer {
public:
    Offer(const StoreJoinEngine& engine, std::shared_ptr<const OfferBase> base, engine::OfferScope scope)
        : engine_(engine), base_(std::move(base)), scope_(std::move(scope)) {}

    bool binds_node(std::string_view name) const override { return base_->plan.d.named(name).has_value(); }

    std::optional<IntermediateResult> rows(std::span<const engine::Pin> pins, std::size_t limit) override {
        return run_offer(engine_.s_->store, *base_, *scope_.index, scope_.anydir.get(), limit, pins, *scope_.budget,
                         *scope_.vars, engine_.s_->settings, nullptr, scope_.ran.get());
    }

    bool stream(std::span<const engine::Pin> pins, std::span<const engine::NodeComparison> compared,
                engine::RowConsumer& consumer) override {
        return stream_offer(engine_.s_->store, *base_, *scope_.index, scope_.anydir.get(), pins, *scope_.budget,
                            *scope_.vars, engine_.s_->settings, consumer, compared, scope_.ran.get());
    }

    bool count_without(std::span<const engine::Pin> pins, std::span<const engine::NodeComparison> compared,
                       std::span<const engine::AbsentPattern> absent, engine::RowConsumer& consumer) override {
        return count_without_edge(engine_.s_->store, *base_, *scope_.index, scope_.anydir.get(), pins,
                                  *scope_.budget, engine_.s_->settings, consumer, compared, absent, scope_.ran.get());
    }

private:
    const StoreJoinEngine& engine_;
    // Kept alive while the offer runs, even when a nested offer pushes it
    // out of the cache.
    std::shared_ptr<const OfferBase> base_;
    engine::OfferScope scope_;
};

// A pattern decomposed at planning, with the indexes it was decomposed over
// and what its runs without pins take over them (`settle_route`).
class StoreJoinEngine::Planned final : public engine::PlannedOffer {
public:
    // With `whole`, what its runs without pins take is settled now, else by
    // the runs after the first of each kind (`settle_route`).
    Planned(const store::LazyGraphStore& store, const EntrySettings& settings, const syntax::PathPattern& pattern,
            engine::IndexHandle index, engine::IndexHandle anydir, bool whole)
        : pattern_(pattern), index_(std::move(index)), anydir_(std::move(anydir)),
          base_(decompose_base(pattern_, *index_, anydir_.get())), settings_(settings) {
        settle_route(store, base_, *index_, anydir_.get(), settings, whole);
    }

    bool accepted() const override { return !base_.declined; }
    std::string describe() const override { return text_; }
    std::string describe_batches(std::span<const std::string> ends) const override {
        return ltj::describe_batches(base_, *index_, settings_, ends);
    }

    const syntax::PathPattern& pattern() const noexcept { return pattern_; }
    const OfferBase& base() const noexcept { return base_; }
    // Whether a run over these indexes may take the decomposition.
    bool made_over(const engine::OfferScope& scope) const noexcept {
        return scope.index == index_ && scope.anydir == anydir_;
    }
    void set_text(std::string text) { text_ = std::move(text); }

private:
    const syntax::PathPattern& pattern_;
    engine::IndexHandle index_;
    engine::IndexHandle anydir_;
    OfferBase base_;
    EntrySettings settings_;
    std::string text_;
};

StoreJoinEngine::StoreJoinEngine(const store::LazyGraphStore& store)
    : s_(std::make_unique<State>(State{store, EntrySettings::from_env(), {}, {}, {}})) {}

StoreJoinEngine::~StoreJoinEngine() = default;

engine::IndexHandle StoreJoinEngine::load_triple_index() { return load_or_build_triple_index(s_->store); }

engine::IndexHandle StoreJoinEngine::build_anydir_index() { return ltj::build_anydir_index(s_->store); }

bool StoreJoinEngine::declines_anydir() const { return s_->settings.anydir_disabled; }

std::size_t StoreJoinEngine::tuple_count(const TripleIndex& index) const { return index.tuple_count(); }

bool StoreJoinEngine::needs_anydir(const syntax::PathPattern& pattern) const {
    return engine::has_any_direction_edge(pattern);
}

void StoreJoinEngine::begin_statement() {
    s_->cache.clear();
    s_->folded.clear();
    s_->kept.clear();
}

std::unique_ptr<engine::JoinOffer> StoreJoinEngine::prepare(const syntax::PathPattern& pattern,
                                                            engine::OfferScope scope) {
    std::shared_ptr<const OfferBase> base =
        s_->cache.base(s_->store, pattern, *scope.index, scope.anydir.get(), s_->settings, &scope.columns);
    return std::make_unique<Offer>(*this, std::move(base), std::move(scope));
}

std::shared_ptr<const engine::PlannedOffer> StoreJoinEngine::plan(const syntax::PathPattern& pattern,
                                                                  engine::IndexHandle index,
                                                                  engine::IndexHandle anydir, bool describe) {
    const TripleIndex& over = *index;
    const TripleIndex* over_anydir = anydir.get();
    // The print of the plan names what is settled: settled now, whole.
    auto planned =
        std::make_shared<Planned>(s_->store, s_->settings, pattern, std::move(index), std::move(anydir), describe);
    if (describe) {
        std::string text = planned->accepted() ? describe_settled(planned->base(), s_->settings)
                                               : std::string("the engine declines it");
        if (text.empty()) text = describe_offer(s_->store, planned->base(), over, over_anydir, s_->settings);
        planned->set_text(std::move(text));
    }
    return planned;
}

std::unique_ptr<engine::JoinOffer> StoreJoinEngine::prepare(std::shared_ptr<const engine::PlannedOffer> offer,
                                                            engine::OfferScope scope) {
    const auto* planned = dynamic_cast<const Planned*>(offer.get());
    KELVRA_CHECK(planned != nullptr, "an offer planned by another join engine");
    if (!planned->made_over(scope)) return prepare(planned->pattern(), std::move(scope));
    if (!planned->accepted()) return nullptr;
    // The equality fold reads the store's data, so it is made per run of the
    // statement, once, and kept while the statement runs.
    std::shared_ptr<const OfferBase>& base = s_->folded[planned];
    if (!base) {
        auto folded = std::make_shared<OfferBase>(planned->base());
        fold_equalities(s_->store, *folded, s_->settings, &scope.columns);
        base = std::move(folded);
        s_->kept.push_back(std::move(offer));
    }
    return std::make_unique<Offer>(*this, base, std::move(scope));
}

std::optional<IntermediateResult> StoreJoinEngine::nearest_rows(const syntax::PathPattern& pattern,
                                                                const TripleIndex& index, NearestRun& run,
                                                                Budget& budget, VarTable& vars) {
    const std::shared_ptr<const OfferBase> base = s_->cache.base(s_->store, pattern, index, nullptr, s_->settings);
    return run_offer(s_->store, *base, index, nullptr, 0, {}, budget, vars, s_->settings, &run);
}

}  // namespace kelvra::runtime::ltj
