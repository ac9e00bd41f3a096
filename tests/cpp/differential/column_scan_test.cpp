// Differential test of the column scan: seeded random graphs whose `P` nodes
// carry properties of every kind (integers at the ends of the 64-bit range,
// floats with NaN, -0.0 and infinity, strings, bools, a property that mixes
// kinds, missing values), each statement of a table run over property
// columns and again with KELVRA_DISABLE_COLUMN_SCAN through binding rows
// (the first seed's graph spans several batches).
// The rows must be equal cell for cell and in order. Repeated over unsaved
// changes (inserted, relabelled, changed and deleted nodes) and after save
// and reopen; the columns are kept between the statements of one state, as
// a connection keeps them.
//
// Reproducing a failure: KELVRA_DIFFTEST_SEED=<seed> runs that seed alone;
// KELVRA_DIFFTEST_SEEDS=<n> runs n seeds.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../common/rng.hpp"
#include "../lazy_store/lazy_fixture.hpp"
#include "compile.hpp"
#include "parser/statement_grammar.hpp"
#include "runtime/columns/property_column.hpp"
#include "runtime/dm/execute.hpp"
#include "runtime/dm/runtime_parts.hpp"
#include "runtime/driver/runtime.hpp"
#include "runtime/plan/query_plan.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::testing::column_scan_diff {
namespace {

using runtime::columns::ColumnCache;
using store::LazyGraphStore;
using Table = std::vector<std::vector<std::string>>;

// Every statement must be planned as a column scan.
const char* const kStatements[] = {
    // Filters: pushed-down predicates, arithmetic that wraps or fails,
    // numbers of both kinds, NaN, three-valued logic, kinds without an order.
    "MATCH (p:P) WHERE p.i > 0 RETURN count(*)",
    "MATCH (p:P) WHERE p.f <= 1.5 RETURN p.k",
    "MATCH (p:P) WHERE p.i + 1 > p.i RETURN p.k",
    "MATCH (p:P) WHERE p.i * 3 < 0 OR p.f >= 1.5 RETURN p.k",
    "MATCH (p:P) WHERE p.i / p.j >= 1 RETURN p.k",
    "MATCH (p:P) WHERE MOD(p.i, p.j) = 0 RETURN p.k",
    "MATCH (p:P) WHERE p.i = p.f OR p.j = p.f RETURN p.k",
    "MATCH (p:P) WHERE p.f < 1 OR p.f = p.f RETURN p.k",
    "MATCH (p:P) WHERE NOT (p.b AND p.i > 2) RETURN p.k",
    "MATCH (p:P) WHERE p.m IS NULL OR p.s IS NOT NULL RETURN p.k",
    "MATCH (p:P) WHERE p.s < 'm' AND p.s <> 'b' RETURN p.k",
    "MATCH (p:P) WHERE p.m > 1 RETURN p.k",
    "MATCH (p:P) WHERE p.m = 'x' OR p.m = 2 RETURN p.k",
    "MATCH (p:P) RETURN p.k, (p.m = 'x') AND p.b, (p.m > 1) OR p.b, NOT p.m, p.m IS NULL",
    "MATCH (p:P) WHERE -p.i < 0 AND p.f * 2.0 > -1.0 RETURN p.k",
    "MATCH (p:P) WHERE p.b OR p.m RETURN p.k",
    "MATCH (p:P) WHERE (p.i > p.j) = p.b RETURN p.k",
    "MATCH (p:P) WHERE p.i >= 2 AND p.f <= 3.5 AND p.s > 'a' RETURN p.k, p.i, p.f, p.s",
    // Projection of expressions; a failed row gives null.
    "MATCH (p:P) RETURN p.k, p.i + p.j, p.f / p.j, p.i / p.j, p.m * 2, p.s = 'a', p.b AND p.m, -p.m",
    // Set functions over each kind.
    "MATCH (p:P) RETURN count(*), count(p.i), sum(p.i), avg(p.i), min(p.i), max(p.i)",
    "MATCH (p:P) RETURN count(p.f), sum(p.f), avg(p.f), min(p.f), max(p.f)",
    "MATCH (p:P) RETURN min(p.z), max(p.z), min(-p.z), max(-p.z)",
    "MATCH (p:P) WHERE p.k > 2 RETURN min(p.z), max(p.z)",
    "MATCH (p:P) RETURN count(p.s), min(p.s), max(p.s), min(p.b), max(p.b), count(p)",
    "MATCH (p:P) RETURN count(p.m), sum(p.m), avg(p.m), min(p.m), max(p.m), sum(p.j + p.f)",
    "MATCH (p:P) WHERE p.i > 0 RETURN count(p), sum(p.f), min(p.s), max(p.m)",
    "MATCH (p:P) WHERE p.k < 0 RETURN count(*), sum(p.i), avg(p.f), min(p.s), max(p.m)",
    // Set functions the columns' statistics answer: int64 extremes, NaN
    // first or later, 0.0 against -0.0, mixed kinds, a property no node has.
    "MATCH (p:P) RETURN min(p.i), max(p.i), count(p.i), min(p.f), max(p.f), count(p.f)",
    "MATCH (p:P) RETURN count(*), min(p.z), max(p.z), min(p.m), max(p.m), count(p.m)",
    "MATCH (p:P) RETURN min(p.none), max(p.none), count(p.none), count(*)",
    "MATCH (q:Q) RETURN max(q.i), min(q.f), count(q.s), max(q.b)",
    // Groups, in order of their first row.
    "MATCH (p:P) RETURN p.s AS s, count(*) AS n, sum(p.i) AS t, avg(p.f) AS a GROUP BY p.s",
    "MATCH (p:P) RETURN p.b, count(*), min(p.f), max(p.f) GROUP BY p.b",
    "MATCH (p:P) RETURN p.m, count(*), max(p.s) GROUP BY p.m",
    "MATCH (p:P) RETURN p.f, p.b, count(*) GROUP BY p.f, p.b",
    "MATCH (p:P) RETURN MOD(p.i, 3) AS r, count(*) AS n GROUP BY MOD(p.i, 3)",
    "MATCH (p:P) WHERE p.k > 100 RETURN p.s AS s, count(*) AS n GROUP BY p.s",
    "MATCH (p:P) RETURN DISTINCT p.b AS b, count(*) AS n GROUP BY p.b, p.s ORDER BY n DESC, b",
    "MATCH (p:P) RETURN p.s AS s, max(p.i) AS top GROUP BY p.s ORDER BY top LIMIT 2",
    // DISTINCT, ORDER BY and the cut.
    "MATCH (p:P) RETURN DISTINCT p.s",
    "MATCH (p:P) RETURN DISTINCT p.m, p.b",
    "MATCH (p:P) WHERE p.i > 0 RETURN DISTINCT p.f LIMIT 3",
    "MATCH (p:P) RETURN p.k, p.i ORDER BY p.i DESC LIMIT 5",
    "MATCH (p:P) RETURN p.k, p.f ORDER BY p.f LIMIT 4",
    "MATCH (p:P) RETURN p.k ORDER BY p.m, p.s DESC NULLS FIRST",
    "MATCH (p:P) RETURN DISTINCT p.s ORDER BY p.s DESC LIMIT 2",
    "MATCH (p:P) RETURN p.k AS k, p.i AS i ORDER BY i, k DESC LIMIT 6",
    "MATCH (p:P) WHERE p.i + p.j > 0 RETURN p.k, p.i * p.j ORDER BY p.i * p.j DESC, p.k LIMIT 3",
    // Top-k over keys with many ties, across batches: the earliest rows of
    // a tie stay, absent keys placed as the order says.
    "MATCH (p:P) RETURN p.k, p.j ORDER BY p.j DESC LIMIT 7",
    "MATCH (p:P) RETURN p.k ORDER BY p.j NULLS FIRST LIMIT 9",
    "MATCH (p:P) WHERE p.j <> 0 RETURN p.k, p.j ORDER BY p.j LIMIT 11",
    // Absent keys only after the heap is full of present ones (the first
    // seed's later batches): under NULLS FIRST they must still come in.
    "MATCH (p:P) WHERE p.j IS NOT NULL OR p.k > 1500 RETURN p.k ORDER BY p.j DESC NULLS FIRST LIMIT 9",
    "MATCH (p:P) RETURN p.k ORDER BY p.z DESC LIMIT 6",
    // Several keys under a cut, read as typed cells: ties carried to the
    // next key and to the rows' order, both directions, NaN and -0.0, a
    // failed key absent, a key of mixed kinds (values), a filter that keeps
    // nothing, cuts of one row and past the rows.
    "MATCH (p:P) RETURN p.k ORDER BY p.j DESC, p.f, p.s DESC LIMIT 12",
    "MATCH (p:P) WHERE p.b RETURN p.k, p.s ORDER BY p.s, p.i DESC, p.k LIMIT 8",
    "MATCH (p:P) RETURN p.k ORDER BY p.i * p.j, p.z DESC NULLS FIRST LIMIT 5",
    "MATCH (p:P) RETURN p.k, p.m ORDER BY p.m DESC NULLS FIRST, p.j LIMIT 10",
    "MATCH (p:P) RETURN p.k ORDER BY p.f DESC, p.j NULLS FIRST LIMIT 9",
    "MATCH (p:P) RETURN p.k ORDER BY p.b DESC, p.f NULLS FIRST LIMIT 1",
    "MATCH (p:P) WHERE p.j > 5 RETURN p.k ORDER BY p.i, p.k LIMIT 3",
    "MATCH (p:P) RETURN p.k ORDER BY p.j, p.i LIMIT 5000",
    // Every row sorted on key columns typed beside the items.
    "MATCH (p:P) WHERE p.i <> 0 RETURN p.k, p.s ORDER BY p.s DESC, p.z, p.f NULLS FIRST",
    // Groups cut in the order of their items: counts, sums, averages,
    // strings of MIN, keys of mixed kinds, and lists of the groups kept.
    "MATCH (p:P) RETURN p.s AS s, count(*) AS n GROUP BY p.s ORDER BY n DESC, s LIMIT 3",
    "MATCH (p:P) RETURN p.f AS f, count(*) AS n, sum(p.j) AS t GROUP BY p.f ORDER BY t DESC, f LIMIT 4",
    "MATCH (p:P) RETURN p.m AS m, min(p.s) AS lo GROUP BY p.m ORDER BY lo DESC, m LIMIT 2",
    "MATCH (p:P) RETURN p.i AS i, p.b AS b, avg(p.z) AS a GROUP BY p.i, p.b ORDER BY a, i DESC, b LIMIT 5",
    "MATCH (p:P) RETURN p.j AS j, collect_list(p.s) AS l GROUP BY p.j ORDER BY j DESC LIMIT 2",
    // Nodes with several labels.
    "MATCH (q:Q) RETURN count(*), sum(q.i), min(q.s)",
    "MATCH (q:Q) WHERE q.b RETURN q.k",
    // Equalities that no index answers (the properties repeat or are
    // missing): read from the columns.
    "MATCH (p:P WHERE p.s = 'b') RETURN p.k",
    "MATCH (p:P) WHERE p.i = 2 RETURN count(*), sum(p.f)",
    "MATCH (p:P) WHERE p.m = 1 OR p.m = 'x' RETURN p.k",
    "MATCH (p:P WHERE p.j = 0) WHERE p.f = 2 OR p.f = 1.5 RETURN p.k",
};

// Equalities on the key `k`: planned as a column scan only where no equality
// index answers them (the matcher reads the index's hits instead); the same
// rows either way.
const char* const kKeyStatements[] = {
    "MATCH (p:P WHERE p.k = 3) RETURN p.i",
    "MATCH (p:P) WHERE p.k = 3 OR p.k = 5 RETURN p.k",
    "MATCH (p:P) WHERE p.k IN [1, 2.0, 7] RETURN count(*)",
};

// Run before and after each unsaved change: what a column scan keeps
// between statements (columns, their statistics) must not outlive a change.
const char* const kKeptAcrossChanges[] = {
    "MATCH (p:P) RETURN count(*), min(p.i), max(p.i), count(p.f), min(p.f), max(p.m), min(p.s), max(p.b)",
    "MATCH (q:Q) RETURN count(q.i), min(q.i), max(q.f)",
    "MATCH (p:P) RETURN p.k, p.i ORDER BY p.i DESC LIMIT 3",
    "MATCH (p:P) WHERE p.i > 0 RETURN count(*)",
};

Value property(Rng& rng, char which) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    switch (which) {
        case 'i': {
            static const std::vector<std::int64_t> ints = {kMax, kMin, kMax - 1, 0, -1, 1, 2, 3, 7, -5};
            return Value(rng.pick(ints));
        }
        case 'j': return Value(static_cast<std::int64_t>(rng.below(4)) - 1);
        case 'f': {
            static const std::vector<double> floats = {std::nan(""), -0.0, 0.0, 1.5, 2.0, -3.25,
                                                       std::numeric_limits<double>::infinity(), 3.0};
            return Value(rng.pick(floats));
        }
        case 's': {
            static const std::vector<std::string> strings = {"a", "b", "m", "zz", "", "B"};
            return Value(rng.pick(strings));
        }
        case 'b': return Value(rng.chance(50));
        default: {
            switch (rng.below(6)) {
                case 0: return Value(static_cast<std::int64_t>(1));
                case 1: return Value(1.0);
                case 2: return Value("x");
                case 3: return Value(true);
                case 4: return Value(std::nan(""));
                default: return Value(static_cast<std::int64_t>(2));
            }
        }
    }
}

