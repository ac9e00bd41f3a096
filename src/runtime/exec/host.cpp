// The defaults of the host's optional parts: a host that reads no columns as
// ints or otherwise, compiles nothing, counts no walks and notes no searches.
//
// The executor holds no runtime of its own: each run is handed the host, so
// the tree stays the same for every run of its plan. What the host compiles
// (`CompiledMatch`) is the tree of pattern operators of a statement's MATCH
// chain (and of the streamed shape's pattern); a host that compiles nothing
// answers null, and the chain then runs uncompiled, its print taken from the
// plan. `compiled` handed back to `stream` and `match_chain` is what
// `compile_chain` gave, to `index_ordered` what `compile_pattern` gave for
// the order's pattern, or null.
//
// A shape cannot stream when it is a path search that the breadth-first
// shortcut declines; the shape's route is the plan's. `match_chain` serves
// NEAREST too, which takes no cap. `node_properties` is where a store that
// reads a column of one property at once does so. A host that counts no
// walks makes a walk-count statement fail with an internal error (the plan
// chose that route alone); one that reads no columns is never asked for a
// column scan by the plan. `count_step_matches` takes the routes `Edges`,
// `Columns` and `Pairs`, `conds` being the body's conditions, on the far
// node alone unless `Pairs`. `index_orders` is what `pre_sort_index` says.
#include "runtime/exec/host.hpp"

namespace kelvra::runtime::exec {

void Host::node_properties(std::span<const std::uint32_t> nodes, std::string_view attr, std::span<model::Value> cells,
                           std::size_t stride) {
    for (std::size_t i = 0; i < nodes.size(); ++i) cells[i * stride] = node_property(nodes[i], attr);
}

bool Host::node_int_properties(std::span<const std::uint32_t>, std::string_view, std::span<std::int64_t>) {
    return false;
}

std::unique_ptr<const CompiledMatch> Host::compile_chain(const syntax::Query&, const plan::StreamShape*, std::size_t) {
    return nullptr;
}

std::unique_ptr<const CompiledMatch> Host::compile_pattern(const syntax::PathPattern&) { return nullptr; }

std::optional<std::int64_t> Host::walk_count(const engine::WalkCountShape&) { return std::nullopt; }

std::unique_ptr<columns::ColumnSource> Host::label_columns(std::string_view) { return nullptr; }

bool Host::count_step_matches(const engine::EdgeStep&, std::span<const syntax::Expr* const>, plan::StepMatches,
                              std::span<std::uint64_t>) {
    return false;
}

bool Host::stream_noting_searches(const plan::StreamShape& shape, const CompiledMatch* compiled, std::size_t limit,
                                  engine::RowConsumer& consumer, plan::StreamAnswer* answered,
                                  engine::BfsSearchRuns&) {
    return stream(shape, compiled, limit, consumer, answered);
}

}  // namespace kelvra::runtime::exec
