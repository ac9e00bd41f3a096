/*
 * Tests ORDER BY support. It covers choosing a sort strategy from row count, limit and a forced
 * override (parsed from text or the environment), sort_rows over binding rows, sort_projected_rows
 * over tables, and route_pre_sort, which may order rows from an ordered node index. NodeRows
 * supplies the rows and an evaluator that counts calls, so a test can tell whether keys were
 * computed at all. IndexStore supplies ordered node id lists per label and property, plus the
 * members of each label. Most tests run every force and expect the same result, including among
 * tied keys, nulls and evaluation failures.
 */
#include "runtime/engine/order_by.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kelvra::runtime::engine {
namespace {

using model::Path;
using model::Record;
using model::Value;
using PV = model::PathValue;
using syntax::Expr;
using syntax::NullsOrder;
using syntax::PathPattern;
using syntax::SortDir;
using syntax::SortKey;
using syntax::SortSpec;

// Every override value, so loops check that each forced strategy agrees with the default choice.
constexpr OrderByForce all_forces[] = {OrderByForce::None, OrderByForce::TopK, OrderByForce::Pdqsort,
                                       OrderByForce::Driftsort};

// A nulls value of nullopt leaves null placement to the default, which the tests show as last for
// both directions.
SortSpec expr_spec(Expr e, SortDir dir = SortDir::Asc, std::optional<NullsOrder> nulls = std::nullopt) {
    return SortSpec{SortKey{std::move(e)}, dir, nulls};
}

// Binding rows: row i binds "a" to node ids[i] (or nothing); `a.x` reads the
// node's value from a table, where a missing entry is a null and the string
// "fail" an evaluation error. Counts evaluations.
struct NodeRows final : SortKeyEvaluator {
    VarTable vars;
    std::map<std::uint32_t, Value> x;
    IntermediateResult rows;
    // Counts eval calls; the index-route tests expect it to stay 0 when the index decides the
    // order.
    int evals = 0;

    // A row without a node still gets a path, with node 999, so order() can identify it.
    void add(std::optional<std::uint32_t> node) {
        Assignment a;
        if (node) a.extend(vars.intern("a"), PV::node(*node));
        rows.emplace_back(Path{{node ? PV::node(*node) : PV::node(999)}}, std::move(a));
    }

    // Each call is counted. An unbound a, or one not bound to a node, gives a null Value, as does
    // a node with no entry in x. The value "fail" turns into an evaluation error.
    ExprResult eval(const Expr& e, std::size_t row) override {
        ++evals;
        const auto& lookup = e.as<Expr::AttrLookup>();
        const PV* b = rows.at(row).assignment.get(*vars.find(lookup.var));
        if (b == nullptr || !b->is_node()) return Value();
        auto it = x.find(b->id());
        if (it == x.end()) return Value();
        if (it->second == Value("fail")) return eval_error("attribute failed");
        return it->second;
    }

    // The node id of every row, 999 for a row without "a".
    std::vector<std::uint32_t> order() const {
        std::vector<std::uint32_t> out;
        // Reads the first path element's id, which add() set to the row's node, or 999.
        for (const ResultRow& r : rows) out.push_back(r.path().elements.front().id());
        return out;
    }
};

// Rows of nodes 0..n-1 with a.x = keys[i] (absent keys left null).
NodeRows rows_with_keys(const std::vector<std::optional<Value>>& keys) {
    // Row i is node i, and its key goes into x only when present, so a nullopt key sorts as null.
    NodeRows r;
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        r.add(i);
        if (keys[i]) r.x[i] = *keys[i];
    }
    return r;
}

// Trims to limit afterwards, so the comparison sees only the first limit rows, whatever sort_rows
// leaves past them.
std::vector<std::uint32_t> sorted_by(const std::vector<std::optional<Value>>& keys, std::vector<SortSpec> specs,
                                     std::size_t limit, OrderByForce force) {
    NodeRows r = rows_with_keys(keys);
    sort_rows(r.rows, specs, limit, force, r);
    std::vector<std::uint32_t> got = r.order();
    if (limit > 0 && got.size() > limit) got.resize(limit);
    return got;
}