void write_graph(std::uint32_t seed, const std::string& path) {
    Rng rng(seed);
    const std::vector<std::vector<std::string>> labels = {{"P"}, {"P"}, {"P", "Q"}, {"Q"}, {}, {"P", "P"}, {"Q", "P"}};
    GraphBuilder g;
    // The first seed spans several batches of rows.
    const std::uint32_t nodes = seed == 1 ? 2600 : 30 + rng.below(30);
    for (std::uint32_t n = 0; n < nodes; ++n) {
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        for (const char p : std::string("ijfsbm")) {
            if (rng.below(5) != 0) props.insert_or_assign(std::string(1, p), property(rng, p));
        }
        // Floats whose smallest values compare equal (0.0 and -0.0): which
        // of them MIN keeps depends on the rows' order.
        static const std::vector<double> zeros = {0.0, -0.0, 0.5, 0.5};
        props.insert_or_assign("z", Value(rng.below(60) == 0 ? std::nan("") : rng.pick(zeros)));
        const auto& l = rng.pick(labels);
        g.node("n" + std::to_string(n), l.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(l)),
               std::move(props));
    }
    if (nodes > 1) g.edge("e0", 0, 1, true, LabelType::label("R"));
    g.write(path);
}

// Unsaved changes to P nodes: inserted, relabelled, changed and deleted.
std::vector<std::string> changes(std::uint32_t seed) {
    Rng rng(seed * 7919u + 3);
    const auto node = [&] { return std::to_string(rng.below(30)); };
    return {
        "INSERT (:P {k: 100, i: 5, f: 2.5, s: 'q', m: 'x'})",
        "INSERT (:P&Q {k: 101, i: -9223372036854775807, b: true})",
        "INSERT (:P {k: 102})",
        "MATCH (p {k: " + node() + "}) SET p.i = 9223372036854775807",
        "MATCH (p {k: " + node() + "}) SET p.m = 'y'",
        "MATCH (p {k: " + node() + "}) REMOVE p.f",
        "MATCH (p {k: " + node() + "}) SET p:Q",
        "MATCH (p {k: " + node() + "}) SET p:P",
        "MATCH (p {k: " + node() + "}) REMOVE p:P",
        "MATCH (p {k: " + node() + "}) DETACH DELETE p",
        "MATCH (p {k: " + node() + "}) SET p.s = 'a', p.f = 0.0",
    };
}

