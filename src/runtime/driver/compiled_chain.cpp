// The pattern side of a statement's source compiled once, when its executor
// is built: each pattern the MATCH chain runs through the matcher (the
// collapsed pattern of a chain of plain statements, else every statement's
// pattern, and the patterns of the shape the source streams) turned into its
// tree of pattern operators, and how each statement meets the rows before it
// (`StatementStep`) decided, with the endpoint patterns a pinned shortest
// search of a step may match. While the source runs, the runtime takes those
// operators and steps instead of making them again. The bodies of the
// subqueries the statement evaluates (and of theirs) are compiled with it, so
// that a body run once per outer row does not compile its patterns each time;
// a chain stays in effect for the whole statement (`ChainScope` around the
// executor tree, `CompiledStatement` around data manipulation), so that a
// body evaluated after the source has returned finds its operators too.
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/engine/joins.hpp"
#include "runtime/engine/match_pattern.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/driver/subquery_bodies.hpp"
#include "runtime/engine/shortest.hpp"
#include "runtime/exec/host.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::driver {

template <model::GraphAccess G>
struct Runtime<G>::CompiledChain final : exec::CompiledMatch {
    using Matcher = engine::PathMatcher;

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
    std::vector<engine::StatementStep> steps;

    // A subquery body's chain, compiled as the statement's own.
    struct Body {
        std::unique_ptr<const syntax::PathPattern> collapsed;
        const MatchOp* collapsed_op = nullptr;
        std::vector<engine::StatementStep> steps;
    };
    // By the body's address; their patterns' operators are in `ops`.
    support::HashMap<const syntax::Query*, Body> bodies;

    const MatchOp* find(const syntax::PathPattern* pattern) const {
        const auto it = ops.find(pattern);
        return it != ops.end() ? it->second.get() : nullptr;
    }

    const MatchOp& add(Matcher& matcher, const syntax::PathPattern& pattern) {
        auto [it, inserted] = ops.try_emplace(&pattern);
        if (inserted) it->second = matcher.compile(pattern);
        return *it->second;
    }

    // Compiles the endpoint patterns that the pinned shortest searches of
    // `steps` may match, so that a search run for the step finds them here.
    void add_pinned_ends(Matcher& matcher, const std::vector<engine::StatementStep>& steps) {
        for (const engine::StatementStep& step : steps) {
            if (!step.pinned) continue;
            for (const engine::BfsEndpointPlan* end : {&step.pinned->shape.left_end, &step.pinned->shape.right_end})
                if (end->kind != engine::BfsEndpointPlan::Kind::Any) add(matcher, *end->pattern);
        }
    }

    const Body* body(const syntax::Query& q) const {
        const auto it = bodies.find(&q);
        return it != bodies.end() ? &it->second : nullptr;
    }

    // The collapsed operator and the steps compiled for `q`, the chain's own
    // query or one of its bodies; false when `q` is neither.
    bool compiled_for(const syntax::Query& q, const MatchOp*& op,
                      const std::vector<engine::StatementStep>*& out) const {
        if (query == &q) {
            op = collapsed_op;
            out = &steps;
            return true;
        }
        const Body* b = body(q);
        if (b == nullptr) return false;
        op = b->collapsed_op;
        out = &b->steps;
        return true;
    }

    // The same asked of the chains in effect, innermost first: the first
    // that compiled `q` answers.
    static bool compiled_for(const ChainScope* scope, const syntax::Query& q, const MatchOp*& op,
                             const std::vector<engine::StatementStep>*& out) {
        for (; scope != nullptr; scope = scope->outer()) {
            if (scope->chain() != nullptr && scope->chain()->compiled_for(q, op, out)) return true;
        }
        return false;
    }

    // Compiles the bodies of the subqueries that the compiled patterns and
    // `q`'s other expressions (when given) hold, and the bodies nested in
    // those.
    void add_bodies(Matcher& matcher, const engine::ChainSettings& settings, const syntax::Query* q) {
        std::vector<const syntax::PathPattern*> patterns;
        patterns.reserve(ops.size());
        for (const auto& entry : ops) patterns.push_back(entry.first);
        auto visit = [&](const syntax::Expr::Subquery& sub) { add_body(matcher, settings, *sub.body); };
        for (const syntax::PathPattern* p : patterns) for_each_body(*p, visit);
        if (q != nullptr) for_each_body(*q, visit);
    }

