// Expressions of a projection, an aggregation or a sort evaluated against
// collected binding rows by position, through the host.
#pragma once

#include <cstddef>

#include "runtime/exec/host.hpp"

namespace kelvra::runtime::exec {

struct RowEval final : engine::ProjectionEvaluator, engine::SortKeyEvaluator {
    RowEval(Host& host, const IntermediateResult& rows) noexcept : host(host), rows(rows) {}

    Host& host;
    const IntermediateResult& rows;

    engine::ExprResult eval(const syntax::Expr& expr, std::size_t row) override {
        return host.eval(expr, rows[row].assignment);
    }
    engine::ExprResult eval_empty(const syntax::Expr& expr) override { return host.eval(expr, Assignment{}); }
    bool is_elementwise(const syntax::Aggregator& agg) override { return host.is_elementwise(agg); }
};

}  // namespace kelvra::runtime::exec
