// Data-manipulation statements whose MATCH part selects its rows over
// property columns: each statement of a table runs on two stores holding the
// same graph and the same unsaved changes, once over columns and once with
// KELVRA_DISABLE_COLUMN_SCAN through the matcher, and both must give the
// same counts (or the same error) and leave the same graph. The graph spans
// several batches; its `P` nodes carry values of every kind, extremes that
// overflow and missing values, so filters meet nulls, mixed kinds and
// evaluation errors, and SET values fail on chosen rows.
#include <algorithm>

#include "../common/rng.hpp"
#include "dm_fixture.hpp"
#include "runtime/dm/column_match.hpp"
#include "runtime/dm/dm_execution.hpp"

namespace kelvra::testing::column_match {
namespace {

using store::LazyGraphStore;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint32_t kNodes = 2600;

Value random_value(Rng& rng, char which) {
    switch (which) {
        case 'i': {
            static const std::vector<std::int64_t> ints = {kMax, kMin, 0, -1, 1, 2, 3, 7, -5, 40};
            return Value(rng.pick(ints));
        }
        case 'j': return Value(static_cast<std::int64_t>(rng.below(4)) - 1);
        case 'f': {
            static const std::vector<double> floats = {std::nan(""), -0.0, 1.5, 2.0, -3.25, 3.0};
            return Value(rng.pick(floats));
        }
        case 's': {
            static const std::vector<std::string> strings = {"a", "b", "m", "zz", ""};
            return Value(rng.pick(strings));
        }
        case 'b': return Value(rng.chance(50));
        default: {
            switch (rng.below(4)) {
                case 0: return Value(std::int64_t{2});
                case 1: return Value(1.0);
                case 2: return Value("x");
                default: return Value(true);
            }
        }
    }
}

void write_graph(const std::string& path) {
    Rng rng(11);
    const std::vector<std::vector<std::string>> labels = {{"P"}, {"P"}, {"P", "Q"}, {"Q"}, {}};
    GraphBuilder g;
    for (std::uint32_t n = 0; n < kNodes; ++n) {
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        for (const char p : std::string("ijfsbm")) {
            if (rng.below(5) != 0) props.insert_or_assign(std::string(1, p), random_value(rng, p));
        }
        const auto& l = rng.pick(labels);
        g.node("n" + std::to_string(n),
               l.empty() ? LabelType::star() : LabelType::from_list(std::span<const std::string>(l)),
               std::move(props));
    }
    g.edge("e0", 0, 1, true, LabelType::label("R"));
    g.edge("e1", 3, 2, true, LabelType::label("R"));
    g.write(path);
}

// Unsaved changes made before the statement under test: inserted,
// relabelled, changed and deleted P nodes.
const char* const kEarlier[] = {
    "INSERT (:P {k: 5000, i: 5, f: 2.5, s: 'q', m: 'x'}), (:P {k: 5001}), (:P&Q {k: 5002, i: 7})",
    "MATCH (p) WHERE p.k = 12 OR p.k = 13 SET p.i = 9223372036854775807, p.s = 'a'",
    "MATCH (p) WHERE p.k = 20 OR p.k = 21 REMOVE p.i, p:P",
    "MATCH (p) WHERE p.k = 30 SET p:P",
    "MATCH (p) WHERE p.k = 40 DETACH DELETE p",
};

const char* const kStatements[] = {
    "MATCH (p:P) WHERE MOD(p.k, 100) = 7 SET p.i = p.i + 1",
    "MATCH (p:P) WHERE MOD(p.i, 7) = 1 OR p.i / -3 = -1 OR p.i / 3 = 3074457345618258602 OR MOD(p.i, -4) = -1 "
    "SET p.d = 1",
    "MATCH (p:P) WHERE p.i > 0 SET p.x = p.k, p.y = p.x * 2",
    "MATCH (p:P) WHERE p.i + 1 > p.i SET p.i = p.i * 2",
    "MATCH (q:Q) WHERE q.i <= 0 SET q.i = -q.i",
    "MATCH (p:P) WHERE p.i / p.j >= 1 SET p.z = 1 / (p.k - 1500)",
    "MATCH (p:P) WHERE p.m > 1 OR p.m = 'x' SET p:Big, p.m = NULL",
    "MATCH (p:P) WHERE p.f >= 1.5 OR p.f <> p.f REMOVE p.f, p.s",
    "MATCH (p:P) WHERE p.s < 'm' AND p.s IS NOT NULL SET p = {k: p.k, t: p.s}",
    "MATCH (p:P) WHERE p.b AND p.i IS NULL DETACH DELETE p",
    "MATCH (p:P) WHERE NOT p.b REMOVE p:P",
    "MATCH (p:P WHERE p.k >= 2500) SET p.top = true",
    "MATCH (p:P) WHERE p.k < 0 SET p.never = 1",
    "MATCH (p:Nobody) WHERE p.k > 0 SET p.never = 1",
};

std::string outcome(const std::expected<DmExecution, std::string>& done) {
    if (!done) return "error: " + done.error();
    std::ostringstream os;
    os << counts(*done);
    return os.str();
}

class ColumnMatchTest : public LazyStoreTest {
protected:
    // The graph with the earlier changes applied, over a copy of its file.
    LazyGraphStore prepared() {
        if (!written_) {
            write_graph(path("cm"));
            written_ = true;
        }
        LazyGraphStore store = open_copy(path("cm"));
        for (const char* text : kEarlier) {
            auto done = runtime::dm::execute(store, parse_dm(text));
            EXPECT_TRUE(done) << text << ": " << done.error();
        }
        return store;
    }

