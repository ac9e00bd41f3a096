/*
 * Tests the query syntax tree. It checks how match statements collapse into one pattern, the
 * optional and selected flags, and the text and debug renderings of sort keys, aggregators,
 * statements and whole queries. It also checks field-by-field equality and deep cloning.
 * full_query fills every optional field of a Query, so later tests can render it in full and then
 * change one field at a time. The builders n, er, chain, V, A, B and C from builders.hpp make the
 * patterns and expressions.
 */
#include "syntax/query.hpp"

#include <gtest/gtest.h>

#include "builders.hpp"
#include "support/error.hpp"

namespace {

using namespace syntax_test;
using SK = SimpleType::Kind;

// MATCH (a), (b) WHERE a.x > 1 NEAREST 3 ROWS a.emb TO [1.5] AS d RETURN a AS x
// GROUP BY a ORDER BY #0 DESC NULLS FIRST LIMIT 0, with an EXISTS in RETURN.
Query full_query() {
    // The filter a.x > 1 wraps the join of the two node patterns inside the one simple MATCH
    // statement, which the expected debug string shows as Filter(Join(...), ...).
    Query q = query_of(MatchStatement::simple(
        PathPattern::filter(PathPattern::join(n("a"), n("b")), B(BinOp::Gt, A("a", "x"), C(1)))));
    // Positional fields: k = 3, mode Rows, variable a, attribute emb, a one-element list constant
    // [1.5] as the query, and distance variable d.
    q.nearest = NearestClause{3, KMode::Rows, "a", "emb", C(Value(kelvra::model::List{Value(1.5)})), "d"};
    // group_by, returns and order_by are optionals; emplace makes each one present but empty
    // before items are pushed, so absent and empty stay distinct.
    q.group_by.emplace();
    q.group_by->push_back(V("a"));
    q.returns.emplace();
    q.returns->push_back(ReturnItem{V("a"), "x"});
    // The second return item has no alias and holds an EXISTS subquery, which lets the equality
    // test check how nested queries are cloned.
    q.returns->push_back(ReturnItem{Expr::exists(query_of(MatchStatement::simple(n("a")))), std::nullopt});
    q.distinct = true;
    q.order_by.emplace();
    // Column{0} refers to the first return column by position and prints as #0.
    q.order_by->push_back(SortSpec{SortKey{SortKey::Column{0}}, SortDir::Desc, NullsOrder::First});
    // LIMIT 0 is stored as a present zero, which equality tells apart from no limit.
    q.limit = 0;
    return q;
}

TEST(QueryOperations, CollapsedPatternAndFlags) {
    // MATCH (a) OPTIONAL MATCH (b)
    Query two = query_of(MatchStatement::simple(n("a")), MatchStatement::optional(n("b")));
    EXPECT_TRUE(two.has_any_optional());
    EXPECT_FALSE(two.has_any_selected());
    // Two statements collapse into one join of their patterns in statement order.
    EXPECT_EQ(two.collapsed_pattern(), PathPattern::join(n("a"), n("b")));

    // Three statements join left-deep; statement kinds are ignored.
    Query three = query_of(MatchStatement::optional(n("a")), MatchStatement::simple(n("b")),
                           MatchStatement::optional(n("c")));
    EXPECT_EQ(three.collapsed_pattern(), PathPattern::join(PathPattern::join(n("a"), n("b")), n("c")));

    // MATCH (a), (b), (c): one statement gives a copy of its own pattern.
    Query one = query_of(MatchStatement::simple(PathPattern::join(PathPattern::join(n("a"), n("b")), n("c"))));
    PathPattern collapsed = one.collapsed_pattern();
    EXPECT_EQ(collapsed, one.matches[0].pattern);
    EXPECT_FALSE(one.has_any_optional());
    // Dropping the descriptor of node c in the result makes it differ from the statement's
    // pattern, so collapsed_pattern returned a copy and not a view.
    collapsed.as<PathPattern::Join>().right->element_desc()->reset();
    EXPECT_NE(collapsed, one.matches[0].pattern);

    // A second statement that names a path p and uses a shortest-paths selector is enough to make
    // has_any_selected true, even though the first statement has none.
    Query selected = query_of(MatchStatement::simple(n("a")),
                              MatchStatement::simple(PathPattern::named(
                                  "p", PathPattern::selected({PathMode::Walk, PathSearch::shortest_paths(2)},
                                                             chain(n("a"), er(), n("b"))))));
    EXPECT_TRUE(selected.has_any_selected());

    // A query with no statements has nothing to collapse, so collapsed_pattern throws
    // InternalError.
    EXPECT_THROW((void)Query{}.collapsed_pattern(), kelvra::support::InternalError);
}

TEST(QueryForms, SortKeysAggregatesAndStatements) {
    struct Case {
        SortKey key;
        const char* text;
        const char* debug;
    } cases[] = {
        {SortKey{B(BinOp::Add, A("a", "x"), C(1))}, "(a.x + 1)",
         "Expr(Binop { op: Add, left: AttrLookup { var: \"a\", attr: \"x\" }, right: Const(Int(1)) })"},
        {SortKey{SortKey::Column{0}}, "#0", "Column(0)"},
        {SortKey{SortKey::ColumnCast{2, SimpleType(SK::Z)}}, "CAST(#2 AS int)", "ColumnCast { col: 2, ty: Z }"},
        {SortKey{SortKey::ColumnField{0, {"name"}}}, "#0.name", "ColumnField { col: 0, path: [\"name\"] }"},
        {SortKey{SortKey::ColumnField{1, {"a", "b"}}}, "#1.a.b", "ColumnField { col: 1, path: [\"a\", \"b\"] }"},
    };
    // Each key form has a user text and a debug text: casts print in CAST(... AS ...) form, and
    // field paths are joined with dots after the column number.
    for (const Case& c : cases) {
        EXPECT_EQ(c.key.to_string(), c.text);
        std::string debug;
        c.key.debug(debug);
        EXPECT_EQ(debug, c.debug);
    }

    std::string out;
    SortSpec{SortKey{SortKey::Column{0}}, SortDir::Asc, std::nullopt}.debug(out);
    EXPECT_EQ(out, "SortSpec { key: Column(0), dir: Asc, nulls: None }");

    EXPECT_EQ(Aggregator::general_set(GeneralSetKind::Count, SetQuantifier::All, V("a")).debug_string(),
              "GeneralSet { kind: Count, quantifier: All, expr: Var(\"a\") }");
    // The loop casts 0 through 5 to GeneralSetKind, so it depends on the enum listing COUNT, SUM,
    // AVG, MIN, MAX and COLLECT_LIST in this order.
    const char* kinds[] = {"COUNT", "SUM", "AVG", "MIN", "MAX", "COLLECT_LIST"};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(Aggregator::general_set(static_cast<GeneralSetKind>(k), SetQuantifier::Distinct, A("a", "x")).to_string(),
                  std::string(kinds[k]) + "(DISTINCT a.x)");

    out.clear();
    MatchStatement::optional(PathPattern::node(std::nullopt)).debug(out);
    EXPECT_EQ(out, "Optional { pattern: Node(None) }");
    out.clear();
    // Each node and edge is shown with its type, so an unlabeled a prints as "a: *".
    display_subquery(query_of(MatchStatement::simple(n("a")), MatchStatement::optional(chain(n("a"), er("e"), n("b"))))
                         .matches,
                     out);
    EXPECT_EQ(out, "MATCH (a: *) OPTIONAL MATCH (a: *) -[e: *]-> (b: *)");

    // The debug form of the any descriptor type is spliced in, so this expectation does not depend
    // on how DescriptorType renders itself.
    const std::string any = DescriptorType::any().debug_string();
    EXPECT_EQ(full_query().debug_string(),
              "Query { matches: [Simple { pattern: Filter(Join(Node(Some(Descriptor { var: Some(\"a\"), dtype: " + any +
                  ", value_filters: [], value_preds: [] })), Node(Some(Descriptor { var: Some(\"b\"), dtype: " + any +
                  ", value_filters: [], value_preds: [] }))), Binop { op: Gt, left: AttrLookup { var: \"a\", attr: "
                  "\"x\" }, right: Const(Int(1)) }) }], nearest: Some(NearestClause { k: 3, mode: Rows, var: \"a\", "
                  "attr: \"emb\", query: Const(List([Float(1.5)])), dist_var: Some(\"d\") }), group_by: "
                  "Some([Var(\"a\")]), returns: Some([Expr { expr: Var(\"a\"), alias: Some(\"x\") }, Expr { expr: "
                  "Exists { body: Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some(\"a\"), dtype: " +
                  any +
                  ", value_filters: [], value_preds: [] })) }], nearest: None, group_by: None, returns: None, "
                  "distinct: false, order_by: None, limit: None } }, alias: None }]), distinct: true, order_by: "
                  "Some([SortSpec { key: Column(0), dir: Desc, nulls: Some(First) }]), limit: Some(0) }");
}

TEST(QueryEquality, FieldByFieldAndDeepCopy) {
    const Query q = full_query();
    Query copy = q.clone();
    EXPECT_EQ(copy, q);
    EXPECT_EQ(copy.debug_string(), q.debug_string());

    // Absent is not empty: LIMIT 0 differs from no LIMIT, and so on per field.
    auto changed = [&](auto&& change) {
        // Each variant starts from a fresh clone, so every expectation below differs from q in
        // exactly one field.
        Query c = q.clone();
        change(c);
        return c;
    };
    EXPECT_NE(changed([](Query& c) { c.limit.reset(); }), q);
    EXPECT_NE(changed([](Query& c) { c.distinct = false; }), q);
    EXPECT_NE(changed([](Query& c) { c.group_by.reset(); }), q);
    EXPECT_NE(changed([](Query& c) { c.nearest->mode = KMode::DistinctVar; }), q);
    EXPECT_NE(changed([](Query& c) { c.nearest->dist_var.reset(); }), q);
    EXPECT_NE(changed([](Query& c) { (*c.returns)[0].alias = "y"; }), q);
    EXPECT_NE(changed([](Query& c) { (*c.order_by)[0].nulls = NullsOrder::Last; }), q);
    EXPECT_NE(changed([](Query& c) { (*c.order_by)[0].key = SortKey{SortKey::ColumnField{0, {"a"}}}; }), q);
    // The statement kind alone counts: the same pattern as OPTIONAL makes a different query.
    EXPECT_NE(changed([](Query& c) { c.matches[0].kind = MatchStatement::Kind::Optional; }), q);
    EXPECT_NE(changed([](Query& c) { c.matches.push_back(MatchStatement::simple(n("c"))); }), q);

    // The copy shares nothing; its subqueries have identities of their own.
    const auto& original_exists = (*q.returns)[1].expr.as<Expr::Exists>();
    auto& copied_exists = (*copy.returns)[1].expr.as<Expr::Exists>();
    // clone gives the EXISTS a new id, yet copy compared equal to q above, so equality ignores
    // these ids.
    EXPECT_NE(copied_exists.id, original_exists.id);
    // Clearing the copied body leaves the original's single statement, so the body is not shared.
    copied_exists.body->matches.clear();
    EXPECT_EQ(original_exists.body->matches.size(), 1u);
    EXPECT_NE(copy, q);
}

}  // namespace
