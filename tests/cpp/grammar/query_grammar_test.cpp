// The query grammar and subquery bodies: the MATCH chain, the query tail in
// its fixed order, ORDER BY key resolution, NEAREST, LIMIT, the end rule and
// VALUE / EXISTS bodies, as (query text -> debug form or message). Debug
// forms leave out the any-element type and empty filter lists.
#include <gtest/gtest.h>

#include "grammar_corpus.hpp"

namespace kelvra::parser::testing {
namespace {

// MATCH chains, keyword case, GROUP BY positions, DISTINCT, the end rule and
// its token positions (a two-word token counts once).
TEST(QueryGrammar, MatchChainAndTail) {
    // Keywords are case-sensitive. In "Match (n) Return n" the word lexes as a Name, and because
    // the leading MATCH may be omitted, the pattern rule fails at once. "MATCH (n) Return n"
    // parses the pattern and stops at Return, which is token 4 after MATCH, (, n and ). OPTIONAL
    // must be followed by MATCH. Comma-separated patterns fold left into nested Join nodes, and a
    // WHERE wraps the whole join in one Filter. Patterns written side by side become Concat
    // instead. An OPTIONAL MATCH statement adds its own entry to matches.
    const Case cases[] = {
        {R"(MATCH (a) RETURN a)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"((a) RETURN a)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(Match (n) Return n)",
         R"(expected path pattern, got Name("Match"))"},
        {R"(MATCH (n) Return n)",
         R"(unexpected token Name("Return") at position 4)"},
        {R"(OPTIONAL (a) RETURN a)",
         R"(expected Match, got LParen)"},
        {R"(OPTIONAL MATCH (a) RETURN a)",
         R"(Query { matches: [Optional { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a), (b), (c) RETURN a)",
         R"(Query { matches: [Simple { pattern: Join(Join(Node(Some(Descriptor { var: Some("a") })), Node(Some(Descriptor { var: Some("b") }))), Node(Some(Descriptor { var: Some("c") }))) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a), (b), (c) WHERE a.x = 1 RETURN a)",
         R"(Query { matches: [Simple { pattern: Filter(Join(Join(Node(Some(Descriptor { var: Some("a") })), Node(Some(Descriptor { var: Some("b") }))), Node(Some(Descriptor { var: Some("c") }))), Binop { op: Eq, left: AttrLookup { var: "a", attr: "x" }, right: Const(Int(1)) }) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) OPTIONAL MATCH (b) RETURN a, b)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }, Optional { pattern: Node(Some(Descriptor { var: Some("b") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }, Expr { expr: Var("b"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) (b) RETURN a)",
         R"(Query { matches: [Simple { pattern: Concat(Node(Some(Descriptor { var: Some("a") })), Node(Some(Descriptor { var: Some("b") }))) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) RETURN a LIMIT 0)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: Some(0) })"},
        {R"(MATCH (a) GROUP BY a.c RETURN a.c, COUNT(*))",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: Some([AttrLookup { var: "a", attr: "c" }]), returns: Some([Expr { expr: AttrLookup { var: "a", attr: "c" }, alias: None }, Expr { expr: Agg(CountStar), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) RETURN a.c, COUNT(*) GROUP BY a.c)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: Some([AttrLookup { var: "a", attr: "c" }]), returns: Some([Expr { expr: AttrLookup { var: "a", attr: "c" }, alias: None }, Expr { expr: Agg(CountStar), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) GROUP BY a.c RETURN a.c GROUP BY a.c)",
         R"(GROUP BY appears both before RETURN and inside the RETURN body — specify it only once (the canonical position is after the return items per ISO §14.11))"},
        {R"(MATCH (a) GROUP BY a.c)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: Some([AttrLookup { var: "a", attr: "c" }]), returns: None, distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) Group By a.c)",
         R"(unexpected token Name("Group") at position 4)"},
        {R"(MATCH (a) RETURN DISTINCT a.x AS x)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "x" }, alias: Some("x") }]), distinct: true, order_by: None, limit: None })"},
        {R"(MATCH (a) DISTINCT a)",
         R"(unexpected token Distinct at position 4)"},
    };
    // LIMIT 0 is kept as Some(0), which differs from having no limit. GROUP BY before RETURN and
    // GROUP BY after the return items give identical queries. GROUP BY with no RETURN is accepted
    // and leaves returns as None, but using both positions is refused. "Group By" fails at token 4
    // for the same case reason as "Return". DISTINCT is only taken right after RETURN, so a bare
    // DISTINCT after the pattern is an unexpected token at 4. Every table in this file is run by
    // this same helper with query_outcome.
    expect_outcomes(query_outcome, cases);
}

// ORDER BY keys: aliases (with field paths), direct aggregates, CAST of an
// alias, expressions equal to an item of an aggregating RETURN; RETURN items
// without AS and IN; LIMIT bounds.
TEST(QueryGrammar, OrderByResolutionAndLimit) {
    // A key that names a RETURN alias resolves to Column(index). A field path on the alias gives
    // ColumnField even when the alias shadows a pattern variable: with a.x AS a, the key a.y reads
    // field y of column 0, not attribute y of a. CAST of an alias becomes ColumnCast, but CAST of
    // the aliased expression itself stays an Expr. Direction must come before NULLS: in "ORDER BY
    // x NULLS LAST DESC" ORDER BY is 10, x is 11 and NULLS LAST is 12, so DESC fails at 13. An
    // alias key takes no arithmetic, so Plus fails at 12.
    const Case cases[] = {
        {R"(MATCH (a) RETURN a.x AS x ORDER BY x DESC NULLS FIRST)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "x" }, alias: Some("x") }]), distinct: false, order_by: Some([SortSpec { key: Column(0), dir: Desc, nulls: Some(First) }]), limit: None })"},
        {R"(MATCH (a) RETURN a.x AS x ORDER BY x NULLS LAST DESC)",
         R"(unexpected token Desc at position 13)"},
        {R"(MATCH (a) RETURN a ORDER BY a a)",
         R"(unexpected token Name("a") at position 8)"},
        {R"(MATCH (a) RETURN a AS n ORDER BY n.name)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: Some("n") }]), distinct: false, order_by: Some([SortSpec { key: ColumnField { col: 0, path: ["name"] }, dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN a AS n ORDER BY n.1)",
         R"(expected field name after '.', got Number(1))"},
        {R"(MATCH (a) RETURN a.x AS a ORDER BY a.y)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "x" }, alias: Some("a") }]), distinct: false, order_by: Some([SortSpec { key: ColumnField { col: 0, path: ["y"] }, dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN a.x AS total ORDER BY total + 1)",
         R"(unexpected token Plus at position 12)"},
        {R"(MATCH (a) RETURN a.x AS x ORDER BY CAST(x AS INT))",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "x" }, alias: Some("x") }]), distinct: false, order_by: Some([SortSpec { key: ColumnCast { col: 0, ty: Z }, dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN a.x AS x ORDER BY CAST(a.x AS INT))",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "x" }, alias: Some("x") }]), distinct: false, order_by: Some([SortSpec { key: Expr(Call { name: "CAST", args: [AttrLookup { var: "a", attr: "x" }, Type(Z)] }), dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN COUNT(*) ORDER BY COUNT(*))",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Agg(CountStar), alias: None }]), distinct: false, order_by: Some([SortSpec { key: Column(0), dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN COUNT(*) AS c ORDER BY COUNT(a))",
         R"(ORDER BY COUNT(a) is not in the RETURN list — direct aggregates in sort keys must also appear as a RETURN item (alias optional).)"},
        {R"(MATCH (a) RETURN COUNT(*) + 1 AS c ORDER BY COUNT(*))",
         R"(ORDER BY COUNT(*) is not in the RETURN list — direct aggregates in sort keys must also appear as a RETURN item (alias optional).)"},
        {R"(MATCH (a) RETURN a.c, COUNT(*) ORDER BY a.c)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "c" }, alias: None }, Expr { expr: Agg(CountStar), alias: None }]), distinct: false, order_by: Some([SortSpec { key: Column(0), dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN a.c ORDER BY a.c)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "a", attr: "c" }, alias: None }]), distinct: false, order_by: Some([SortSpec { key: Expr(AttrLookup { var: "a", attr: "c" }), dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) ORDER BY COUNT(*))",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: None, distinct: false, order_by: Some([SortSpec { key: Expr(Agg(CountStar)), dir: Asc, nulls: None }]), limit: None })"},
        {R"(MATCH (a) RETURN a.x AS 1)",
         R"(unexpected token As at position 8)"},
        {R"(MATCH (a) RETURN a.x IN [1, 2])",
         R"(unexpected token In at position 8)"},
        {R"(MATCH (a) RETURN (a.x IN [1, 2]))",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Binop { op: In, left: AttrLookup { var: "a", attr: "x" }, right: Const(List([Int(1), Int(2)])) }, alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) RETURN a.x > 1 AND a.y < 2 OR a.z = 3 AS f)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Binop { op: Or, left: Binop { op: And, left: Binop { op: Gt, left: AttrLookup { var: "a", attr: "x" }, right: Const(Int(1)) }, right: Binop { op: Lt, left: AttrLookup { var: "a", attr: "y" }, right: Const(Int(2)) } }, right: Binop { op: Eq, left: AttrLookup { var: "a", attr: "z" }, right: Const(Int(3)) } }, alias: Some("f") }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) RETURN a LIMIT 4294967295)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: Some(4294967295) })"},
        {R"(MATCH (a) RETURN a LIMIT 4294967296)",
         R"(LIMIT 4294967296 exceeds the supported u32 range)"},
        {R"(MATCH (a) RETURN a LIMIT x)",
         R"(LIMIT requires a non-negative integer: expected number, got Name("x"))"},
        {R"(MATCH (a) RETURN a LIMIT -1)",
         R"(LIMIT requires a non-negative integer: expected number, got Minus)"},
    };
    // A direct aggregate key must equal a RETURN item exactly, so COUNT(a) does not match
    // COUNT(*), and COUNT(*) + 1 offers no plain COUNT(*) item. An expression key becomes Column
    // only when it equals an item of a RETURN that aggregates. With a.c alone it stays Expr, and
    // with no RETURN even COUNT(*) stays Expr. A RETURN item ends before a non-name after AS and
    // before a bare IN, both reported at token 8. Parenthesising the IN makes it one item. AND
    // binds tighter than OR. LIMIT accepts up to 4294967295 and refuses 4294967296. -1 fails
    // because Minus is not a number token.
    expect_outcomes(query_outcome, cases);
}