    void add_body(Matcher& matcher, const engine::ChainSettings& settings, const syntax::Query& q) {
        if (q.matches.empty() || bodies.contains(&q)) return;
        Body b;
        // What the runtime's chain runs for the body: its collapsed pattern,
        // or its statements one by one.
        std::vector<const syntax::PathPattern*> patterns;
        if (!q.has_any_optional() && !q.has_any_selected()) {
            b.collapsed = std::make_unique<const syntax::PathPattern>(q.collapsed_pattern());
            b.collapsed_op = &add(matcher, *b.collapsed);
            patterns.push_back(b.collapsed.get());
        } else {
            for (const syntax::MatchStatement& m : q.matches) {
                add(matcher, m.pattern);
                patterns.push_back(&m.pattern);
            }
            b.steps = chain_steps(q, q.matches.size(), settings);
            add_pinned_ends(matcher, b.steps);
        }
        bodies.emplace(&q, std::move(b));
        auto visit = [&](const syntax::Expr::Subquery& sub) { add_body(matcher, settings, *sub.body); };
        for (const syntax::PathPattern* p : patterns) for_each_body(*p, visit);
        for_each_body(q, visit);
    }

    // The chain's operators compiled for `query`, with the patterns of
    // `shape` when given; its subquery bodies are left to `add_bodies`.
    static std::unique_ptr<CompiledChain> of_query(Runtime& rt, const syntax::Query& query,
                                                   const plan::StreamShape* shape, std::size_t counted_from);

    engine::Operator describe() const override {
        if (collapsed_op != nullptr) return collapsed_op->describe();
        KELVRA_CHECK(query != nullptr, "the print of a compiled chain without statements");
        return plan::statement_joins(*query, pushdown, counted_from, [&](std::size_t i) {
            const MatchOp* op = find(&query->matches[i].pattern);
            KELVRA_CHECK(op != nullptr, "a statement of a compiled chain without its operators");
            return op->describe();
        });
    }
};

template <model::GraphAccess G>
std::unique_ptr<typename Runtime<G>::CompiledChain> Runtime<G>::CompiledChain::of_query(
    Runtime& rt, const syntax::Query& query, const plan::StreamShape* shape, std::size_t counted_from) {
    Matcher& matcher = rt.matcher_;
    auto chain = std::make_unique<CompiledChain>();
    chain->query = &query;
    chain->counted_from = counted_from;
    chain->pushdown = rt.settings_.chain.optional_pushdown && rt.join_engine_on();
    const bool collapsed = !query.has_any_optional() && !query.has_any_selected();
    if (shape != nullptr) {
        // A streamed shape's pattern is the chain's collapsed pattern, when
        // it has one.
        if (shape->pattern) {
            const MatchOp& op = chain->add(matcher, *shape->pattern);
            if (collapsed) chain->collapsed_op = &op;
        }
        if (shape->counted && shape->counted->head && shape->counted->head->pattern)
            chain->add(matcher, *shape->counted->head->pattern);
    }
    if (collapsed && chain->collapsed_op == nullptr) {
        chain->collapsed = std::make_unique<const syntax::PathPattern>(query.collapsed_pattern());
        chain->collapsed_op = &chain->add(matcher, *chain->collapsed);
    }
    if (!collapsed) {
        for (const syntax::MatchStatement& m : query.matches) chain->add(matcher, m.pattern);
        chain->steps = chain_steps(query, query.matches.size(), rt.settings_.chain);
        chain->add_pinned_ends(matcher, chain->steps);
    }
    return chain;
}

template <model::GraphAccess G>
std::unique_ptr<const exec::CompiledMatch> Runtime<G>::compile_chain(const syntax::Query& query,
                                                                     const plan::StreamShape* shape,
                                                                     std::size_t counted_from) {
    if (query.matches.empty()) return nullptr;
    std::unique_ptr<CompiledChain> chain = CompiledChain::of_query(*this, query, shape, counted_from);
    chain->add_bodies(matcher_, settings_.chain, &query);
    return chain;
}

