// The query runtime as the runtime of data-manipulation statements.
#include "runtime/dm/engine_runtime.hpp"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/dm/column_match.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "support/env.hpp"

namespace kelvra::runtime::dm {

namespace {

// The expressions and INSERT patterns of an operation, for the subquery
// bodies they hold.
void operation_syntax(const syntax::DmOp& op, std::vector<const syntax::Expr*>& exprs,
                      std::vector<const syntax::PathPattern*>& patterns) {
    std::visit(
        [&](const auto& node) {
            using T = std::decay_t<decltype(node)>;
            if constexpr (std::is_same_v<T, syntax::DmOp::Insert>) {
                for (const syntax::PathPattern& p : node.patterns) patterns.push_back(&p);
            } else if constexpr (std::is_same_v<T, syntax::DmOp::Delete>) {
                for (const syntax::Expr& e : node.targets) exprs.push_back(&e);
            } else if constexpr (std::is_same_v<T, syntax::DmOp::Set>) {
                for (const syntax::SetItem& item : node.items) {
                    if (const auto* prop = std::get_if<syntax::SetItem::Property>(&item.node)) {
                        exprs.push_back(&prop->value);
                    } else if (const auto* all = std::get_if<syntax::SetItem::AllProperties>(&item.node)) {
                        for (const auto& field : all->fields) exprs.push_back(&field.second);
                    }
                }
            }
        },
        op.node);
}

bool batch_set_disabled() { return support::env_switch_set("KELVRA_DISABLE_BATCH_SET"); }

}  // namespace

EngineRuntime::EngineRuntime(const store::LazyGraphStore& store, engine::IndexHandle index, engine::IndexHandle anydir)
    : rt_(store, store_runtime_parts(store, std::move(index), std::move(anydir))) {}

engine::ExprResult EngineRuntime::eval(const syntax::Expr& expr, const Assignment& row) {
    return rt_.run_expr(expr, row);
}

bool EngineRuntime::batch_updates() const { return !support::env_cached<&batch_set_disabled>(); }

std::optional<model::IdList> EngineRuntime::match_nodes(const syntax::Query& query, std::span<const std::string> reads,
                                                        NodeReads& read_values) {
    if (rt_.column_scan_disabled()) return std::nullopt;
    return column_match_nodes(rt_.store(), query, true, reads, &read_values);
}

void EngineRuntime::begin_statement(const syntax::Query* match, const syntax::DmOp& op) {
    std::vector<const syntax::Expr*> exprs;
    std::vector<const syntax::PathPattern*> patterns;
    operation_syntax(op, exprs, patterns);
    rt_.compile_statement(match, exprs, patterns);
}

std::expected<IntermediateResult, std::string> EngineRuntime::match_rows(const syntax::Query& query,
                                                                         std::size_t cap) {
    if (!rt_.column_scan_disabled()) {
        if (auto rows = column_match_rows(rt_.store(), query, rt_.vars(), cap)) return std::move(*rows);
    }
    // Inside a statement its chain is compiled already.
    return rt_.statement_compiled() ? rt_.run_match_chain(query, cap) : rt_.run_compiled_chain(query, cap);
}

}  // namespace kelvra::runtime::dm