// NEAREST and its messages, its place right after the MATCH statements, the
// optional semicolon, the empty text.
TEST(QueryGrammar, NearestAndEndRule) {
    // NEAREST is matched as a Name, and the lowercase spellings nearest, rows, to and as are
    // accepted too. Without ROWS the mode is DistinctVar, and with it the mode is Rows. Because
    // rows is taken as the mode word, "NEAREST 5 rows.emb" then finds Dot where the variable
    // should be. The query vector may be a list literal, kept as a Const list of floats, or a
    // variable. AS names the distance variable and must be followed by a name. The count has the
    // same u32 bound and message shape as LIMIT.
    const Case cases[] = {
        {R"(MATCH (n) NEAREST 5 n.emb TO [1.0, 2.0] RETURN n)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("n") })) }], nearest: Some(NearestClause { k: 5, mode: DistinctVar, var: "n", attr: "emb", query: Const(List([Float(1.0), Float(2.0)])), dist_var: None }), group_by: None, returns: Some([Expr { expr: Var("n"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (n) nearest 5 rows n.emb to v as d)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("n") })) }], nearest: Some(NearestClause { k: 5, mode: Rows, var: "n", attr: "emb", query: Var("v"), dist_var: Some("d") }), group_by: None, returns: None, distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (n) NEAREST 5 rows.emb TO v)",
         R"(NEAREST expects a pattern variable after the count, got Dot)"},
        {R"(MATCH (n) NEAREST 5 n TO v)",
         R"(NEAREST expects `n.<vector attribute>`)"},
        {R"(MATCH (n) NEAREST 5 n.1 TO v)",
         R"(NEAREST expects a vector attribute name after `n.`, got Number(1))"},
        {R"(MATCH (n) NEAREST 5 n.emb v)",
         R"(NEAREST n.emb must be followed by TO <query vector>)"},
        {R"(MATCH (n) NEAREST 5 n.emb TO v AS 3 RETURN n)",
         R"(NEAREST ... AS expects a variable name for the distance, got Number(3))"},
        {R"(MATCH (n) NEAREST 4294967296 n.emb TO v)",
         R"(NEAREST 4294967296 exceeds the supported u32 range)"},
        {R"(MATCH (n) NEAREST k n.emb TO v)",
         R"(NEAREST requires a non-negative integer count: expected number, got Name("k"))"},
        {R"(MATCH (n) RETURN n NEAREST 3 n.e TO v)",
         R"(unexpected token Name("NEAREST") at position 6)"},
        {R"(MATCH (a) RETURN a;)",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("a") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: Var("a"), alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (a) RETURN a;;)",
         R"(unexpected token Semicolon at position 7)"},
        {R"()",
         R"(expected path pattern, got Eof)"},
    };
    // NEAREST is only read directly after the MATCH statements. After RETURN it is an unexpected
    // Name at token 6, counting MATCH, (, n, ), RETURN and n. One trailing semicolon is accepted
    // and gives the same query as without it, while a second one is unexpected at token 7. Empty
    // text fails in the pattern rule with Eof because MATCH itself may be omitted.
    expect_outcomes(query_outcome, cases);
}

