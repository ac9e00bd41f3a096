/*
 * Exercises the RETURN projection and the Table it fills: run_aggregated folds rows into groups,
 * run_row_by_row projects each row and can drop repeated rows, and dedup_preserving_order removes
 * repeated rows from a finished Table. Both projection entry points reach values only through the
 * ProjectionEvaluator interface, asking for an expression at a row index, and RecordRows answers
 * that from a vector of records. Table keeps rows in one row-major buffer of Values, or starts
 * from column data (ints only, or typed columns) that must read exactly like the row form.
 * Comparing or walking such a table makes the column accessors return null afterwards.
 */
#include "runtime/engine/projection.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/engine/builtins.hpp"
#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::engine {
namespace {

using model::List;
using model::Record;
using model::Value;
using syntax::Aggregator;
using syntax::BinOp;
using syntax::Expr;
using syntax::GeneralSetKind;
using syntax::ReturnItem;
using syntax::SetQuantifier;

// A small stand-in for the expression evaluator: binding rows are records
// from variable name to value; it knows constants, variables, addition, >,
// records, CASE, built-in calls and element-wise aggregates.
struct RecordRows final : ProjectionEvaluator {
    // Both arguments default to empty, so a default-built evaluator has no rows and no
    // element-wise variables.
    explicit RecordRows(std::vector<Record> rows = {}, syntax::NameSet group_vars = {})
        : rows(std::move(rows)), group_vars(std::move(group_vars)) {}

    std::vector<Record> rows;
    // Names whose bound value is a list to be folded within one row; is_elementwise hands them to
    // agg_is_elementwise.
    syntax::NameSet group_vars;

    // rows.at throws std::out_of_range for a row index past the end instead of reading outside the
    // vector.
    ExprResult eval(const Expr& e, std::size_t row) override { return run(e, &rows.at(row)); }
    // With no row, every variable lookup in run fails with the "not bound" error, while constants
    // and calls on constants still evaluate.
    ExprResult eval_empty(const Expr& e) override { return run(e, nullptr); }
    bool is_elementwise(const Aggregator& agg) override { return agg_is_elementwise(agg, group_vars); }

