#include "runtime/engine/pair_condition.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace kelvra::runtime::engine {
namespace {

using model::Value;
using syntax::BinOp;
using syntax::Expr;
using Tag = PairCell::Tag;

Expr at(const char* var, const char* attr) { return Expr::attr(var, attr); }
Expr num(std::int64_t v) { return Expr::constant(Value(v)); }
Expr op(BinOp o, Expr l, Expr r) { return Expr::binop(o, std::move(l), std::move(r)); }

const syntax::NameSet kLeft{"a"};
const syntax::NameSet kRight{"b"};

PairCell cell(const Value& v) { return PairCell::of(ExprResult(v)); }

// Which conditions are taken apart, into which leaves, with which key.
TEST(PairConditionCompile, SplitsConditionsIntoLeavesAndKey) {
    // a.x * 3 - b.y = a.z: leaves a.x * 3, a.z on the left, b.y on the right.
    const Expr arith = op(BinOp::Eq, op(BinOp::Sub, op(BinOp::Mul, at("a", "x"), num(3)), at("b", "y")), at("a", "z"));
    const std::optional<PairCondition> c = PairCondition::compile(arith, kLeft, kRight);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->compiled());
    EXPECT_TRUE(c->ints);
    ASSERT_EQ(c->left_leaves.size(), 2u);
    EXPECT_EQ(c->left_leaves[0]->to_string(), "(a.x * 3)");
    ASSERT_EQ(c->right_leaves.size(), 1u);
    EXPECT_TRUE(c->keys.empty());

    // b.y = a.x inside a conjunction is the key, sides swapped.
    const Expr conj = op(BinOp::And, op(BinOp::Lt, at("a", "k"), at("b", "k")), op(BinOp::Eq, at("b", "y"), at("a", "x")));
    const std::optional<PairCondition> k = PairCondition::compile(conj, kLeft, kRight);
    ASSERT_TRUE(k);
    ASSERT_EQ(k->keys.size(), 1u);
    EXPECT_FALSE(k->keys_whole);
    EXPECT_EQ(k->left_leaves[k->keys[0].left]->to_string(), "a.x");
    EXPECT_EQ(k->right_leaves[k->keys[0].right]->to_string(), "b.y");

    // Every equality of the conjunction is a key; with nothing else beside
    // them they are the whole condition.
    const Expr pair = op(BinOp::And, op(BinOp::Eq, at("a", "x"), at("b", "y")), op(BinOp::Eq, at("b", "z"), at("a", "w")));
    const std::optional<PairCondition> two = PairCondition::compile(pair, kLeft, kRight);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->keys.size(), 2u);
    EXPECT_TRUE(two->keys_whole);
    EXPECT_EQ(two->left_leaves[two->keys[1].left]->to_string(), "a.w");
    EXPECT_EQ(two->right_leaves[two->keys[1].right]->to_string(), "b.z");
    const Expr more = op(BinOp::And,
                         op(BinOp::And, op(BinOp::Eq, at("a", "x"), at("b", "y")), op(BinOp::Eq, at("b", "z"), at("a", "w"))),
                         op(BinOp::Lt, at("a", "k"), at("b", "k")));
    EXPECT_FALSE(PairCondition::compile(more, kLeft, kRight)->keys_whole);

    // Under OR an equality is no key.
    const Expr disj = op(BinOp::Or, op(BinOp::Eq, at("a", "x"), at("b", "y")), op(BinOp::Lt, at("a", "k"), num(0)));
    EXPECT_TRUE(PairCondition::compile(disj, kLeft, kRight)->keys.empty());

    // Division over both sides: only the joined row evaluates it; the key
    // still narrows the pairs.
    const Expr div = op(BinOp::And, op(BinOp::Eq, at("a", "x"), at("b", "y")),
                        op(BinOp::Ge, op(BinOp::Div, at("a", "x"), at("b", "y")), num(1)));
    const std::optional<PairCondition> d = PairCondition::compile(div, kLeft, kRight);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->compiled());
    EXPECT_EQ(d->keys.size(), 1u);

    // Not taken at all: a name bound by neither side, one side only.
    EXPECT_FALSE(PairCondition::compile(op(BinOp::Eq, at("a", "x"), at("c", "y")), kLeft, kRight));
    EXPECT_FALSE(PairCondition::compile(op(BinOp::Eq, at("a", "x"), num(1)), kLeft, kRight));
}