std::string cell(const Value& v) {
    // Type and text: 1 and 1.0, 0.0 and -0.0 must not pass for each other.
    return std::to_string(static_cast<int>(v.kind())) + ":" + v.to_string();
}

std::string show(const Table& rows) {
    std::string out;
    for (const auto& row : rows) {
        out += "  ";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + row[i];
        out += "\n";
    }
    return out.empty() ? "  (no rows)\n" : out;
}

class ColumnScanDifferential : public ::testing::Test {
protected:
    // `scanned`: whether the statement must be planned as a column scan
    // (absent: either).
    Table run(const std::string& text, bool columns, std::optional<bool> scanned = true) {
        std::optional<EnvGuard> off;
        if (!columns) off.emplace("KELVRA_DISABLE_COLUMN_SCAN", "1");
        auto compiled = compile_query_with_diagnostics_with(text, store_->active_schema());
        if (!compiled) throw std::runtime_error("compile failed: " + compiled.error().message() + "\n  " + text);
        runtime::engine::RuntimeParts parts = runtime::dm::store_runtime_parts(*store_);
        parts.columns = cache_;
        runtime::driver::Runtime rt(*store_, std::move(parts));
        if (columns && scanned) {
            EXPECT_EQ(rt.plan_query(compiled->query, 0).column_scan.has_value(), *scanned) << text;
        }
        Table rows;
        if (compiled->statically_empty) return rows;
        const runtime::driver::QueryOutput out = rt.run_query(compiled->query, 0);
        for (const auto& row : *out.table()) {
            std::vector<std::string> cells;
            for (const Value& v : row) cells.push_back(cell(v));
            rows.push_back(std::move(cells));
        }
        return rows;
    }

