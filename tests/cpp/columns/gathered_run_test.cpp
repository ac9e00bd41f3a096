// A column program over two variables, its rows gathered by position from
// each variable's columns: every kind of column (ints, floats, strings by
// dictionary id, mixed values, a column without values) read at the rows'
// positions, arithmetic across the variables typed and through the general
// operators, nulls and failed rows kept apart.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/columns/column_kernels.hpp"

namespace kelvra::runtime::columns::gathered_run_test {
namespace {

using model::Value;
using syntax::BinOp;
using syntax::Expr;

// Wraps the values in a shared column over nodes 0..n-1, so row k of the column holds values[k],
// and the positions gathered below index straight into it.
std::shared_ptr<const PropertyColumn> gathered_column(const std::vector<Value>& values) {
    std::vector<std::uint32_t> nodes(values.size());
    for (std::uint32_t i = 0; i < nodes.size(); ++i) nodes[i] = i;
    return std::make_shared<const PropertyColumn>(
        PropertyColumn::build(nodes, [&](std::span<const std::uint32_t> ids, std::span<Value> out) {
            for (std::size_t i = 0; i < ids.size(); ++i) out[i] = values[ids[i]];
        }));
}

TEST(GatheredRun, ReadsEachVariablesColumnsAtItsPositions) {
    // a over three rows, b over two.
    const Value null;
    const std::vector<Value> a_i = {Value(std::int64_t{1}), null, Value(std::int64_t{3})};
    const std::vector<Value> a_s = {Value("p"), Value("q"), null};
    const std::vector<Value> b_f = {Value(0.5), Value(2.0)};
    const std::vector<Value> b_m = {Value(std::int64_t{1}), Value("x")};
    const std::vector<Value> b_n = {null, null};

    // Variable a has index 0 and b has index 1; attr_var reports these indexes for each read
    // property.
    Program program = Program::over({"a", "b"});
    const std::size_t sum = program.add(Expr::binop(BinOp::Add, Expr::attr("a", "i"), Expr::attr("b", "f")));
    const std::size_t mixed = program.add(Expr::binop(BinOp::Add, Expr::attr("a", "i"), Expr::attr("b", "m")));
    const std::size_t str = program.add(Expr::attr("a", "s"));
    const std::size_t none = program.add(Expr::attr("b", "n"));
    const std::size_t i = program.add(Expr::attr("a", "i"));
    // The same property name under two variables is two columns.
    const std::size_t both = program.add(Expr::binop(BinOp::Sub, Expr::attr("b", "i"), Expr::attr("a", "i")));
    const std::vector<Value> b_i = {Value(std::int64_t{10}), Value(std::int64_t{20})};

    std::vector<std::shared_ptr<const PropertyColumn>> columns;
    // The columns go in the order of program.attrs(), one for each (variable, property) pair,
    // matched by variable index and name; any other b property gets b_i.
    for (std::size_t k = 0; k < program.attrs().size(); ++k) {
        const bool on_a = program.attr_var(k) == 0;
        const std::string& attr = program.attrs()[k];
        if (on_a) {
            columns.push_back(gathered_column(attr == "i" ? a_i : a_s));
        } else {
            columns.push_back(gathered_column(attr == "f" ? b_f : attr == "m" ? b_m : attr == "n" ? b_n : b_i));
        }
    }
    BatchRun run(program, std::move(columns));

    // Row r reads a at a_at[r] and b at b_at[r]. For example, row 0 takes a's row 2 (i=3, s=null)
    // and b's row 1 (f=2.0, m="x", i=20).
    const std::vector<std::uint32_t> a_at = {2, 0, 1, 0};
    const std::vector<std::uint32_t> b_at = {1, 0, 0, 1};
    const std::uint32_t* at[] = {a_at.data(), b_at.data()};
    run.run_at(at, a_at.size());

    struct Row {
        Value sum;
        std::uint8_t mixed_state;
        Value mixed;
        Value str;
        Value i;
        Value both;
    };
    // Row 0: sum is 3+2.0=5.0; mixed is 3+"x", which fails; both is 20-3=17. Row 2: a.i is null at
    // a's row 1, so sum, mixed, i and both are all null.
    const std::vector<Row> expected = {
        {Value(5.0), kError, null, null, Value(std::int64_t{3}), Value(std::int64_t{17})},
        {Value(1.5), kValue, Value(std::int64_t{2}), Value("p"), Value(std::int64_t{1}), Value(std::int64_t{9})},
        {null, kNull, null, Value("q"), null, null},
        {Value(3.0), kError, null, Value("p"), Value(std::int64_t{1}), Value(std::int64_t{19})},
    };
    for (std::size_t r = 0; r < expected.size(); ++r) {
        SCOPED_TRACE(r);
        // An int plus a float gives the float lane for the whole vector, null rows included.
        EXPECT_EQ(run.vec(sum).lane, Lane::Float);
        EXPECT_EQ(run.vec(sum).value(r), expected[r].sum);
        // The state tells failed rows from null ones, since value() gives null for both.
        EXPECT_EQ(run.vec(mixed).state_at(r), expected[r].mixed_state);
        EXPECT_EQ(run.vec(mixed).value(r), expected[r].mixed);
        EXPECT_EQ(run.vec(str).lane, Lane::Str);
        EXPECT_EQ(run.vec(str).value(r), expected[r].str);
        // The b.n column holds no values, so every gathered position reads as null.
        EXPECT_EQ(run.vec(none).state_at(r), kNull);
        EXPECT_EQ(run.vec(i).value(r), expected[r].i);
        EXPECT_EQ(run.vec(both).value(r), expected[r].both);
    }
}

}  // namespace
}  // namespace kelvra::runtime::columns::gathered_run_test