    // The rows column_match_rows selects for the MATCH part of `text`, as
    // node ids; absent when it leaves the statement to the matcher.
    std::optional<std::vector<std::uint32_t>> selected(const LazyGraphStore& store, const std::string& text) {
        const syntax::DmStatement statement = parse_dm(text);
        auto query = runtime::dm::prepare_match_query(statement);
        EXPECT_TRUE(query) << text;
        // The cut the executor asks for: a LIMIT without RETURN.
        const std::size_t cap = statement.returns ? 0 : statement.limit.value_or(0);
        runtime::VarTable vars;
        auto rows = runtime::dm::column_match_rows(store, *query, vars, cap);
        if (!rows) return std::nullopt;
        std::vector<std::uint32_t> ids;
        for (const runtime::ResultRow& row : *rows) ids.push_back(row.path().elements.at(0).id());
        return ids;
    }

private:
    bool written_ = false;
};

TEST_F(ColumnMatchTest, StatementsOverColumnsEqualThoseOverMatchedRows) {
    for (const char* text : kStatements) {
        SCOPED_TRACE(text);
        LazyGraphStore columns = prepared();
        // The statement does take the column route.
        ASSERT_TRUE(selected(columns, text).has_value());
        const auto by_columns = runtime::dm::execute(columns, parse_dm(text));

        LazyGraphStore matched = prepared();
        std::expected<DmExecution, std::string> by_rows;
        {
            EnvGuard off("KELVRA_DISABLE_COLUMN_SCAN", "1");
            by_rows = runtime::dm::execute(matched, parse_dm(text));
        }
        EXPECT_EQ(outcome(by_columns), outcome(by_rows));
        EXPECT_EQ(node_snapshot(columns), node_snapshot(matched));
    }
}

TEST_F(ColumnMatchTest, TheFirstFailingRowInRowOrderFailsTheStatement) {
    LazyGraphStore store = prepared();
    const std::string before = node_snapshot(store);
    // Every selected row fails, with a message that tells an even k from an
    // odd one: the first row in row order names the error, and nothing of
    // the statement stays.
    const char* text =
        "MATCH (p:P) WHERE p.k > 1400 SET p.w = 1, "
        "p.v = CASE WHEN MOD(p.k, 2) = 0 THEN 1 / 0 ELSE MOD(p.k, 0) END";
    std::string expected;
    {
        EnvGuard off("KELVRA_DISABLE_COLUMN_SCAN", "1");
        auto failed = runtime::dm::execute(store, parse_dm(text));
        ASSERT_FALSE(failed);
        expected = failed.error();
    }
    const std::vector<std::uint32_t> people = *store.nodes_with_label("P");
    const auto first = std::find_if(people.begin(), people.end(), [&](std::uint32_t v) {
        return store.node_props(v).at("k").as_int() > 1400;
    });
    ASSERT_NE(first, people.end());
    const bool even = store.node_props(*first).at("k").as_int() % 2 == 0;
    EXPECT_EQ(expected == "division by zero", even) << expected;

    auto failed = runtime::dm::execute(store, parse_dm(text));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), expected);
    EXPECT_EQ(node_snapshot(store), before);
}