    // Errors from Binop operands are returned as they are, but a failing Record field becomes null
    // and a failing CASE condition counts as false.
    ExprResult run(const Expr& e, const Record* row) {
        if (const auto* c = e.get_if<Expr::Const>()) return c->value;
        if (const auto* v = e.get_if<Expr::Var>()) {
            const Value* found = row ? row->find(v->name) : nullptr;
            // An unbound variable is an error, not null; the projection tests below rely on the
            // projection turning such errors into null keys or skipped arguments.
            if (found == nullptr) return eval_error(support::format("variable '{}' not bound", v->name));
            return *found;
        }
        if (const auto* b = e.get_if<Expr::Binop>()) {
            ExprResult l = run(*b->left, row);
            if (!l) return l;
            ExprResult r = run(*b->right, row);
            if (!r) return r;
            // Null on either side gives null, so null + 1 and null > 1 are both null, not an
            // error.
            if (l->is_null() || r->is_null()) return Value();
            // Only Add and Gt are built by these tests; every other operator is evaluated as an
            // integer > comparison.
            if (b->op == BinOp::Add) return Value(l->as_int() + r->as_int());
            return Value(l->as_int() > r->as_int());
        }
        if (const auto* rec = e.get_if<Expr::Record>()) {
            Record out;
            for (const auto& [name, field] : rec->fields) {
                ExprResult r = run(field, row);
                // insert_or_assign lets a repeated field name keep its last value.
                out.insert_or_assign(name, r ? std::move(*r) : Value());
            }
            return Value(std::move(out));
        }
        if (const auto* c = e.get_if<Expr::Case>()) {
            for (const auto& [cond, result] : c->branches) {
                ExprResult r = run(cond, row);
                // Only a boolean true takes a branch; an error, a null or a non-boolean result
                // moves on to the next branch.
                if (r && r->is_bool() && r->as_bool()) return run(result, row);
            }
            // With no ELSE expression and no branch taken, the result is null.
            return c->else_expr ? run(**c->else_expr, row) : ExprResult(Value());
        }
        if (const auto* call = e.get_if<Expr::Call>()) {
            // Arguments are passed as a callback by index, so eval_call decides which arguments
            // are evaluated and when.
            return eval_call(call->name, call->args.size(), [&](std::size_t i) { return run(call->args[i], row); });
        }
        if (const auto* agg = e.get_if<Expr::Agg>()) {
            // Outside a projection only element-wise aggregates evaluate here; COUNT(*) or SUM
            // over a variable not in group_vars comes back as the "aggregate not valid outside a
            // RETURN projection" error checked below.
            return eval_agg_in_row(*agg->agg, is_elementwise(*agg->agg),
                                   [&](const Expr& arg) { return run(arg, row); });
        }
        // Other expression kinds give an error result, which a projection treats like any other
        // failed value.
        return eval_error("not supported by the test evaluator");
    }
};

Expr var(std::string name) { return Expr::var(std::move(name)); }
// The quantifier defaults to ALL; tests pass Distinct to fold only distinct argument values.
Expr agg(GeneralSetKind kind, Expr arg, SetQuantifier q = SetQuantifier::All) {
    return Expr::agg(Aggregator::general_set(kind, q, std::move(arg)));
}
Expr count_star() { return Expr::agg(Aggregator::count_star()); }

// Each expression becomes one ReturnItem with its second member left as nullopt, in argument
// order.
template <class... Exprs>
std::vector<ReturnItem> items_of(Exprs... exprs) {
    std::vector<ReturnItem> items;
    (items.push_back(ReturnItem{std::move(exprs), std::nullopt}), ...);
    return items;
}

// No GROUP BY and every row of the evaluator.
Table aggregated(RecordRows& ev, const std::vector<ReturnItem>& items) {
    return run_aggregated(items, std::nullopt, ev.rows.size(), ev);
}

TEST(Projection, AggregatesOverNoRowsGiveOneRowUnlessGrouped) {
    RecordRows ev;
    const auto items = items_of(count_star(), agg(GeneralSetKind::Sum, var("v")), agg(GeneralSetKind::Avg, var("v")),
                                 agg(GeneralSetKind::Min, var("v")), agg(GeneralSetKind::Max, var("v")),
                                 agg(GeneralSetKind::CollectList, var("v")));
    // With no rows and no grouping: COUNT(*) is 0, SUM, AVG, MIN and MAX are null (SUM does not
    // give 0), and COLLECT_LIST is an empty list.
    EXPECT_EQ(aggregated(ev, items), (Table{{Value(0), Value(), Value(), Value(), Value(), Value(List{})}}));

    std::vector<Expr> group_by;
    group_by.push_back(var("k"));
    // Zero rows with an explicit GROUP BY give no groups at all, hence an empty table rather than
    // one row of defaults.
    EXPECT_TRUE(run_aggregated(items, std::span<const Expr>(group_by), 0, ev).empty());
    // A non-aggregate item is a key: no rows, no groups.
    EXPECT_TRUE(aggregated(ev, items_of(var("k"), count_star())).empty());
}

TEST(Projection, GroupsInFirstRowOrderWithFailedKeysAndArgumentsAsNull) {
    RecordRows ev({
        Record{{"k", "b"}, {"v", 1}, {"w", 10}},
        Record{{"k", "a"}, {"v", 2}, {"w", 20}},
        Record{{"k", "b"}, {"w", 30}},  // v unbound: SUM skips the row
        Record{{"k", "b"}, {"v", 3}, {"w", 40}},
        Record{{"v", 4}, {"w", 50}},  // k unbound: the null group
    });
    const auto items = items_of(var("k"), agg(GeneralSetKind::Sum, var("v")),
                                 agg(GeneralSetKind::CollectList, var("v")), count_star());
    // Groups follow first appearance: b (rows 0, 2, 3), a (row 1), then null from row 4's failed
    // key. For b, SUM is 1 + 3 = 4 because row 2's failed v is skipped, yet COUNT(*) is 3 since it
    // counts rows, not values.
    EXPECT_EQ(aggregated(ev, items), (Table{
                                         {Value("b"), Value(4), Value(List{1, 3}), Value(3)},
                                         {Value("a"), Value(2), Value(List{2}), Value(1)},
                                         {Value(), Value(4), Value(List{4}), Value(1)},
                                     }));

    // With GROUP BY, a plain item takes the value of the group's first row.
    std::vector<Expr> group_by;
    group_by.push_back(var("k"));
    const auto plain = items_of(var("w"), count_star());
    // First rows of the groups b, a and null hold w = 10, 20 and 50; counts are 3, 1, 1.
    EXPECT_EQ(run_aggregated(plain, std::span<const Expr>(group_by), ev.rows.size(), ev),
              (Table{{Value(10), Value(3)}, {Value(20), Value(1)}, {Value(50), Value(1)}}));
}

TEST(Projection, AggregatesBeneathCallsCaseAndRecordsAreFolded) {
    RecordRows ev({Record{{"v", 1}}, Record{{"v", 2}}, Record{{"v", 2}}});
    std::vector<Expr> round_args;
    round_args.push_back(agg(GeneralSetKind::Avg, var("v")));
    std::vector<std::pair<Expr, Expr>> branches;
    branches.emplace_back(Expr::binop(BinOp::Gt, count_star(), Expr::constant(Value(1))),
                          Expr::constant(Value("many")));
    std::vector<std::pair<std::string, Expr>> fields;
    fields.emplace_back("total", agg(GeneralSetKind::Sum, var("v"), SetQuantifier::Distinct));
    fields.emplace_back("first", var("v"));
    const auto items = items_of(Expr::call("ROUND", std::move(round_args)),
        Expr::case_(std::move(branches), Expr::constant(Value("one"))),
        Expr::record(std::move(fields)),
        Expr::binop(BinOp::Add, count_star(), agg(GeneralSetKind::Max, var("v"))));
    // Over v = 1, 2, 2: ROUND(AVG) is ROUND(5/3) = 2.0; COUNT(*) is 3 > 1, so "many"; SUM DISTINCT
    // is 1 + 2 = 3 while the plain field takes v = 1 from the first row; COUNT(*) + MAX is 3 + 2 =
    // 5.
    EXPECT_EQ(aggregated(ev, items),
              (Table{{Value(2.0), Value("many"), Value(Record{{"first", 1}, {"total", 3}}), Value(5)}}));
}

TEST(Projection, ElementwiseAggregatesFoldTheRowsOwnList) {
    RecordRows ev({Record{{"g", List{1, 2, 2}}}, Record{{"g", Value()}}, Record{{"g", List{}}}}, {"g"});
    const Expr sum = agg(GeneralSetKind::Sum, var("g"));
    const Expr count = agg(GeneralSetKind::Count, var("g"), SetQuantifier::Distinct);
    // Over a group variable SUM is element-wise, so it is not a row aggregate; adding COUNT(*)
    // makes the expression one, and with no group variables SUM itself counts as one.
    EXPECT_FALSE(expr_has_row_aggregate(sum, ev.group_vars));
    EXPECT_TRUE(expr_has_row_aggregate(Expr::binop(BinOp::Add, sum.clone(), count_star()), ev.group_vars));
    EXPECT_TRUE(expr_has_row_aggregate(sum, {}));

    const auto items = items_of(sum.clone(), count.clone());
    // Row 0 folds its own list [1, 2, 2]: SUM 5, COUNT DISTINCT 2. A null list and an empty list
    // both give SUM null and COUNT 0.
    EXPECT_EQ(run_row_by_row(items, ev.rows.size(), false, ev),
              (Table{{Value(5), Value(2)}, {Value(), Value(0)}, {Value(), Value(0)}}));

    // COUNT(*) evaluated directly through eval, outside any projection, must fail.
    const ExprResult outside = ev.eval(count_star(), 0);
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().message, "aggregate not valid outside a RETURN projection");
    const ExprResult row_agg = ev.eval(agg(GeneralSetKind::Sum, var("h")), 0);
    ASSERT_FALSE(row_agg.has_value());
    EXPECT_EQ(row_agg.error().message, "aggregate not valid outside a RETURN projection");

