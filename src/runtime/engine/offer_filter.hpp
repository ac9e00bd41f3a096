// The conditions of an offered pattern applied to the join engine's rows
// (`OfferFilter`): a row on which some condition fails never reaches the
// consumer behind. The parts of the conditions the engine can take over are
// set apart for it: comparisons of two node variables that its search binds
// (`compared`), and NOT EXISTS of one edge pattern, which a count may take
// apart (`absent`).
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

class OfferFilter final : public RowConsumer {
public:
    // `conds`, `scope` and the offer's pattern must outlive the filter. While
    // a list comprehension binds a name, every part is evaluated.
    OfferFilter(std::span<const syntax::Expr* const> conds, const JoinOffer& offer, VarTable& vars,
                const ComprehensionScope& scope, ConditionEval& eval, RowConsumer& next);
    ~OfferFilter();

    // The parts the engine checks itself while it searches.
    std::span<const NodeComparison> compared() const noexcept;
    // The NOT EXISTS parts whose body is one edge pattern.
    std::span<const AbsentPattern> absent() const noexcept;
    // Whether every part left to test is a NOT EXISTS of `absent`, so that a
    // count without those edges answers all of them.
    bool only_absent() const noexcept;
    // Whether no part is left to test on the rows.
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