// Without a force, the bounded heap is chosen only for a limit of 3 or 4 over 10 rows; 5 and up,
// 0, or a limit equal to the row count choose Unstable. TopK forces the heap for any limit between
// 0 and the row count. Pdqsort gives Unstable and Driftsort gives Stable regardless of the limit.
// The SIZE_MAX row checks that a limit just past half of the largest count still picks Unstable.
TEST(OrderByStrategy, TableOfRowsLimitAndForce) {
    using S = SortStrategy;
    const struct {
        std::size_t rows, limit;
        OrderByForce force;
        S want;
    } cases[] = {
        {10, 3, OrderByForce::None, S::BoundedHeap},  {10, 4, OrderByForce::None, S::BoundedHeap},
        {10, 5, OrderByForce::None, S::Unstable},     {10, 6, OrderByForce::None, S::Unstable},
        {10, 0, OrderByForce::None, S::Unstable},     {10, 10, OrderByForce::None, S::Unstable},
        {10, 6, OrderByForce::TopK, S::BoundedHeap},  {10, 9, OrderByForce::TopK, S::BoundedHeap},
        {10, 10, OrderByForce::TopK, S::Unstable},    {10, 0, OrderByForce::TopK, S::Unstable},
        {10, 3, OrderByForce::Pdqsort, S::Unstable},  {10, 3, OrderByForce::Driftsort, S::Stable},
        {10, 0, OrderByForce::Driftsort, S::Stable},  {SIZE_MAX, SIZE_MAX / 2 + 1, OrderByForce::None, S::Unstable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_sort_strategy(c.rows, c.limit, c.force), c.want) << c.rows << " rows, limit " << c.limit;
    }
}

// Only the exact lowercase words are recognised. Other case, trailing space, an empty text, other
// words and the mixed-byte value all give None.
TEST(OrderByStrategy, ForceValuesCompareExactly) {
    EXPECT_EQ(parse_orderby_force("topk"), OrderByForce::TopK);
    EXPECT_EQ(parse_orderby_force("pdqsort"), OrderByForce::Pdqsort);
    EXPECT_EQ(parse_orderby_force("driftsort"), OrderByForce::Driftsort);
    for (const char* other : {"TopK", "topk ", "", "heap", "\xff" "topk"}) {
        EXPECT_EQ(parse_orderby_force(other), OrderByForce::None) << other;
    }
    EXPECT_EQ(parse_orderby_force(std::nullopt), OrderByForce::None);

    ::setenv("KELVRA_ORDERBY_FORCE", "driftsort", 1);
    EXPECT_EQ(orderby_force_from_env(), OrderByForce::Driftsort);
    ::setenv("KELVRA_ORDERBY_FORCE", "driftsort\xc3", 1);
    EXPECT_EQ(orderby_force_from_env(), OrderByForce::None);
    ::unsetenv("KELVRA_ORDERBY_FORCE");
    EXPECT_EQ(orderby_force_from_env(), OrderByForce::None);
}

TEST(SortRows, EveryStrategyGivesTheSameOrderForDistinctKeys) {
    // Strings keep the integer shortcut of the full sort out of the way.
    const std::vector<std::optional<Value>> keys = {Value("g"), Value("c"), Value("j"), Value("a"), Value("e"),
                                                    Value("b"), Value("i"), Value("d"), Value("h"), Value("f")};
    for (const std::size_t limit : {0, 3, 6}) {
        for (const SortDir dir : {SortDir::Asc, SortDir::Desc}) {
            std::vector<SortSpec> specs;
            specs.push_back(expr_spec(Expr::attr("a", "x"), dir));
            const auto want = sorted_by(keys, std::move(specs), limit, OrderByForce::None);
            // Sorting g c j a e b i d h f ascending puts the rows in the order a (3), b (5), c
            // (1), d (7), e (4), f (9), g (0), h (8), i (6), j (2). Desc reverses this, and a
            // limit keeps the prefix.
            std::vector<std::uint32_t> full = {3, 5, 1, 7, 4, 9, 0, 8, 6, 2};
            if (dir == SortDir::Desc) std::reverse(full.begin(), full.end());
            if (limit > 0) full.resize(limit);
            EXPECT_EQ(want, full) << "limit " << limit;
            for (const OrderByForce force : all_forces) {
                std::vector<SortSpec> again;
                again.push_back(expr_spec(Expr::attr("a", "x"), dir));
                EXPECT_EQ(sorted_by(keys, std::move(again), limit, force), want) << "limit " << limit;
            }
        }
    }
}