// The kernel over single cells gives what the evaluator gives: integer
// wrap-around, int/float equality, a NaN pair equal to the ordering
// operators, nulls, and the general route for kinds it does not compute.
TEST(PairConditionEvaluate, FollowsTheEvaluatorsRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        BinOp cmp;
        bool add;  // a.x + b.y against 0 instead of a.x against b.y
        Value left;
        Value right;
        PairVerdict want;
    };
    const Case cases[] = {
        {BinOp::Eq, false, Value(std::int64_t{1}), Value(1.0), PairVerdict::True},
        {BinOp::Eq, false, Value(nan), Value(nan), PairVerdict::NotTrue},
        {BinOp::Ne, false, Value(nan), Value(nan), PairVerdict::True},
        {BinOp::Le, false, Value(nan), Value(std::int64_t{5}), PairVerdict::True},
        {BinOp::Lt, false, Value(nan), Value(std::int64_t{5}), PairVerdict::NotTrue},
        {BinOp::Lt, false, Value(), Value(std::int64_t{5}), PairVerdict::NotTrue},
        {BinOp::Ne, false, Value(), Value(), PairVerdict::NotTrue},
        {BinOp::Lt, false, Value(false), Value(true), PairVerdict::True},
        {BinOp::Eq, false, Value("v"), Value("v"), PairVerdict::General},
        {BinOp::Lt, false, Value(std::int64_t{1}), Value(true), PairVerdict::General},
        {BinOp::Lt, true, Value(max), Value(std::int64_t{1}), PairVerdict::True},  // wraps to min
        {BinOp::Eq, true, Value(min), Value(min), PairVerdict::True},              // min + min wraps to 0
        {BinOp::Gt, true, Value(max), Value(1.0), PairVerdict::True},              // as doubles
        {BinOp::Eq, true, Value(std::int64_t{1}), Value(), PairVerdict::NotTrue},
        {BinOp::Eq, true, Value(true), Value(std::int64_t{1}), PairVerdict::General},
    };
    for (const Case& c : cases) {
        const Expr cond = c.add ? op(c.cmp, op(BinOp::Add, at("a", "x"), at("b", "y")), num(0))
                                : op(c.cmp, at("a", "x"), at("b", "y"));
        const std::optional<PairCondition> pc = PairCondition::compile(cond, kLeft, kRight);
        ASSERT_TRUE(pc && pc->compiled()) << cond.to_string();
        std::vector<PairCell> left;
        for (const Expr* leaf : pc->left_leaves) left.push_back(leaf->is<Expr::Const>() ? cell(Value(std::int64_t{0})) : cell(c.left));
        const std::vector<PairCell> right{cell(c.right)};
        EXPECT_EQ(pc->evaluate(left, right), c.want)
            << cond.to_string() << " with " << c.left.to_string() << ", " << c.right.to_string();
    }
    // An error leaf makes every condition above it fail, not the general route.
    const Expr cond = op(BinOp::Or, op(BinOp::Lt, at("a", "x"), at("b", "y")), op(BinOp::Eq, at("b", "y"), num(1)));
    const std::optional<PairCondition> pc = PairCondition::compile(cond, kLeft, kRight);
    ASSERT_TRUE(pc);
    // Leaves: a.x on the left; b.y and (b.y = 1) on the right.
    ASSERT_EQ(pc->left_leaves.size(), 1u);
    ASSERT_EQ(pc->right_leaves.size(), 2u);
    const std::vector<PairCell> left{PairCell::of(eval_error("division by zero"))};
    const std::vector<PairCell> right{cell(Value(std::int64_t{1})), cell(Value(true))};
    EXPECT_EQ(pc->evaluate(left, right), PairVerdict::NotTrue);
}

