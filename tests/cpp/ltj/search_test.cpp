// A piece of the entry that the end-to-end tests do not pin down: the
// variable weights.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/ltj/ltj_entry.hpp"

namespace kelvra::test {
namespace {

using namespace runtime::ltj;
using Ids = std::vector<std::uint32_t>;

TEST(Weights, EqualityThenIdSetThenComparisonThenLabel) {
    const auto filter = [](std::uint8_t var, decltype(FilterKind::test) test) {
        return ExtractedFilter{{var}, FilterKind{var, std::move(test)}};
    };
    const std::vector<ExtractedFilter> filters{
        filter(0, PropFilter{"k", model::Value(1), syntax::BinOp::Eq}),
        filter(0, LabelFilter{"A", types::LabelType::label("A")}),
        filter(1, InSetFilter{std::make_shared<const Ids>(Ids{1})}),
        filter(2, PropFilter{"k", model::Value(1), syntax::BinOp::Ne}),
        filter(3, LabelFilter{"A", types::LabelType::label("A")}),
    };
    EXPECT_EQ(estimate_var_weights(5, filters, 100), (std::vector<std::size_t>{1, 2, 10, 25, 100}));
    // Small indexes: a comparison below 3 and a label below 12 tuples weigh 2.
    EXPECT_EQ(estimate_var_weights(5, filters, 11), (std::vector<std::size_t>{1, 2, 2, 2, 11}));
    EXPECT_EQ(estimate_var_weights(1, {}, 0), (std::vector<std::size_t>{1}));
}

}  // namespace
}  // namespace kelvra::test