    void open() {
        store_.reset();
        auto opened = LazyGraphStore::open(path_);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        store_ = std::make_unique<LazyGraphStore>(std::move(*opened));
        cache_ = std::make_shared<ColumnCache>();
    }

    void check_all(const std::string& where, std::uint32_t seed) {
        check(where, seed, kStatements, true);
        check(where, seed, kKeyStatements, std::nullopt);
        // Never true: no candidate is read at all.
        static const char* const never[] = {"MATCH (p:P) WHERE false RETURN p.k"};
        check(where, seed, never, false);
    }

    // Each statement run with the columns on (`column_scan`: as for `run`)
    // gives the rows it gives with them off.
    template <class List>
    void check(const std::string& where, std::uint32_t seed, const List& statements,
               std::optional<bool> column_scan = true) {
        for (const char* text : statements) {
            const Table rows = run(text, false);
            // Twice: the columns read, then the columns kept.
            for (int pass = 0; pass < 2; ++pass) {
                const Table scanned = run(text, true, column_scan);
                if (scanned == rows) continue;
                ++failures_;
                ADD_FAILURE() << "column scan differs from binding rows\n  seed " << seed << ", " << where
                              << ", pass " << pass << "\n  " << text << "\n column scan:\n"
                              << show(scanned) << " binding rows:\n"
                              << show(rows);
            }
        }
    }