TEST(SortRows, TiesAtTheLimitKeepTheEarliestRows) {
    // Key 1 at rows 1, 3, 4 and 7; LIMIT 2 over 12 rows takes the bounded heap.
    std::vector<std::optional<Value>> keys(12, Value(9));
    // Keys: row 10 is 0, rows 1, 3, 4 and 7 are 1, row 0 is 5, and the rest are 9. The top three
    // are row 10, then the two earliest rows with key 1: rows 1 and 3.
    keys[0] = Value(5);
    for (const std::size_t i : {1, 3, 4, 7}) keys[i] = Value(1);
    keys[10] = Value(0);
    // 3 of 12 rows falls in the heap range, so the default run exercises the heap.
    ASSERT_EQ(choose_sort_strategy(12, 3, OrderByForce::None), SortStrategy::BoundedHeap);
    for (const OrderByForce force : all_forces) {
        std::vector<SortSpec> specs;
        specs.push_back(expr_spec(Expr::attr("a", "x")));
        EXPECT_EQ(sorted_by(keys, std::move(specs), 3, force), (std::vector<std::uint32_t>{10, 1, 3}));
    }
    // Every row tied: the first k in input order.
    std::vector<std::optional<Value>> same(20, Value("k"));
    std::vector<SortSpec> specs;
    specs.push_back(expr_spec(Expr::attr("a", "x"), SortDir::Desc));
    // With every key equal, even in Desc the heap keeps rows 0 to 3 in input order.
    EXPECT_EQ(sorted_by(same, std::move(specs), 4, OrderByForce::TopK), (std::vector<std::uint32_t>{0, 1, 2, 3}));
}

TEST(SortRows, NullsAndFailedKeysGoLastUnlessNullsFirst) {
    // Row 1 has no value, row 3 fails to evaluate: both sort as nulls, in input order.
    const std::vector<std::optional<Value>> keys = {Value(3), std::nullopt, Value(1), Value("fail"), Value(2)};
    const struct {
        SortDir dir;
        std::optional<NullsOrder> nulls;
        std::vector<std::uint32_t> want;
    } cases[] = {
        {SortDir::Asc, std::nullopt, {2, 4, 0, 1, 3}},
        {SortDir::Desc, std::nullopt, {0, 4, 2, 1, 3}},
        {SortDir::Asc, NullsOrder::Last, {2, 4, 0, 1, 3}},
        {SortDir::Asc, NullsOrder::First, {1, 3, 2, 4, 0}},
        {SortDir::Desc, NullsOrder::First, {1, 3, 0, 4, 2}},
    };
    for (const auto& c : cases) {
        for (const std::size_t limit : {0, 2}) {
            for (const OrderByForce force : all_forces) {
                std::vector<SortSpec> specs;
                specs.push_back(expr_spec(Expr::attr("a", "x"), c.dir, c.nulls));
                std::vector<std::uint32_t> want = c.want;
                if (limit > 0) want.resize(limit);
                EXPECT_EQ(sorted_by(keys, std::move(specs), limit, force), want);
            }
        }
    }
}

TEST(SortRows, MixedKindsAndNaNCompleteAlike) {
    // Values of several kinds tie under the query comparison; every strategy
    // must still finish with one order, the same for all of them.
    std::mt19937 rng(7);
    std::vector<std::optional<Value>> keys;
    for (int i = 0; i < 2000; ++i) {
        switch (rng() % 6) {
            case 0: keys.emplace_back(Value(static_cast<std::int64_t>(rng() % 50))); break;
            case 1: keys.emplace_back(Value(static_cast<double>(rng() % 50) / 2)); break;
            case 2: keys.emplace_back(Value(std::nan(""))); break;
            case 3: keys.emplace_back(Value(std::string(1, static_cast<char>('a' + rng() % 26)))); break;
            case 4: keys.emplace_back(Value(model::List{Value(1)})); break;
            default: keys.emplace_back(std::nullopt); break;
        }
    }
    for (const std::size_t limit : {0, 10, 1500}) {
        std::vector<std::vector<std::uint32_t>> results;
        for (const OrderByForce force : all_forces) {
            std::vector<SortSpec> specs;
            specs.push_back(expr_spec(Expr::attr("a", "x"), SortDir::Desc));
            results.push_back(sorted_by(keys, std::move(specs), limit, force));
        }
        for (const auto& r : results) EXPECT_EQ(r, results.front()) << "limit " << limit;
        // Every strategy returns all rows for limit 0, and exactly limit rows otherwise.
        EXPECT_EQ(results.front().size(), limit == 0 ? keys.size() : limit);
    }
}