    // Grouped, an element-wise aggregate is evaluated on the group's first row.
    const auto grouped = items_of(Expr::binop(BinOp::Add, sum.clone(), count_star()));
    // One group of three rows: SUM(g) from the first row's list is 5, plus COUNT(*) of 3 gives 8.
    EXPECT_EQ(aggregated(ev, grouped), (Table{{Value(8)}}));
}

// 1 and 1.0 stay separate rows, while the two rows with v unbound collapse into one null row.
TEST(Projection, DistinctKeepsTheFirstOfEqualRowsInOrder) {
    RecordRows ev({Record{{"v", 2}}, Record{{"v", 1}}, Record{{"v", 2}}, Record{{"v", 1.0}}, Record{}, Record{}});
    EXPECT_EQ(run_row_by_row(items_of(var("v")), ev.rows.size(), true, ev),
              (Table{{Value(2)}, {Value(1)}, {Value(1.0)}, {Value()}}));
    // Without the distinct flag all six rows come out, repeats included.
    EXPECT_EQ(run_row_by_row(items_of(var("v")), ev.rows.size(), false, ev).size(), 6u);
    // Whole rows are compared: (1, "a") and (1, "b") differ in one cell and both stay, and a
    // repeated all-null row is dropped like any other.
    EXPECT_EQ(dedup_preserving_order(Table{{Value(), Value()},
                                           {Value(1), Value("a")},
                                           {Value(1), Value("b")},
                                           {Value(), Value()},
                                           {Value(1), Value("a")}}),
              (Table{{Value(), Value()}, {Value(1), Value("a")}, {Value(1), Value("b")}}));
}