TEST_F(ColumnMatchTest, OnlyOneLabelledNodeWithCompiledFiltersTakesColumns) {
    LazyGraphStore store = prepared();
    // Selected rows: the label's node list in order, unsaved changes seen.
    const auto picked = selected(store, "MATCH (p:P) WHERE p.k = 12 OR p.k = 13 OR p.k = 20 OR p.k = 30 SET p.a = 1");
    ASSERT_TRUE(picked.has_value());
    std::vector<std::uint32_t> expected;
    const std::vector<std::uint32_t> people = *store.nodes_with_label("P");
    for (const std::uint32_t v : people) {
        const Value k = store.node_props(v).at("k");
        if (k == Value(std::int64_t{12}) || k == Value(std::int64_t{13}) || k == Value(std::int64_t{30}))
            expected.push_back(v);
    }
    EXPECT_EQ(*picked, expected);

    const char* const left[] = {
        "MATCH (p:P) SET p.a = 1",                                  // no filter to select by
        "MATCH (p:P WHERE p.k = 3) SET p.a = 1",                    // an index may answer it
        "MATCH (p:P) WHERE cardinality(p.k) = 3 SET p.a = 1",       // a function no program runs
        "MATCH (p:P|Q) WHERE p.k > 3 SET p.a = 1",                  // not one label
        "MATCH (p:P)-[:R]->(q) WHERE p.k > 3 SET p.a = 1",          // not one node
        "MATCH (p:P), (q:Q) WHERE p.k > q.k SET p.a = 1",           // two patterns
        "MATCH (p:P) WHERE p.k > 3 SET p.a = 1 LIMIT 5",            // the matcher stops at the cut
        "MATCH (p:P) WHERE p.k > 3 AND EXISTS { MATCH (p)-[]->() } SET p.a = 1",
    };
    for (const char* text : left) EXPECT_FALSE(selected(store, text).has_value()) << text;
}

}  // namespace
}  // namespace kelvra::testing::column_match

namespace kelvra::testing::column_match {
namespace {

// SET and REMOVE over the nodes of one node pattern, as batches and row by
// row (KELVRA_DISABLE_BATCH_SET): the same counts or error, the same graph,
// and the same graph again after a save and a reopen. `how`: 'b' the
// statement goes as a batch, 'r' row by row, '?' either (it fails, and the
// batch hands it to the row path).
struct BatchCase {
    const char* text;
    char how;
};
const BatchCase kBatchCases[] = {
    {"MATCH (p:P) WHERE p.k < 2000 SET p.j = p.j * 3, p.s = p.m, p.n = p.b", 'b'},
    {"MATCH (p:P) SET p.a = 1, p:Seen, p.a = p.k, p.c = p.f + p.j", 'b'},
    {"MATCH (p:P) WHERE p.k < 50 SET p.b = NOT p.b, p.i = -p.j, p.s = p.m IS NULL", 'b'},
    {"MATCH (p:P) WHERE p.k < 50 SET p.s = p.s + 'x'", '?'},
    {"MATCH (q:Q) WHERE q.k >= 0 SET q.i = NULL, q.f = q.missing", 'b'},
    {"MATCH (p:P) REMOVE p.i, p:Q, p.nothing", 'b'},
    {"MATCH (p:P) WHERE p.k < 30 OR p.k > 4999 REMOVE p:P", 'b'},
    {"MATCH (p:P WHERE p.k = 12) SET p.i = p.i - 1", 'b'},
    {"MATCH (p) WHERE p.k > 2500 SET p.t = p.s, p.k = p.k + 1", 'b'},
    {"MATCH (p:P) WHERE p.k > 100 SET p.i = 5 LIMIT 7", 'b'},
    {"MATCH (p:P) WHERE p.k > 5000 SET p.i = p.k", 'b'},
    {"MATCH (p:P) WHERE p.i > 0 SET p.x = p.k, p.y = p.x * 2", 'r'},
    {"MATCH (p:P) WHERE p.k < 100 REMOVE p.i", 'b'},
    {"MATCH (p:P) SET p = {k: p.k}", 'r'},
    {"MATCH (p:P) WHERE p.k > 5 SET q.i = 1", '?'},
    {"MATCH (p:P) WHERE MOD(p.k, 100) = 7 SET p.w = 1, p.i = p.i + 1", '?'},
    {"MATCH (p:P) WHERE p.k > 1400 SET p.w = 1, p.v = p.k / (p.k - 1500)", '?'},
    {"MATCH (p:P) WHERE p.k > 5 SET p.f = p.i / p.j", '?'},
    {"MATCH (p:P) WHERE p.k < 2000 SET p.q = p.i / -5, p.r = MOD(p.i, 9223372036854775807), p.t = MOD(p.i, -8) + "
     "p.i / 1", 'b'},
};

TEST_F(ColumnMatchTest, BatchesEqualRowByRow) {
    int saved = 0;
    for (const BatchCase& c : kBatchCases) {
        SCOPED_TRACE(c.text);
        LazyGraphStore batch = prepared();
        const auto by_batch = runtime::dm::execute(batch, parse_dm(c.text));
        LazyGraphStore rows = prepared();
        std::expected<DmExecution, std::string> by_rows;
        {
            EnvGuard off("KELVRA_DISABLE_BATCH_SET", "1");
            by_rows = runtime::dm::execute(rows, parse_dm(c.text));
        }
        EXPECT_EQ(outcome(by_batch), outcome(by_rows));
        if (c.how != '?') {
            ASSERT_TRUE(by_batch.has_value()) << by_batch.error();
            EXPECT_GT(by_batch->rows(), 0u);
            EXPECT_EQ(by_batch->batch_rows != 0, c.how == 'b');
        }
        ASSERT_TRUE(by_rows.has_value() || c.how == '?');
        EXPECT_EQ(by_rows.has_value() ? by_rows->batch_rows : 0u, 0u);
        const std::string after = node_snapshot(batch);
        EXPECT_EQ(after, node_snapshot(rows));
        // A later statement reads what the batch wrote.
        for (LazyGraphStore* store : {&batch, &rows}) {
            ASSERT_TRUE(runtime::dm::execute(*store, parse_dm("MATCH (p:P) WHERE p.k < 3000 SET p.u = p.i")));
        }
        EXPECT_EQ(node_snapshot(batch), node_snapshot(rows));
        const std::string file = path("saved" + std::to_string(saved++));
        ASSERT_TRUE(batch.save(file + "b"));
        ASSERT_TRUE(rows.save(file + "r"));
        EXPECT_EQ(node_snapshot(open_copy(file + "b")), node_snapshot(open_copy(file + "r")));
    }
}

TEST_F(ColumnMatchTest, AFailingBatchLeavesEveryEarlierChange) {
    LazyGraphStore store = prepared();
    // Edits of the statement before, to stored and inserted nodes, that the
    // failing batch overwrites first and must give back.
    ASSERT_TRUE(runtime::dm::execute(store, parse_dm("MATCH (p:P) SET p.a = p.k, p.i = 1, p:Seen")));
    const std::string before = node_snapshot(store);
    // The second item fits every record, the third overflows one page.
    std::string big = "[1";
    for (int i = 0; i < 460; ++i) big += ", 1";
    const std::string text = "MATCH (p:P) WHERE p.k > 20 SET p.a = -1, p.i = p.i + p.k, p.big = " + big + "]";
    for (const std::string& t : {text,
                                 std::string("MATCH (p:P) SET p.a = 2, p:Late, p.i = p.k / (p.k - 5001)")}) {
        SCOPED_TRACE(t.substr(0, 80));
        std::string expected;
        {
            LazyGraphStore rows = prepared();
            ASSERT_TRUE(runtime::dm::execute(rows, parse_dm("MATCH (p:P) SET p.a = p.k, p.i = 1, p:Seen")));
            EnvGuard off("KELVRA_DISABLE_BATCH_SET", "1");
            auto failed = runtime::dm::execute(rows, parse_dm(t));
            ASSERT_FALSE(failed);
            expected = failed.error();
            EXPECT_EQ(node_snapshot(rows), before);
        }
        auto failed = runtime::dm::execute(store, parse_dm(t));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), expected);
        EXPECT_EQ(node_snapshot(store), before);
    }
    // The overlay is whole after the rollbacks: a batch still applies.
    auto done = runtime::dm::execute(store, parse_dm("MATCH (p:P) WHERE p.k < 10 SET p.a = p.a * 10"));
    ASSERT_TRUE(done);
    EXPECT_NE(done->batch_rows, 0u);
}