TEST(SortProjectedRows, ColumnCastAndFieldKeys) {
    using syntax::SortKey;
    // Builds a record with field f, or, when f is absent, a record with only g, so the field
    // lookup finds nothing.
    const auto rec = [](std::optional<std::int64_t> f) {
        Record r;
        if (f) r.insert_or_assign("f", Value(*f));
        else r.insert_or_assign("g", Value(1));
        return Value(std::move(r));
    };
    // Columns: an id, a text that casts to an integer, a record with field f.
    Table base = {
        {Value(0), Value(" 30 "), rec(3)},  {Value(1), Value("x"), rec(std::nullopt)},
        {Value(2), Value("10"), rec(1)},    {Value(3), Value(), Value(7)},
        {Value(4), Value("20"), rec(2)},
    };
    const auto ids = [](const Table& t) {
        std::vector<std::int64_t> out;
        for (const auto& row : t) out.push_back(row[0].as_int());
        return out;
    };
    const struct {
        SortKey key;
        std::vector<std::int64_t> want;
    } cases[] = {
        // A failed cast and a null cell sort as nulls.
        {SortKey{SortKey::ColumnCast{1, types::SimpleType(types::SimpleType::Kind::Z)}}, {2, 4, 0, 1, 3}},
        // A record without the field, and a non-record, sort as nulls.
        {SortKey{SortKey::ColumnField{2, {"f"}}}, {2, 4, 0, 1, 3}},
        {SortKey{SortKey::ColumnField{2, {"f", "deeper"}}}, {0, 1, 2, 3, 4}},
        // A column past the row's end is absent in every row.
        {SortKey{SortKey::Column{9}}, {0, 1, 2, 3, 4}},
        {SortKey{SortKey::Column{1}}, {0, 2, 4, 1, 3}},
    };
    for (const auto& c : cases) {
        for (const OrderByForce force : all_forces) {
            Table t = base;
            std::vector<SortSpec> specs;
            specs.push_back(SortSpec{c.key.clone(), SortDir::Asc, std::nullopt});
            sort_projected_rows(t, specs, 0, force);
            EXPECT_EQ(ids(t), c.want) << c.key.to_string();
        }
    }
    // The second key decides between the two absent first keys; the heap
    // keeps two of five rows.
    Table t = base;
    std::vector<SortSpec> specs;
    specs.push_back(SortSpec{SortKey{SortKey::ColumnField{2, {"f"}}}, SortDir::Asc, NullsOrder::First});
    specs.push_back(SortSpec{SortKey{SortKey::Column{0}}, SortDir::Desc, std::nullopt});
    sort_projected_rows(t, specs, 2, OrderByForce::None);
    // With nulls first, ids 1 and 3 (no f) lead. Column 0 descending breaks their tie as 3 then 1,
    // and the limit 2 keeps only these two.
    EXPECT_EQ(ids(t), (std::vector<std::int64_t>{3, 1}));
}

// A store with ordered node lists per (label, property) and label member counts.
struct IndexStore final : OrderedNodeSource {
    // Ascending node ids per (label, property). Descending lookups reverse a copy, and an unknown
    // pair returns nullopt.
    std::map<std::pair<std::string, std::string>, std::vector<std::uint32_t>> ordered;
    // Nodes of each label. The tests use it to decide whether an index list covers every member.
    std::map<std::string, std::vector<std::uint32_t>> members;

    std::optional<std::vector<std::uint32_t>> lookup_node_ordered(std::string_view label, std::string_view prop,
                                                                  bool ascending) const override {
        auto it = ordered.find({std::string(label), std::string(prop)});
        if (it == ordered.end()) return std::nullopt;
        std::vector<std::uint32_t> ids = it->second;
        if (!ascending) std::reverse(ids.begin(), ids.end());
        return ids;
    }
    std::optional<std::vector<std::uint32_t>> nodes_with_label(std::string_view label) const override {
        auto it = members.find(std::string(label));
        if (it == members.end()) return std::nullopt;
        return it->second;
    }
};

