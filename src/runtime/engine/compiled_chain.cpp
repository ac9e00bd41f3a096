// The pattern side of a statement's source compiled once, when its executor
// is built: each pattern the MATCH chain runs through the matcher (the
// collapsed pattern of a chain of plain statements, else every statement's
// pattern, and the patterns of the shape the source streams) turned into its
// tree of pattern operators, and how each statement meets the rows before it
// (`StatementStep`) decided. While the source runs, the runtime takes those
// operators and steps instead of making them again.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_pattern_impl.hpp"
#include "runtime/engine/runtime.hpp"
#include "runtime/exec/host.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::engine {

template <model::GraphAccess G>
struct Runtime<G>::CompiledChain final : exec::CompiledMatch {
    using Matcher = PathMatcher<G, Hooks>;

    const syntax::Query* query = nullptr;
    // The chain's collapsed pattern when it runs as one, held apart so that
    // its operators' references stay valid (null when the streamed shape's
    // own pattern serves).
    std::unique_ptr<const syntax::PathPattern> collapsed;
    const MatchOp* collapsed_op = nullptr;
    support::HashMap<const syntax::PathPattern*, typename Matcher::OpPtr> ops;
    // For the print: statements from here on are counted (0: none), and
    // OPTIONAL statements are pushed into the join engine.
    std::size_t counted_from = 0;
    bool pushdown = false;
    // How each statement meets the rows before it, when the chain runs
    // statement by statement.
    std::vector<StatementStep> steps;

    const MatchOp* find(const syntax::PathPattern* pattern) const {
        const auto it = ops.find(pattern);
        return it != ops.end() ? it->second.get() : nullptr;
    }

    const MatchOp& add(Matcher& matcher, const syntax::PathPattern& pattern) {
        auto [it, inserted] = ops.try_emplace(&pattern);
        if (inserted) it->second = matcher.compile(pattern);
        return *it->second;
    }

    plan::Operator describe() const override {
        if (collapsed_op != nullptr) return collapsed_op->describe();
        const auto statement = [&](std::size_t i) {
            const MatchOp* op = find(&query->matches[i].pattern);
            KELVRA_CHECK(op != nullptr, "a statement of a compiled chain without its operators");
            return op->describe();
        };
        plan::Operator rows = statement(0);
        for (std::size_t i = 1; i < query->matches.size(); ++i) {
            const syntax::MatchStatement& m = query->matches[i];
            plan::Operator next;
            next.kind = m.is_optional() ? plan::OpKind::OptionalJoin : plan::OpKind::NaturalJoin;
            if (m.is_optional() && pushdown) next.detail = "pushdown";
            if (counted_from != 0 && i >= counted_from) next.detail += ", counted";
            next.inputs.push_back(std::move(rows));
            next.inputs.push_back(statement(i));
            rows = std::move(next);
        }
        return rows;
    }
};

template <model::GraphAccess G>
std::unique_ptr<const exec::CompiledMatch> Runtime<G>::compile_chain(const syntax::Query& query,
                                                                     const plan::StreamShape* shape,
                                                                     std::size_t counted_from) {
    if (query.matches.empty()) return nullptr;
    auto chain = std::make_unique<CompiledChain>();
    chain->query = &query;
    chain->counted_from = counted_from;
    chain->pushdown = settings_.chain.optional_pushdown && join_engine_on();
    const bool collapsed = !query.has_any_optional() && !query.has_any_selected();
    if (shape != nullptr) {
        // A streamed shape's pattern is the chain's collapsed pattern, when
        // it has one.
        if (shape->pattern) {
            const MatchOp& op = chain->add(matcher_, *shape->pattern);
            if (collapsed) chain->collapsed_op = &op;
        }
        if (shape->counted && shape->counted->head && shape->counted->head->pattern)
            chain->add(matcher_, *shape->counted->head->pattern);
    }
    if (collapsed && chain->collapsed_op == nullptr) {
        chain->collapsed = std::make_unique<const syntax::PathPattern>(query.collapsed_pattern());
        chain->collapsed_op = &chain->add(matcher_, *chain->collapsed);
    }
    if (!collapsed) {
        for (const syntax::MatchStatement& m : query.matches) chain->add(matcher_, m.pattern);
        chain->steps = chain_steps(query, query.matches.size(), settings_.chain);
    }
    return chain;
}

template <model::GraphAccess G>
Runtime<G>::ChainScope::ChainScope(Runtime& rt, const exec::CompiledMatch* compiled)
    : rt_(rt), saved_(rt.active_chain_) {
    const CompiledChain* chain = nullptr;
    if (compiled != nullptr) {
        chain = dynamic_cast<const CompiledChain*>(compiled);
        KELVRA_CHECK(chain != nullptr, "a compiled chain of another host reached the runtime");
    }
    rt.active_chain_ = chain;
}

template <model::GraphAccess G>
const typename Runtime<G>::MatchOp* Runtime<G>::compiled_op(const syntax::PathPattern* pattern) const {
    if (active_chain_ == nullptr || pattern == nullptr) return nullptr;
    return active_chain_->find(pattern);
}

template <model::GraphAccess G>
const typename Runtime<G>::MatchOp* Runtime<G>::compiled_collapsed(const syntax::Query& query) const {
    if (active_chain_ == nullptr || active_chain_->query != &query) return nullptr;
    return active_chain_->collapsed_op;
}

template <model::GraphAccess G>
const std::vector<StatementStep>* Runtime<G>::compiled_steps(const syntax::Query& query) const {
    if (active_chain_ == nullptr || active_chain_->query != &query || active_chain_->steps.empty()) return nullptr;
    return &active_chain_->steps;
}

using Store = store::LazyGraphStore;
template std::unique_ptr<const exec::CompiledMatch> Runtime<Store>::compile_chain(const syntax::Query&,
                                                                                 const plan::StreamShape*,
                                                                                 std::size_t);
template Runtime<Store>::ChainScope::ChainScope(Runtime&, const exec::CompiledMatch*);
template const Runtime<Store>::MatchOp* Runtime<Store>::compiled_op(const syntax::PathPattern*) const;
template const Runtime<Store>::MatchOp* Runtime<Store>::compiled_collapsed(const syntax::Query&) const;
template const std::vector<StatementStep>* Runtime<Store>::compiled_steps(const syntax::Query&) const;

}  // namespace kelvra::runtime::engine