template <model::GraphAccess G>
std::unique_ptr<const exec::CompiledMatch> Runtime<G>::compile_pattern(const syntax::PathPattern& pattern) {
    auto chain = std::make_unique<CompiledChain>();
    chain->collapsed_op = &chain->add(matcher_, pattern);
    chain->add_bodies(matcher_, settings_.chain, nullptr);
    return chain;
}

template <model::GraphAccess G>
std::unique_ptr<const exec::CompiledMatch> Runtime<G>::compile_statement_chain(
    const syntax::Query* match, std::span<const syntax::Expr* const> exprs,
    std::span<const syntax::PathPattern* const> patterns) {
    std::unique_ptr<CompiledChain> chain = match != nullptr && !match->matches.empty()
                                               ? CompiledChain::of_query(*this, *match, nullptr, 0)
                                               : std::make_unique<CompiledChain>();
    chain->add_bodies(matcher_, settings_.chain, match);
    auto visit = [&](const syntax::Expr::Subquery& sub) { chain->add_body(matcher_, settings_.chain, *sub.body); };
    for (const syntax::PathPattern* p : patterns) for_each_body(*p, visit);
    for (const syntax::Expr* e : exprs) for_each_body(*e, visit);
    return chain;
}

template <model::GraphAccess G>
Runtime<G>::ChainScope::ChainScope(Runtime& rt, const exec::CompiledMatch* compiled)
    : rt_(rt), outer_(rt.active_scope_) {
    if (compiled != nullptr) {
        chain_ = dynamic_cast<const CompiledChain*>(compiled);
        KELVRA_CHECK(chain_ != nullptr, "a compiled chain of another host reached the runtime");
    }
    rt.active_scope_ = this;
}

template <model::GraphAccess G>
const typename Runtime<G>::MatchOp* Runtime<G>::compiled_op(const syntax::PathPattern* pattern) const {
    if (pattern == nullptr) return nullptr;
    for (const ChainScope* scope = active_scope_; scope != nullptr; scope = scope->outer()) {
        if (scope->chain() == nullptr) continue;
        if (const MatchOp* op = scope->chain()->find(pattern)) return op;
    }
    return nullptr;
}

template <model::GraphAccess G>
const typename Runtime<G>::MatchOp* Runtime<G>::compiled_collapsed(const syntax::Query& query) const {
    const MatchOp* op = nullptr;
    const std::vector<engine::StatementStep>* steps = nullptr;
    return CompiledChain::compiled_for(active_scope_, query, op, steps) ? op : nullptr;
}

template <model::GraphAccess G>
const std::vector<engine::StatementStep>* Runtime<G>::compiled_steps(const syntax::Query& query) const {
    const MatchOp* op = nullptr;
    const std::vector<engine::StatementStep>* steps = nullptr;
    if (!CompiledChain::compiled_for(active_scope_, query, op, steps)) return nullptr;
    return steps->empty() ? nullptr : steps;
}

using Store = store::LazyGraphStore;
template std::unique_ptr<const exec::CompiledMatch> Runtime<Store>::compile_chain(const syntax::Query&,
                                                                                 const plan::StreamShape*,
                                                                                 std::size_t);
template std::unique_ptr<const exec::CompiledMatch> Runtime<Store>::compile_pattern(const syntax::PathPattern&);
template std::unique_ptr<const exec::CompiledMatch> Runtime<Store>::compile_statement_chain(
    const syntax::Query*, std::span<const syntax::Expr* const>, std::span<const syntax::PathPattern* const>);
template Runtime<Store>::ChainScope::ChainScope(Runtime&, const exec::CompiledMatch*);
template const Runtime<Store>::MatchOp* Runtime<Store>::compiled_op(const syntax::PathPattern*) const;
template const Runtime<Store>::MatchOp* Runtime<Store>::compiled_collapsed(const syntax::Query&) const;
template const std::vector<engine::StatementStep>* Runtime<Store>::compiled_steps(const syntax::Query&) const;

}  // namespace kelvra::runtime::driver