syntax::Descriptor desc(std::string var, std::string label) {
    syntax::Descriptor d;
    d.var = std::move(var);
    d.dtype.label = types::LabelType::label(std::move(label));
    return d;
}

std::vector<syntax::MatchStatement> one_match(PathPattern p) {
    std::vector<syntax::MatchStatement> m;
    m.push_back(syntax::MatchStatement::simple(std::move(p)));
    return m;
}

// (a:L)-[e:E]->(b)
PathPattern node_edge_node(std::string edge_label) {
    // a has label L, b has label M, and the edge e has the label passed in.
    return PathPattern::concat(PathPattern::concat(PathPattern::node(desc("a", "L")),
                                                   PathPattern::element(PathPattern::Kind::EdgeRight,
                                                                        desc("e", std::move(edge_label)))),
                               PathPattern::node(desc("b", "M")));
}

class RoutePreSort : public ::testing::Test {
protected:
    RoutePreSort() {
        // Nodes 0..4 with x = 40, 10, 30, 20, 50; node 4 appears in two rows,
        // one row binds no "a".
        for (const std::uint32_t n : {0u, 1u, 4u, 2u, 3u, 4u}) rows.add(n);
        rows.add(std::nullopt);
        const std::int64_t x[] = {40, 10, 30, 20, 50};
        for (std::uint32_t n = 0; n < 5; ++n) rows.x[n] = Value(x[n]);
        store.ordered[{"L", "x"}] = {1, 3, 2, 0, 4};
        store.members["L"] = {0, 1, 2, 3, 4};
    }

    std::vector<std::uint32_t> route(const std::vector<syntax::MatchStatement>& matches, SortSpec spec,
                                     std::size_t limit = 0, OrderByForce force = OrderByForce::None) {
        std::vector<SortSpec> specs;
        specs.push_back(std::move(spec));
        // The row set also acts as the evaluator, so rows.evals shows whether the sort fell back
        // to computing keys.
        route_pre_sort(rows.rows, specs, matches, limit, force, store, rows.vars,
                       rows);
        return rows.order();
    }

    NodeRows rows;
    IndexStore store;
};

TEST_F(RoutePreSort, CompleteIndexOrdersWithoutEvaluatingKeys) {
    // The order follows the index. Both rows of node 4 sit together, and the row without a comes
    // last, with no key evaluated.
    EXPECT_EQ(route(one_match(node_edge_node("E")), expr_spec(Expr::attr("a", "x"))),
              (std::vector<std::uint32_t>{1, 3, 2, 0, 4, 4, 999}));
    EXPECT_EQ(rows.evals, 0);
}

TEST_F(RoutePreSort, DescendingNullsFirstAndLimit) {
    // Descending with nulls first puts the row without a in front, then both rows of node 4 (x
    // 50); the limit 3 stops there.
    EXPECT_EQ(route(one_match(node_edge_node("E")), expr_spec(Expr::attr("a", "x"), SortDir::Desc, NullsOrder::First),
                    3),
              (std::vector<std::uint32_t>{999, 4, 4}));
    EXPECT_EQ(rows.evals, 0);
}

TEST_F(RoutePreSort, ForcedStrategyOrIncompleteIndexSortsByComparison) {
    // Node 2 lacks x: the index does not hold every L node.
    NodeRows saved = rows;
    rows.x.erase(2);
    // Node 2 is a member of L but missing from the index, so the index is not used. Node 2's null
    // key sorts after every value and before row 999, which comes later in the input.
    store.ordered[{"L", "x"}] = {1, 3, 0, 4};
    EXPECT_EQ(route(one_match(node_edge_node("E")), expr_spec(Expr::attr("a", "x"))),
              (std::vector<std::uint32_t>{1, 3, 0, 4, 4, 2, 999}));
    EXPECT_GT(rows.evals, 0);

    rows = saved;
    store.ordered[{"L", "x"}] = {1, 3, 2, 0, 4};
    // With a complete index, forcing Pdqsort still sorts by comparison, shown by evals > 0, and
    // gives the same order.
    EXPECT_EQ(route(one_match(node_edge_node("E")), expr_spec(Expr::attr("a", "x")), 0, OrderByForce::Pdqsort),
              (std::vector<std::uint32_t>{1, 3, 2, 0, 4, 4, 999}));
    EXPECT_GT(rows.evals, 0);
}

