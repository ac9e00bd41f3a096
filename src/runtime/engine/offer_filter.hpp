// The conditions of an offered pattern applied to the join engine's rows
// (`OfferFilter`), with the parts the engine can take over set apart for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "runtime/assignment.hpp"
#include "runtime/engine/expr_result.hpp"
#include "runtime/engine/join_engine.hpp"
#include "runtime/engine/row_consumer.hpp"
#include "runtime/var_table.hpp"
#include "syntax/expr.hpp"

namespace kelvra::runtime::engine {

class ComprehensionScope;

// How a condition is evaluated on a row.
class ConditionEval {
public:
    virtual ExprResult eval(const syntax::Expr& cond, const Assignment& row) = 0;

protected:
    ~ConditionEval() = default;
};

// Passes on only the rows on which every condition holds.
class OfferFilter final : public RowConsumer {
public:
    // `conds`, `scope` and the offer's pattern must outlive the filter.
    OfferFilter(std::span<const syntax::Expr* const> conds, const JoinOffer& offer, VarTable& vars,
                const ComprehensionScope& scope, ConditionEval& eval, RowConsumer& next);
    ~OfferFilter();

    // Comparisons of two node variables the engine's search binds and checks.
    std::span<const NodeComparison> compared() const noexcept;
    // The NOT EXISTS parts whose body is one edge pattern, which a count may take apart.
    std::span<const AbsentPattern> absent() const noexcept;
    // Whether every part left to test is one of `absent`.
    bool only_absent() const noexcept;
    bool nothing_to_test() const noexcept;

    Content content() const override;
    std::optional<std::set<std::string>> read_vars() const override;
    bool accept(ResultRow& row) override;
    bool accept_count(ResultRow& row, std::uint64_t n) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::engine