// VALUE and EXISTS bodies: their shapes and the order of their checks.
TEST(QueryGrammar, Subqueries) {
    // A VALUE body must project exactly one item, and two items are refused even inside WHERE. The
    // body may omit MATCH and may put OPTIONAL MATCH before MATCH. It may carry ORDER BY, whose
    // alias resolves to Column(0) within the body, and LIMIT. GROUP BY is refused in both of its
    // positions with the same message. RETURN is required and DISTINCT is refused.
    const Case cases[] = {
        {R"(MATCH (n) WHERE VALUE { MATCH (m) RETURN m.a, m.b } > 1 RETURN n)",
         R"(VALUE subquery must project exactly one item, got 2)"},
        {R"(MATCH (n) RETURN VALUE { (m) RETURN m.a })",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("n") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: ValueSubquery { body: Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("m") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "m", attr: "a" }, alias: None }]), distinct: false, order_by: None, limit: None } }, alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (n) RETURN VALUE { OPTIONAL MATCH (m) MATCH (k) RETURN m.a AS x ORDER BY x DESC LIMIT 1 })",
         R"(Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("n") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: ValueSubquery { body: Query { matches: [Optional { pattern: Node(Some(Descriptor { var: Some("m") })) }, Simple { pattern: Node(Some(Descriptor { var: Some("k") })) }], nearest: None, group_by: None, returns: Some([Expr { expr: AttrLookup { var: "m", attr: "a" }, alias: Some("x") }]), distinct: false, order_by: Some([SortSpec { key: Column(0), dir: Desc, nulls: None }]), limit: Some(1) } }, alias: None }]), distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (n) RETURN VALUE { MATCH (m) GROUP BY m.a RETURN m.a })",
         R"(VALUE subquery body cannot contain GROUP BY)"},
        {R"(MATCH (n) RETURN VALUE { MATCH (m) })",
         R"(VALUE subquery body requires a RETURN clause)"},
        {R"(MATCH (n) RETURN VALUE { MATCH (m) RETURN DISTINCT m.a })",
         R"(VALUE subquery body cannot use DISTINCT)"},
        {R"(MATCH (n) RETURN VALUE { MATCH (m) RETURN m.a GROUP BY m.a })",
         R"(VALUE subquery body cannot contain GROUP BY)"},
        {R"(MATCH (n) WHERE EXISTS { MATCH (n) RETURN n })",
         R"(EXISTS body cannot contain RETURN)"},
        {R"(MATCH (n) WHERE EXISTS { MATCH (n)-->(m) } AND NOT EXISTS { (n)~(m) })",
         R"(Query { matches: [Simple { pattern: Filter(Node(Some(Descriptor { var: Some("n") })), Binop { op: And, left: Exists { body: Query { matches: [Simple { pattern: Concat(Concat(Node(Some(Descriptor { var: Some("n") })), EdgeRight(Some(Descriptor { var: None }))), Node(Some(Descriptor { var: Some("m") }))) }], nearest: None, group_by: None, returns: None, distinct: false, order_by: None, limit: None } }, right: NotExists { body: Query { matches: [Simple { pattern: Concat(Concat(Node(Some(Descriptor { var: Some("n") })), EdgeUndirected(Some(Descriptor { var: None }))), Node(Some(Descriptor { var: Some("m") }))) }], nearest: None, group_by: None, returns: None, distinct: false, order_by: None, limit: None } } }) }], nearest: None, group_by: None, returns: None, distinct: false, order_by: None, limit: None })"},
        {R"(MATCH (n) WHERE EXISTS (MATCH (n)))",
         R"(expected LBrace, got LParen)"},
        {R"(MATCH (n) WHERE EXISTS { MATCH (m) GROUP BY m.a })",
         R"(EXISTS body cannot contain GROUP BY)"},
        {R"(MATCH (n) WHERE EXISTS { MATCH (m) ORDER BY m.a })",
         R"(EXISTS body cannot contain ORDER BY)"},
        {R"(MATCH (n) WHERE EXISTS { MATCH (m) LIMIT 1 })",
         R"(EXISTS body cannot contain LIMIT)"},
        {R"(MATCH (n) WHERE EXISTS { MATCH (m) OPTIONAL MATCH (k) })",
         R"(Query { matches: [Simple { pattern: Filter(Node(Some(Descriptor { var: Some("n") })), Exists { body: Query { matches: [Simple { pattern: Node(Some(Descriptor { var: Some("m") })) }, Optional { pattern: Node(Some(Descriptor { var: Some("k") })) }], nearest: None, group_by: None, returns: None, distinct: false, order_by: None, limit: None } }) }], nearest: None, group_by: None, returns: None, distinct: false, order_by: None, limit: None })"},
    };
    // An EXISTS body needs braces, so an opening parenthesis is reported as LParen where LBrace
    // was expected. It may not contain RETURN, GROUP BY, ORDER BY or LIMIT, though OPTIONAL MATCH
    // is allowed. NOT EXISTS produces a NotExists node, and AND joins both tests inside the outer
    // Filter. In the bodies an anonymous --> becomes EdgeRight and ~ becomes EdgeUndirected, each
    // with a descriptor whose var is None, concatenated between the node patterns.
    expect_outcomes(query_outcome, cases);
}

}  // namespace
}  // namespace kelvra::parser::testing