TEST_F(RoutePreSort, EdgeVariableWithAnIndexedLabelIsSorted) {
    // ORDER BY e.w where e's label L is also an indexed node label: rows bind
    // e to edges, never in the node index.
    NodeRows edges;
    const std::int64_t w[] = {7, 3, 9, 1};
    for (std::uint32_t i = 0; i < 4; ++i) {
        Assignment a;
        a.extend(edges.vars.intern("e"), PV::directed_edge(i));
        edges.rows.emplace_back(Path{{PV::node(i)}}, std::move(a));
    }
    struct EdgeEval final : SortKeyEvaluator {
        EdgeEval(NodeRows& r, const std::int64_t* w) noexcept : r(r), w(w) {}
        NodeRows& r;
        const std::int64_t* w;
        ExprResult eval(const Expr&, std::size_t row) override {
            // Keys come from w by edge id: 7, 3, 9, 1. Ascending order is therefore edges 3, 1, 0,
            // 2.
            return Value(w[r.rows[row].assignment.get(*r.vars.find("e"))->id()]);
        }
    } ev{edges, w};
    std::vector<SortSpec> specs;
    specs.push_back(expr_spec(Expr::attr("e", "w")));
    // If this node list were applied to the edge ids, the order would be 0, 1, 2, 3; the expected
    // result shows it is not used.
    store.ordered[{"L", "w"}] = {0, 1, 2, 3, 4};
    const auto matches = one_match(node_edge_node("L"));
    // e is an edge variable, so it gets no index labels, even though its label L is indexed for
    // nodes.
    EXPECT_TRUE(index_route_labels(matches, "e").empty());
    EXPECT_EQ(index_route_labels(matches, "a"), (std::vector<std::string_view>{"L"}));
    route_pre_sort(edges.rows, specs, matches, 0, OrderByForce::None, store, edges.vars,
                   ev);
    EXPECT_EQ(edges.order(), (std::vector<std::uint32_t>{3, 1, 0, 2}));
}

TEST_F(RoutePreSort, UnionBranchOutsideTheIndexFallsBackToSorting) {
    // (a:L)-[e:E]->(b) | (a:K)-[e:E]->(b): node 5 is a K node, not in L's index.
    PathPattern other = PathPattern::concat(
        PathPattern::concat(PathPattern::node(desc("a", "K")),
                            PathPattern::element(PathPattern::Kind::EdgeRight, desc("e", "E"))),
        PathPattern::node(desc("b", "M")));
    const auto matches = one_match(PathPattern::union_(node_edge_node("E"), std::move(other)));
    // Labels of a from both branches come back sorted, K before L.
    EXPECT_EQ(index_route_labels(matches, "a"), (std::vector<std::string_view>{"K", "L"}));
    store.members["K"] = {5};
    rows.add(5);
    rows.x[5] = Value(25);
    // K has no index; L's index holds every L node but not node 5.
    EXPECT_EQ(route(matches, expr_spec(Expr::attr("a", "x"))),
              (std::vector<std::uint32_t>{1, 3, 5, 2, 0, 4, 4, 999}));
}

TEST(BtreeBucketOutput, RepeatedIdsAndMissingNodes) {
    NodeRows r;
    for (const std::uint32_t n : {2u, 1u, 2u}) r.add(n);
    const VarId a = *r.vars.find("a");
    const std::vector<std::uint32_t> ids = {1, 2, 1, 2};
    // The rows follow the first appearance of each node in ids. Repeated ids do not repeat rows,
    // so 2, 1, 2 becomes 1, 2, 2.
    ASSERT_TRUE(btree_bucket_output(r.rows, a, ids, 0, false));
    EXPECT_EQ(r.order(), (std::vector<std::uint32_t>{1, 2, 2}));

    r.add(7);
    const auto before = r.order();
    // Node 7 is missing from ids, so the call returns false and leaves the row order as it was.
    EXPECT_FALSE(btree_bucket_output(r.rows, a, ids, 0, false));
    EXPECT_EQ(r.order(), before);
}

}  // namespace
}  // namespace kelvra::runtime::engine
