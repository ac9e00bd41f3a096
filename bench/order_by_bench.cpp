// ORDER BY ... LIMIT 10 over 1,000,000 binding rows: the bounded heap against
// the forced full sort, with integer and with string keys read through a
// column-backed stand-in for the expression evaluator.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/engine/order_by.hpp"

namespace {

using kelvra::model::Value;
using namespace kelvra::runtime;
using namespace kelvra::runtime::engine;
using kelvra::syntax::Expr;

// Stands in for the expression evaluator. eval ignores the expression and returns the precomputed
// key at the row's index, so the timing covers ordering and not evaluation. The row index must be
// below keys.size(), and main fills n keys to match make_rows(n).
struct Column {
    std::vector<Value> keys;
    ExprResult eval(const Expr&, std::size_t row) { return keys[row]; }
};

// Row i binds variable a to node i and has a one-node path. The VarTable is local and dropped, so
// only the interned id is kept.
IntermediateResult make_rows(std::size_t n) {
    VarTable vars;
    const VarId a = vars.intern("a");
    IntermediateResult rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Assignment asg;
        asg.extend(a, kelvra::model::PathValue::node(static_cast<std::uint32_t>(i)));
        rows.emplace_back(kelvra::model::Path{{kelvra::model::PathValue::node(static_cast<std::uint32_t>(i))}},
                          std::move(asg));
    }
    return rows;
}

// The copy of base is made before the clock starts, so each run orders the same untouched input.
// The key is a.x, descending, with a limit of 10.
void run(const char* what, Column& col, const IntermediateResult& base, OrderByForce force) {
    std::vector<kelvra::syntax::SortSpec> specs;
    specs.push_back({kelvra::syntax::SortKey{Expr::attr("a", "x")}, kelvra::syntax::SortDir::Desc, std::nullopt});
    IntermediateResult rows = base;
    const auto t0 = std::chrono::steady_clock::now();
    sort_rows(rows, specs, 10, force, col);
    const auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // Throughput is rows / ms / 1000, in millions of rows per second. For example, 1,000,000 rows
    // in 50 ms prints 20.0 M rows/s. The "kept" count shows how many rows sort_rows left.
    std::printf("%-8s %-10s %zu rows: %.1f ms (%.1f M rows/s), %zu kept\n", what,
                force == OrderByForce::None ? "heap" : "full sort", base.size(), ms, base.size() / ms / 1000.0,
                rows.size());
}

}  // namespace

int main() {
    constexpr std::size_t n = 1'000'000;
    const IntermediateResult base = make_rows(n);
    Column ints;
    Column strs;
    ints.keys.reserve(n);
    strs.keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Keys are i * 2654435761 mod 1,000,003, in the range 0 to 1,000,002 and scattered rather
        // than in row order. For example, i = 1 gives 2,654,435,761 − 2654 × 1,000,003 = 427,799.
        const auto k = static_cast<std::int64_t>((i * 2654435761u) % 1'000'003);
        ints.keys.emplace_back(k);
        strs.keys.emplace_back("key-" + std::to_string(k));
    }
    // Each key kind runs once with the heap (None) and once with the forced full sort, over the
    // same rows and keys, so each pair of lines compares directly.
    run("int", ints, base, OrderByForce::None);
    run("int", ints, base, OrderByForce::Pdqsort);
    run("string", strs, base, OrderByForce::None);
    run("string", strs, base, OrderByForce::Pdqsort);
}
