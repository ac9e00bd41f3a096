/*
 * Checks the set functions of the grouped projection through three entry points.
 * reduce_general_set folds a ready List. An Accumulator takes argument results one at a time (add)
 * or as counted copies (add_times) and is used up by finish. fold_elementwise folds the elements
 * of one list value. The cases fix which inputs are skipped (nulls, errors, values of another
 * kind), what grouping equality treats as distinct, how Int sums wrap and turn into Float sums,
 * and what each function gives over no values.
 */
#include "runtime/engine/aggregate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace kelvra::runtime::engine {
namespace {

using model::List;
using model::Record;
using model::Value;

// NaN and its negation are fed as separate rows to show that DISTINCT puts every NaN into one
// group.
const double nan = std::numeric_limits<double>::quiet_NaN();
// int_max + 1 is the wrap case: the Int sum comes out as int_min rather than failing or widening.
const std::int64_t int_max = std::numeric_limits<std::int64_t>::max();
const std::int64_t int_min = std::numeric_limits<std::int64_t>::min();

// Folds `rows` (one argument result per row) as the grouped projection does.
Value fold_rows(SetFunction kind, bool distinct, const std::vector<ExprResult>& rows) {
    // One Accumulator stands for one group. finish is called on an rvalue, so the accumulator is
    // spent and is not touched afterwards.
    Accumulator acc(kind, distinct);
    for (const ExprResult& r : rows) acc.add(r);
    return std::move(acc).finish();
}

void expect_same(const Value& got, const Value& want, const std::string& what) {
    // The kind is asserted first and on its own, so a result of the wrong kind fails here whatever
    // Value equality says about it.
    ASSERT_EQ(got.kind(), want.kind()) << what << ": got " << got;
    EXPECT_EQ(got, want) << what;
}

TEST(Aggregate, SetFunctionsOverValues) {
    struct Case {
        std::string what;
        SetFunction kind;
        List values;
        Value want;
    };
    // For MIN and MAX the first non-null value sets the kind that competes, and later values of
    // another kind are passed over. So {"b", 2, "a"} gives "a" and {2, "b", "a"} gives 2. Int and
    // Float compare with each other, and an equal later value does not replace the kept one.
    // COLLECT_LIST leaves out the record whose fields are all null but keeps the empty record.
    const std::vector<Case> cases = {
        {"COUNT", SetFunction::Count, {Value(1), Value("a"), Value(List{})}, Value(3)},
        {"SUM ints", SetFunction::Sum, {Value(1), Value(2), Value(3)}, Value(6)},
        {"SUM mixed", SetFunction::Sum, {Value(1), Value(2.5), Value(3)}, Value(6.5)},
        {"SUM skips non-numbers", SetFunction::Sum, {Value("x"), Value(2), Value(true)}, Value(2)},
        {"SUM strings only", SetFunction::Sum, {Value("a"), Value("b")}, Value()},
        {"SUM wraps", SetFunction::Sum, {Value(int_max), Value(1)}, Value(int_min)},
        // The integer sum so far (wrapped) becomes a double when the first Float arrives.
        {"SUM wraps then floats", SetFunction::Sum, {Value(int_max), Value(1), Value(0.5)},
         Value(static_cast<double>(int_min) + 0.5)},
        {"AVG", SetFunction::Avg, {Value(1), Value(2)}, Value(1.5)},
        {"AVG skips non-numbers", SetFunction::Avg, {Value(1), Value("x"), Value(2.0)}, Value(1.5)},
        {"AVG strings only", SetFunction::Avg, {Value("x")}, Value()},
        {"MAX without order", SetFunction::Max, {Value(3), Value("a")}, Value(3)},
        {"MIN strings later", SetFunction::Min, {Value("b"), Value(2), Value("a")}, Value("a")},
        {"MIN number first", SetFunction::Min, {Value(2), Value("b"), Value("a")}, Value(2)},
        {"MIN mixed numbers", SetFunction::Min, {Value(2), Value(1.5), Value(1)}, Value(1)},
        {"MAX keeps the first of equals", SetFunction::Max, {Value(2), Value(2.0)}, Value(2)},
        {"MAX dates", SetFunction::Max, {Value::date(3), Value::date(9), Value::date(-1)}, Value::date(9)},
        {"COLLECT_LIST", SetFunction::CollectList,
         {Value(1), Value(Record{{"a", Value()}, {"b", Value()}}), Value(Record{}), Value(Record{{"a", 1}})},
         Value(List{Value(1), Value(Record{}), Value(Record{{"a", 1}})})},
    };
    // Every case goes through reduce_general_set, which takes no DISTINCT flag.
    for (const Case& c : cases) expect_same(reduce_general_set(c.kind, c.values), c.want, c.what);
}

TEST(Aggregate, ResultsOverNoValues) {
    // Over no values COUNT gives 0 and COLLECT_LIST the empty list; the other functions give null.
    expect_same(reduce_general_set(SetFunction::Count, {}), Value(0), "COUNT");
    expect_same(reduce_general_set(SetFunction::Sum, {}), Value(), "SUM");
    expect_same(reduce_general_set(SetFunction::Avg, {}), Value(), "AVG");
    expect_same(reduce_general_set(SetFunction::Min, {}), Value(), "MIN");
    expect_same(reduce_general_set(SetFunction::Max, {}), Value(), "MAX");
    expect_same(reduce_general_set(SetFunction::CollectList, {}), Value(List{}), "COLLECT_LIST");
}

TEST(Aggregate, RowsSkipNullsAndErrorsAndDistinctUsesGroupingEquality) {
    // Of the nine rows, the null and the error are skipped, leaving 7 for COUNT. Under DISTINCT
    // the rest fall into 4 groups: Int 1 (twice), Float 1.0, the two NaNs and the two zeros.
    const std::vector<ExprResult> rows = {Value(1), Value(), eval_error("division by zero"), Value(1.0), Value(1),
                                          Value(nan), Value(-nan), Value(0.0), Value(-0.0)};
    expect_same(fold_rows(SetFunction::Count, false, rows), Value(7), "COUNT");
    // 1 and 1.0 differ; NaNs are one value; -0.0 equals 0.0.
    expect_same(fold_rows(SetFunction::Count, true, rows), Value(4), "COUNT DISTINCT");
    // DISTINCT keeps the first row of each group in arrival order, which the index checks below
    // rely on.
    const Value collected = fold_rows(SetFunction::CollectList, true, rows);
    ASSERT_TRUE(collected.is_list());
    ASSERT_EQ(collected.as_list().size(), 4u);
    EXPECT_EQ(collected.as_list()[0], Value(1));
    EXPECT_EQ(collected.as_list()[1], Value(1.0));
    EXPECT_TRUE(std::isnan(collected.as_list()[2].as_float()));
    EXPECT_FALSE(std::signbit(collected.as_list()[3].as_float()));  // the first of 0.0 and -0.0
    // The repeated 2 is counted once: 2 + 3 = 5.
    expect_same(fold_rows(SetFunction::Sum, true, {Value(2), Value(2), Value(3)}), Value(5), "SUM DISTINCT");
    // A group whose every row is null or an error sums to null, as an empty group does.
    expect_same(fold_rows(SetFunction::Sum, false, {Value(), eval_error("x")}), Value(), "SUM of nothing");
    // [1, 2] twice and [2, 1] once: lists compare element by element in order, so they form 2
    // groups.
    expect_same(fold_rows(SetFunction::Count, true, {Value(List{1, 2}), Value(List{1, 2}), Value(List{2, 1})}),
                Value(2), "COUNT DISTINCT lists");
}

TEST(Aggregate, CopiesOfARowFoldAsTheRowsWould) {
    // Each case: (argument, copies) in turn, then the same rows one by one.
    struct Case {
        std::string what;
        SetFunction kind;
        bool distinct;
        std::vector<std::pair<ExprResult, std::uint64_t>> rows;
    };
    const std::vector<Case> cases = {
        {"SUM of Ints", SetFunction::Sum, false, {{Value(3), 5}, {Value(-7), 2}, {Value(), 4}, {Value("x"), 3}}},
        {"SUM meeting a Float", SetFunction::Sum, false, {{Value(3), 5}, {Value(0.5), 3}, {Value(2), 4}}},
        {"SUM wrapping", SetFunction::Sum, false, {{Value(int_max), 3}, {Value(int_min), 3}, {Value(1), 2}}},
        {"AVG", SetFunction::Avg, false, {{Value(4), 3}, {Value(1.5), 2}, {eval_error("x"), 5}, {Value(true), 1}}},
        {"AVG of nothing", SetFunction::Avg, false, {{Value(), 6}}},
        {"SUM DISTINCT", SetFunction::Sum, true, {{Value(3), 5}, {Value(3), 2}, {Value(4), 2}}},
        {"COUNT", SetFunction::Count, false, {{Value(1), 4}, {Value(), 2}, {Value("a"), 3}}},
        {"COLLECT_LIST", SetFunction::CollectList, false, {{Value(1), 2}, {Value("a"), 3}}},
        {"MAX", SetFunction::Max, false, {{Value(1), 2}, {Value("a"), 3}, {Value(5), 1}}},
    };
    for (const Case& c : cases) {
        // add_times(arg, n) must give the same result as n calls of add with arg. The cases cover
        // skipped kinds, a Float arriving mid-sum, wrapping, DISTINCT and the non-numeric
        // functions.
        Accumulator counted(c.kind, c.distinct);
        std::vector<ExprResult> one_by_one;
        for (const auto& [arg, n] : c.rows) {
            counted.add_times(arg, n);
            one_by_one.insert(one_by_one.end(), n, arg);
        }
        expect_same(std::move(counted).finish(), fold_rows(c.kind, c.distinct, one_by_one), c.what);
    }
}

TEST(Aggregate, CopiesBeyondAnyListingFoldAtOnce) {
    // As many copies as no listing could make (the walks handed over stay
    // below the largest int in all): an Int sum wraps modulo 2^64, an
    // average takes every copy.
    const std::uint64_t n = std::uint64_t{1} << 61;
    Accumulator sum(SetFunction::Sum, false);
    // 6 · 2^61 = 2^63 + 2^62, which wraps modulo 2^64 to -2^62, that is int_min / 2; the three 1s
    // then add 3.
    sum.add_times(Value(6), n);
    sum.add_times(Value(1), 3);
    expect_same(std::move(sum).finish(), Value(int_min / 2 + 3), "SUM");
    Accumulator avg(SetFunction::Avg, false);
    // (2n + 5n) / 2n = 3.5: the count is the total of copies, not the number of add_times calls.
    avg.add_times(Value(2), n);
    avg.add_times(Value(5.0), n);
    expect_same(std::move(avg).finish(), Value(3.5), "AVG");
    Accumulator floats(SetFunction::Sum, false);
    // The Int sum 14 turns into a double when the Float copies arrive, and the result matches 0.25
    // · n added to it.
    floats.add_times(Value(7), 2);
    floats.add_times(Value(0.25), n);
    expect_same(std::move(floats).finish(), Value(14.0 + 0.25 * static_cast<double>(n)), "SUM of Floats");
}

TEST(Aggregate, ElementwiseFold) {
    // For [1, null, 2, 2]: SUM is 5, SUM DISTINCT is 1 + 2 = 3, and COUNT is 3 since the null is
    // skipped.
    const ExprResult list = Value(List{Value(1), Value(), Value(2), Value(2)});
    expect_same(*fold_elementwise(SetFunction::Sum, false, list), Value(5), "SUM");
    expect_same(*fold_elementwise(SetFunction::Sum, true, list), Value(3), "SUM DISTINCT");
    expect_same(*fold_elementwise(SetFunction::Count, false, list), Value(3), "COUNT skips nulls");
    // A null list folds as the empty list.
    expect_same(*fold_elementwise(SetFunction::Sum, false, Value()), Value(), "SUM of null");
    expect_same(*fold_elementwise(SetFunction::Count, false, Value()), Value(0), "COUNT of null");
    expect_same(*fold_elementwise(SetFunction::CollectList, false, Value()), Value(List{}), "COLLECT of null");
    // A value that is not a list gives null, even for COUNT.
    expect_same(*fold_elementwise(SetFunction::Count, false, Value(3)), Value(), "COUNT of a non-list");
    // An error as the argument comes back with its message unchanged instead of being folded.
    const ExprResult failed = fold_elementwise(SetFunction::Count, false, eval_error("variable 'x' has no id"));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "variable 'x' has no id");
}

}  // namespace
}  // namespace kelvra::runtime::engine
