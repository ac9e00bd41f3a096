// The defaults of the host's optional parts: a host that reads no columns as
// ints or otherwise, compiles nothing, counts no walks and notes no searches.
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