// On a store without unsaved changes the properties a batch reads are read
// with the filters' when every node holds them as Ints (k), and by a pass of
// their own otherwise (i, j): both as the row path gives them.
TEST_F(ColumnMatchTest, BatchesOnAFreshStoreEqualRowByRow) {
    (void)prepared();
    const char* const texts[] = {
        "MATCH (p:P) WHERE p.k < 1000 SET p.k2 = p.k * 2, p.k = p.k + 1",
        "MATCH (q:Q) SET q.y = q.k - 7, q:Seen",
        "MATCH (p:P) WHERE MOD(p.k, 10) = 3 SET p.x = p.k - p.i",
        "MATCH (p:P) WHERE p.j > 0 SET p.x = p.k",
        "MATCH (p:P) WHERE p.k > 10 SET p.x = p.k * 9223372036854775807",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        LazyGraphStore batch = open_copy(path("cm"));
        const auto by_batch = runtime::dm::execute(batch, parse_dm(text));
        LazyGraphStore rows = open_copy(path("cm"));
        std::expected<DmExecution, std::string> by_rows;
        {
            EnvGuard off("KELVRA_DISABLE_BATCH_SET", "1");
            by_rows = runtime::dm::execute(rows, parse_dm(text));
        }
        EXPECT_EQ(outcome(by_batch), outcome(by_rows));
        EXPECT_EQ(node_snapshot(batch), node_snapshot(rows));
        if (by_batch) {
            EXPECT_NE(by_batch->batch_rows, 0u);
        }
    }
}

}  // namespace
}  // namespace kelvra::testing::column_match