TEST(Table, RowsLieInOneBufferAndKeepTheirWidth) {
    Table t(2);
    // The returned span covers the new row's width cells, all null; it is written before push_back
    // grows the buffer.
    const std::span<Value> first = t.add_row();
    first[0] = Value(1);
    t.push_back(std::vector<Value>{Value(2), Value("b")});
    t.add_row()[1] = Value(3.5);
    EXPECT_EQ(t.size(), 3u);
    // cells() is row-major: each row's two cells follow the previous row's.
    EXPECT_EQ(std::vector<Value>(t.cells().begin(), t.cells().end()),
              (std::vector<Value>{Value(1), Value(), Value(2), Value("b"), Value(), Value(3.5)}));
    std::vector<std::string> seen;
    // Null prints as NULL and strings print quoted.
    for (const auto row : t) seen.push_back(row[0].to_string() + "|" + row[1].to_string());
    EXPECT_EQ(seen, (std::vector<std::string>{"1|NULL", "2|\"b\"", "NULL|3.5"}));
    // A row whose length differs from the width is refused with InternalError and the table keeps
    // its three rows.
    EXPECT_THROW(t.push_back(std::vector<Value>{Value(1)}), support::InternalError);

    Table r = t;
    const std::size_t order[] = {2, 0};
    // reorder builds the table from the listed row indices, so {2, 0} keeps row 2 then row 0 and
    // drops row 1.
    r.reorder(order);
    EXPECT_EQ(r, (Table{{Value(), Value(3.5)}, {Value(1), Value()}}));
    t.pop_back();
    // Truncating to more rows than the table holds leaves it as it is.
    t.truncate(5);
    EXPECT_EQ(t, (Table{{Value(1), Value()}, {Value(2), Value("b")}}));
    t.truncate(1);
    EXPECT_EQ(t, (Table{{Value(1), Value()}}));

    // Rows without cells are still counted and walked one by one.
    Table empty_rows(0);
    for (int i = 0; i < 3; ++i) empty_rows.add_row();
    std::size_t walked = 0;
    // Each of the three rows adds 1 + 0, so walked counts rows even though row.size() is 0.
    for (const auto row : empty_rows) walked += 1 + row.size();
    EXPECT_EQ(walked, 3u);
    EXPECT_EQ(empty_rows.size(), 3u);
}

