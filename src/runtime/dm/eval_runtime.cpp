// The evaluator-backed DmRuntime.
#include "runtime/dm/eval_runtime.hpp"

#include <utility>

#include "runtime/engine/eval_context.hpp"
#include "runtime/engine/graph_view.hpp"
#include "runtime/engine/builtins.hpp"
#include "store/lazy_graph_store.hpp"
#include "vector/vector_set.hpp"

namespace kelvra::runtime::dm {

// The reader through which the VECTOR built-in sees a store's vector
// attributes: the attribute's set, then the node's row in it.
namespace {

template <model::GraphAccess G>
struct StoreVectors final : engine::VectorReader {
    explicit StoreVectors(const G& store) noexcept : store(store) {}
    const G& store;

    engine::VectorLookup vector_row(std::string_view attribute, std::uint32_t node) const override {
        const vector::VectorSet* set = store.vectors(attribute);
        // A store without the attribute gives a default lookup; a found attribute sets
        // attribute_loaded whatever `row` gives for the node.
        if (set == nullptr) return {};
        return engine::VectorLookup{.attribute_loaded = true, .row = set->row(node)};
    }
};

}  // namespace

EvalRuntime::EvalRuntime(const store::LazyGraphStore& store, MatchSource source)
    : store_(store), source_(std::move(source)) {}

std::expected<IntermediateResult, std::string> EvalRuntime::match_rows(const syntax::Query& query, std::size_t cap) {
    IntermediateResult rows;
    // Without a source every MATCH part succeeds with zero rows, and `cap` goes unused.
    if (!source_) return rows;
    // The source keys its bindings by ids of `vars_`, the same table `eval` reads, so row ids
    // agree with what expressions see.
    std::vector<Assignment> bindings = source_(query, cap, vars_);
    rows.reserve(bindings.size());
    for (Assignment& a : bindings) {
        // Each binding moves into a fresh row; the row's other fields keep their defaults.
        rows.emplace_back();
        rows.back().assignment = std::move(a);
    }
    return rows;
}

engine::ExprResult EvalRuntime::eval(const syntax::Expr& expr, const Assignment& row) {
    // The reader and view are rebuilt per call and only borrowed by `ctx`; `this` is passed as the
    // subquery runner.
    const StoreVectors<store::LazyGraphStore> vectors{store_};
    const engine::GraphViewOf<store::LazyGraphStore> view(store_);
    engine::EvalContext ctx{view, vars_, scope_, correlation_, this};
    ctx.vectors = &vectors;
    return engine::run_expr(ctx, row, expr);
}

// Both subquery hooks ignore their arguments and fail, so any expression that reaches one gives
// this error.
engine::ExprResult EvalRuntime::exists(const Assignment&, const syntax::Query&, syntax::SubqueryId, bool) {
    return engine::eval_error("subqueries are not evaluated in data manipulation here");
}

engine::ExprResult EvalRuntime::value_subquery(const Assignment&, const syntax::Query&, syntax::SubqueryId) {
    return engine::eval_error("subqueries are not evaluated in data manipulation here");
}

}  // namespace kelvra::runtime::dm