// The block program decides every integer pair as the one-pair kernel does,
// extremes included, and so do the leaves' ranges where they decide.
TEST(PairConditionEvaluate, BlockProgramAgreesWithThePairKernel) {
    // a.x * 3 - b.y * 2 + a.z > -(a.x + b.y) AND NOT (a.z = b.w) OR b.y <= a.x
    const Expr cond = op(
        BinOp::Or,
        op(BinOp::And,
           op(BinOp::Gt, op(BinOp::Add, op(BinOp::Sub, op(BinOp::Mul, at("a", "x"), num(3)), op(BinOp::Mul, at("b", "y"), num(2))), at("a", "z")),
              Expr::unop(syntax::UnOp::Neg, op(BinOp::Add, at("a", "x"), at("b", "y")))),
           Expr::unop(syntax::UnOp::Not, op(BinOp::Eq, at("a", "z"), at("b", "w")))),
        op(BinOp::Le, at("b", "y"), at("a", "x")));
    const std::optional<PairCondition> pc = PairCondition::compile(cond, kLeft, kRight);
    ASSERT_TRUE(pc && pc->ints);
    const std::size_t nl = pc->left_leaves.size();
    const std::size_t nr = pc->right_leaves.size();
    std::mt19937_64 rng(7);
    const std::int64_t extremes[] = {0, 1, -1, 2, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min()};
    const auto draw = [&] {
        return rng() % 3 == 0 ? extremes[rng() % std::size(extremes)] : static_cast<std::int64_t>(rng() % 9) - 4;
    };
    constexpr std::size_t n = 300;
    std::vector<std::int64_t> columns(n * nr);
    for (std::int64_t& v : columns) v = draw();
    std::vector<std::int64_t> scratch(pair_stack_depth * n);
    std::vector<std::uint8_t> out(n);
    std::size_t decisions = 0;
    for (int round = 0; round < 50; ++round) {
        std::vector<std::int64_t> left(nl);
        std::vector<PairCell> left_cells;
        for (std::int64_t& v : left) {
            v = draw();
            left_cells.push_back(cell(Value(v)));
        }
        pc->evaluate_ints(left, columns.data(), n, n, out.data(), scratch.data());
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<PairCell> right;
            for (std::size_t k = 0; k < nr; ++k) right.push_back(cell(Value(columns[k * n + j])));
            const bool want = pc->evaluate(left_cells, right) == PairVerdict::True;
            ASSERT_EQ(out[j] != 0, want) << "round " << round << ", right row " << j;
        }
        // A verdict decided from the leaves' ranges over a few rows is every
        // pair's verdict there.
        for (std::size_t j0 = 0; j0 + 3 <= n; j0 += 3) {
            std::vector<std::int64_t> lo(nr, std::numeric_limits<std::int64_t>::max());
            std::vector<std::int64_t> hi(nr, std::numeric_limits<std::int64_t>::min());
            for (std::size_t k = 0; k < nr; ++k) {
                for (std::size_t j = j0; j < j0 + 3; ++j) {
                    lo[k] = std::min(lo[k], columns[k * n + j]);
                    hi[k] = std::max(hi[k], columns[k * n + j]);
                }
            }
            const std::optional<bool> decided = pc->decide_ints(left, lo, hi);
            decisions += decided.has_value();
            for (std::size_t j = j0; decided && j < j0 + 3; ++j)
                ASSERT_EQ(out[j] != 0, *decided) << "round " << round << ", rows from " << j0;
        }
    }
    EXPECT_GT(decisions, 100u);
}

// Values that `=` calls equal share a hash; kinds outside it have none.
TEST(PairConditionHash, EqualValuesShareAHash) {
    EXPECT_EQ(equality_hash(Value(std::int64_t{2})), equality_hash(Value(2.0)));
    EXPECT_EQ(equality_hash(Value(0.0)), equality_hash(Value(-0.0)));
    EXPECT_EQ(equality_hash(Value("v")), equality_hash(Value(std::string("v"))));
    EXPECT_NE(equality_hash(Value(true)), equality_hash(Value(std::int64_t{1})));
    EXPECT_FALSE(equality_hash(Value()));
    EXPECT_EQ(equality_hash(Value::node(3)), equality_hash(Value::node(3)));
    EXPECT_NE(equality_hash(Value::node(3)), equality_hash(Value::edge(3)));
    EXPECT_FALSE(equality_hash(Value::date(3)));
}

}  // namespace
}  // namespace kelvra::runtime::engine