TEST(Table, IntColumnsReadAsTheRowsTheyHold) {
    // Columns (1, 2, 3) and (10, 20, 30): rows (1, 10), (2, 20), (3, 30).
    const Table want{{Value(1), Value(10)}, {Value(2), Value(20)}, {Value(3), Value(30)}};
    // Data is column-major: the first three numbers are column 0, the next three column 1.
    const auto make = [] { return Table::of_int_columns(2, 3, {1, 2, 3, 10, 20, 30}); };
    const Table kept = make();
    ASSERT_NE(kept.int_columns(), nullptr);
    // Index 4 is column 1, row 1: 3 + 1 places in, which is 20.
    EXPECT_EQ(kept.int_columns()[4], 20);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.width(), 2u);
    // Every way of reading or changing the rows sees the same cells.
    EXPECT_EQ(kept, want);
    // The comparison above read the rows, after which int_columns() returns null even on this
    // const table.
    EXPECT_EQ(kept.int_columns(), nullptr);
    EXPECT_EQ(make()[1][1], Value(20));
    const Table read = make();
    EXPECT_EQ(std::vector<Value>(read.cells().begin(), read.cells().end()),
              (std::vector<Value>{Value(1), Value(10), Value(2), Value(20), Value(3), Value(30)}));
    std::size_t walked = 0;
    // Row i adds 1 only when its first cell equals i + 1, so 3 means rows came out in order.
    for (const auto row : make()) walked += row[0] == Value(static_cast<std::int64_t>(walked + 1)) ? 1 : 0;
    EXPECT_EQ(walked, 3u);
    Table grown = make();
    grown.push_back(std::vector<Value>{Value(4), Value("x")});
    EXPECT_EQ(grown, (Table{{Value(1), Value(10)}, {Value(2), Value(20)}, {Value(3), Value(30)}, {Value(4), Value("x")}}));
    Table cut = make();
    cut.truncate(1);
    EXPECT_EQ(cut, (Table{{Value(1), Value(10)}}));
    // With zero rows there is no int column data to hand out.
    EXPECT_EQ(Table::of_int_columns(2, 0, {}).int_columns(), nullptr);
    // Two columns of two rows need four numbers; three is refused.
    EXPECT_THROW(Table::of_int_columns(2, 2, {1, 2, 3}), support::InternalError);
}

TEST(Table, TypedColumnsReadAsTheRowsTheyHold) {
    using Kind = TableColumn::Kind;
    // A nulls entry of 1 makes that row's cell null whatever the data vector holds there; a Values
    // column gives an empty nulls vector here and holds Values directly.
    const auto column = [](Kind kind, std::vector<std::uint8_t> nulls) {
        TableColumn c;
        c.kind = kind;
        c.nulls = std::move(nulls);
        return c;
    };
    const auto dict = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    const auto make = [&] {
        std::vector<TableColumn> cols;
        cols.push_back(column(Kind::Int, {0, 1, 0}));
        cols.back().ints = {7, 0, -1};
        cols.push_back(column(Kind::Str, {0, 0, 1}));
        cols.back().ids = {1, 1, 0};
        cols.back().dict = dict;
        cols.push_back(column(Kind::Float, {0, 0, 0}));
        cols.back().floats = {0.5, 1.0, -2.0};
        cols.push_back(column(Kind::Bool, {1, 0, 0}));
        cols.back().bools = {0, 1, 0};
        cols.push_back(column(Kind::Values, {}));
        cols.back().values = {Value(1), Value(1.0), Value("x")};
        return Table::of_columns(3, std::move(cols));
    };
    // Row 1's int is null despite ints[1] = 0; string ids 1, 1 read as "b" from the shared
    // dictionary; row 0's bool is null, rows 1 and 2 read 1 and 0 as true and false.
    const Table want{{Value(7), Value("b"), Value(0.5), Value(), Value(1)},
                     {Value(), Value("b"), Value(1.0), Value(true), Value(1.0)},
                     {Value(-1), Value(), Value(-2.0), Value(false), Value("x")}};
    const Table kept = make();
    ASSERT_NE(kept.typed_columns(), nullptr);
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept, want);
    // As with int columns, reading the rows leaves typed_columns() returning null.
    EXPECT_EQ(kept.typed_columns(), nullptr);
    Table cut = make();
    cut.truncate(1);
    EXPECT_EQ(cut, (Table{{Value(7), Value("b"), Value(0.5), Value(), Value(1)}}));
    // A column of another length, or a string id past its dictionary.
    std::vector<TableColumn> short_column;
    short_column.push_back(column(Kind::Values, {}));
    short_column.back().values = {Value(1)};
    // One value in a column of a two-row table is refused.
    EXPECT_THROW(Table::of_columns(2, std::move(short_column)), support::InternalError);
    std::vector<TableColumn> past;
    past.push_back(column(Kind::Str, {0}));
    past.back().ids = {2};
    past.back().dict = dict;
    // Id 2 is past a dictionary of two strings, whose ids are 0 and 1, so construction throws.
    EXPECT_THROW(Table::of_columns(1, std::move(past)), support::InternalError);
}

}  // namespace
}  // namespace kelvra::runtime::engine
