// Grouped projection over 1,000,000 binding rows: RETURN k, COUNT(*), SUM(v)
// with 1,000 and with 100,000 distinct keys, through a column-backed stand-in
// for the expression evaluator, and DISTINCT over the same rows.
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime/engine/projection.hpp"

namespace {

using kelvra::model::Value;
using namespace kelvra::runtime::engine;
using kelvra::syntax::Aggregator;
using kelvra::syntax::Expr;

// Rows as two columns; variable "k" reads the first, anything else the second.
struct Columns {
    std::vector<Value> k;
    std::vector<Value> v;

    // Expressions that are variables read a column at the given row: "k" reads k, and any other
    // name reads v. Constants return their value, and anything else is an evaluation error.
    ExprResult eval(const Expr& e, std::size_t row) {
        if (const auto* var = e.get_if<Expr::Var>()) return var->name == "k" ? k[row] : v[row];
        if (const auto* c = e.get_if<Expr::Const>()) return c->value;
        return eval_error("unsupported");
    }
    // Gives a default Value whatever the expression is.
    ExprResult eval_empty(const Expr&) { return Value(); }
    // Reports that no aggregator is elementwise.
    bool is_elementwise(const Aggregator&) const { return false; }
};

void run(std::size_t keys) {
    constexpr std::size_t rows = 1'000'000;
    Columns cols;
    cols.k.reserve(rows);
    cols.v.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        // The key is (i * 7919) % keys, so i = 1 gives 919 and i = 2 gives 838 with 1,000 keys.
        // 7919 shares no factor with 1,000 or 100,000, and 1,000,000 is a multiple of both, so
        // every key gets the same number of rows: 1,000 each, or 10 each.
        cols.k.emplace_back(static_cast<std::int64_t>((i * 7919) % keys));
        cols.v.emplace_back(static_cast<std::int64_t>(i));
    }
    std::vector<kelvra::syntax::ReturnItem> items;
    // The projection is k, COUNT(*) and SUM(ALL v), none of them with an alias.
    items.push_back({Expr::var("k"), std::nullopt});
    items.push_back({Expr::agg(Aggregator::count_star()), std::nullopt});
    items.push_back({Expr::agg(Aggregator::general_set(kelvra::syntax::GeneralSetKind::Sum,
                                                       kelvra::syntax::SetQuantifier::All, Expr::var("v"))),
                     std::nullopt});

    const auto t0 = std::chrono::steady_clock::now();
    // grouped.size() is the number of groups that is printed.
    const Table grouped = run_aggregated(items, std::nullopt, rows, cols);
    const auto t1 = std::chrono::steady_clock::now();
    std::vector<kelvra::syntax::ReturnItem> key_only;
    key_only.push_back({Expr::var("k"), std::nullopt});
    // The true argument makes this the DISTINCT run, over the key column only.
    const Table distinct = run_row_by_row(key_only, rows, true, cols);
    const auto t2 = std::chrono::steady_clock::now();

    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The rate in M rows/s is rows / milliseconds / 1000.
    std::printf("%zu rows, %zu keys: GROUP BY %.1f ms (%.1f M rows/s, %zu groups); DISTINCT %.1f ms (%zu rows)\n", rows,
                keys, ms(t1 - t0), rows / ms(t1 - t0) / 1000.0, grouped.size(), ms(t2 - t1), distinct.size());
}

}  // namespace

int main() {
    // The same benchmark is run with few keys and then with many.
    run(1'000);
    run(100'000);
}