    void run_seed(std::uint32_t seed) {
        path_ = dir_.file("cols" + std::to_string(seed));
        write_graph(seed, path_);
        open();
        check_all("as written", seed);
        for (const std::string& text : changes(seed)) {
            // Columns and their statistics kept before each change; the
            // connection drops them after it.
            check("before " + text, seed, kKeptAcrossChanges);
            auto parsed = parser::parse_statement(text);
            ASSERT_TRUE(parsed.has_value()) << text;
            const auto* dm = parsed->get_if<syntax::DmStatement>();
            ASSERT_NE(dm, nullptr) << text;
            auto done = runtime::dm::execute(*store_, *dm);
            ASSERT_TRUE(done.has_value()) << text << ": " << done.error();
            // As the connection does after a change to nodes.
            cache_->clear();
        }
        check_all("after unsaved changes", seed);
        ASSERT_TRUE(store_->save(path_).has_value());
        open();
        check_all("after save and reopen", seed);
    }

    TempDir dir_;
    std::string path_;
    int failures_ = 0;
    std::unique_ptr<LazyGraphStore> store_;
    std::shared_ptr<ColumnCache> cache_;
};

std::vector<std::uint32_t> seed_list() {
    if (const char* one = std::getenv("KELVRA_DIFFTEST_SEED")) return {static_cast<std::uint32_t>(std::atoi(one))};
    std::uint32_t count = 6;
    if (const char* n = std::getenv("KELVRA_DIFFTEST_SEEDS")) count = static_cast<std::uint32_t>(std::atoi(n));
    std::vector<std::uint32_t> out;
    for (std::uint32_t s = 1; s <= count; ++s) out.push_back(s);
    return out;
}

TEST_F(ColumnScanDifferential, ColumnsAgreeWithBindingRowsOnRandomGraphs) {
    for (const std::uint32_t seed : seed_list()) {
        run_seed(seed);
        if (HasFatalFailure() || failures_ >= 12) return;
    }
}

}  // namespace
}  // namespace kelvra::testing::column_scan_diff
