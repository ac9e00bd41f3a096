/*
 * Checks how `Expr` trees print, both as query text and as debug structure, how operators are
 * named, how equality compares whole trees, and how cloning behaves, including subquery identities
 * and trees 1000 levels deep. `two_statement_body` gives several tests the same two-statement
 * query so that subquery printing, equality and cloning can be compared against it. The
 * table-driven tests build each expression inline with the shared builders and compare one string
 * per row.
 */
#include "syntax/expr.hpp"

#include <gtest/gtest.h>

#include "builders.hpp"
#include "support/error.hpp"

namespace {

using namespace syntax_test;
using SK = SimpleType::Kind;

Expr U(UnOp op, Expr e) { return Expr::unop(op, std::move(e)); }
Expr agg(GeneralSetKind kind, SetQuantifier q, Expr e) {
    // The quantifier is passed in so rows can compare All against Distinct.
    return Expr::agg(Aggregator::general_set(kind, q, std::move(e)));
}

// MATCH (a) OPTIONAL MATCH (b) RETURN a
Query two_statement_body() {
    // The RETURN item is set, yet the subquery text forms below print only the MATCH statements.
    Query q = query_of(MatchStatement::simple(n("a")), MatchStatement::optional(n("b")));
    q.returns.emplace();
    q.returns->push_back(ReturnItem{V("a"), std::nullopt});
    return q;
}

TEST(ExprText, EveryVariant) {
    // Each row pairs a tree with its `to_string` text. Every binop is fully parenthesised, Mod
    // prints as MOD(n, 3), Is prints as TYPED, and CAST with exactly a value and a type uses AS.
    // Other arities, or the spelling "Cast", fall back to commas.
    struct Case {
        Expr expr;
        std::string text;
    } cases[] = {
        // a.age + 1 > 30 AND NOT x.flag
        {B(BinOp::And, B(BinOp::Gt, B(BinOp::Add, A("a", "age"), C(1)), C(30)), U(UnOp::Not, A("x", "flag"))),
         "(((a.age + 1) > 30) and not x.flag)"},
        {B(BinOp::Eq, B(BinOp::Mod, V("n"), C(3)), C(0)), "(MOD(n, 3) = 0)"},
        {B(BinOp::Is, V("x"), T(SK::Z)), "(x TYPED int)"},
        {B(BinOp::Sub, B(BinOp::Sub, V("a"), V("b")), V("c")), "((a - b) - c)"},
        {U(UnOp::Not, B(BinOp::And, V("a"), V("b"))), "not (a and b)"},
        {U(UnOp::Neg, C(5)), "- 5"},
        {B(BinOp::In, V("x"), B(BinOp::As, V("y"), T(SK::S))), "(x in (y as str))"},
        {Expr::field(Expr::field(A("r", "a"), "b"), "c"), "r.a.b.c"},
        {Expr::is_null(V("x"), false), "(x IS NULL)"},
        {Expr::is_null(V("x"), true), "(x IS NOT NULL)"},
        {Expr::coalesce(list(V("x"), C(1))), "COALESCE(x, 1)"},
        {Expr::call("CAST", list(V("x"), T(SK::Z))), "CAST(x AS int)"},
        {Expr::call("CAST", list(V("x"))), "CAST(x)"},
        {Expr::call("CAST", list(V("x"), T(SK::Z), C(1))), "CAST(x, int, 1)"},
        {Expr::call("Cast", list(V("x"), T(SK::F))), "Cast(x, float)"},
        {Expr::call("ABS", {}), "ABS()"},
        {Expr::record({}), "RECORD {  }"},
        {[] {
             // Record and case builders take vectors of pairs, so the rows build them in
             // immediately invoked lambdas.
             std::vector<std::pair<std::string, Expr>> fields;
             fields.emplace_back("a", V("x"));
             fields.emplace_back("b", C(1));
             return Expr::record(std::move(fields));
         }(),
         "RECORD { a: x, b: 1 }"},
        {Expr::case_({}, std::nullopt), "CASE END"},
        {Expr::case_({}, C(1)), "CASE ELSE 1 END"},
        {[] {
             std::vector<std::pair<Expr, Expr>> branches;
             branches.emplace_back(V("x"), C(1));
             branches.emplace_back(V("y"), C(2));
             return Expr::case_(std::move(branches), C(3));
         }(),
         "CASE WHEN x THEN 1 WHEN y THEN 2 ELSE 3 END"},
        {Expr::list_comprehension("x", V("xs"), B(BinOp::Gt, V("x"), V("y")), B(BinOp::Add, V("x"), V("z"))),
         "[x IN xs WHERE (x > y) | (x + z)]"},
        {Expr::list_comprehension("x", V("xs"), std::nullopt, V("x")), "[x IN xs | x]"},
        {Expr::exists(Query{}), "EXISTS {  }"},
        {Expr::exists(two_statement_body()), "EXISTS { MATCH (a: *) OPTIONAL MATCH (b: *) }"},
        {Expr::value_subquery(two_statement_body()), "VALUE { MATCH (a: *) OPTIONAL MATCH (b: *) }"},
        {Expr::not_exists(query_of(MatchStatement::simple(chain(n("a"), er(), n("b"))))),
         "NOT EXISTS { MATCH (a: *) -[*]-> (b: *) }"},
        {Expr::agg(Aggregator::count_star()), "COUNT(*)"},
        {agg(GeneralSetKind::Count, SetQuantifier::All, A("a", "x")), "COUNT(a.x)"},
        {agg(GeneralSetKind::Count, SetQuantifier::Distinct, A("a", "x")), "COUNT(DISTINCT a.x)"},
        {agg(GeneralSetKind::CollectList, SetQuantifier::All, V("v")), "COLLECT_LIST(v)"},
        {B(BinOp::Div, agg(GeneralSetKind::Sum, SetQuantifier::All, V("x")),
           agg(GeneralSetKind::Avg, SetQuantifier::Distinct, V("y"))),
         "(SUM(x) / AVG(DISTINCT y))"},
        {C(Value()), "NULL"},
        {T(SK::Date), SimpleType(SK::Date).to_string()},
    };
    // The last row compares with the type's own `to_string`, so the date spelling is not written
    // out here.
    for (const Case& c : cases) EXPECT_EQ(c.expr.to_string(), c.text);
}

TEST(ExprText, OperatorNames) {
    // Both tables follow `BinOp` declaration order; `is_comparison` is true exactly for indices 5
    // to 10 (Lt through Ne), so Is, As and In are not comparisons.
    const char* texts[] = {"+", "-", "*", "/", "MOD", "<", ">", "<=", ">=", "=", "!=", "and", "or", "TYPED", "as", "in"};
    const char* names[] = {"Add", "Sub", "Mul", "Div", "Mod", "Lt", "Gt", "Le",
                           "Ge",  "Eq",  "Ne",  "And", "Or",  "Is", "As", "In"};
    for (std::size_t i = 0; i < kBinOpCount; ++i) {
        EXPECT_EQ(op_text(static_cast<BinOp>(i)), texts[i]);
        EXPECT_EQ(op_name(static_cast<BinOp>(i)), names[i]);
        EXPECT_EQ(is_comparison(static_cast<BinOp>(i)), i >= 5 && i <= 10);
    }
    EXPECT_EQ(op_text(UnOp::Neg), "-");
    EXPECT_EQ(op_text(UnOp::Not), "not");
    EXPECT_EQ(op_name(UnOp::Neg), "Neg");
    EXPECT_EQ(op_name(UnOp::Not), "Not");
}

TEST(ExprDebug, StructuralForm) {
    // Debug forms name each variant, quote and escape strings (a newline shows as \n), print
    // optionals as None or Some(...), and print every field of a subquery's Query.
    struct Case {
        Expr expr;
        const char* debug;
    } cases[] = {
        {B(BinOp::Add, V("a"), C(1)), "Binop { op: Add, left: Var(\"a\"), right: Const(Int(1)) }"},
        {U(UnOp::Neg, C(5)), "Unop { op: Neg, operand: Const(Int(5)) }"},
        {Expr::is_null(V("x"), true), "IsNull { operand: Var(\"x\"), negated: true }"},
        {A("a", "x"), "AttrLookup { var: \"a\", attr: \"x\" }"},
        {Expr::field(V("r"), "f"), "FieldAccess { base: Var(\"r\"), field: \"f\" }"},
        {Expr::coalesce(list(V("x\n"), C(Value()))), "Coalesce([Var(\"x\\n\"), Const(Null)])"},
        {Expr::call("ABS", list(C(1.5))), "Call { name: \"ABS\", args: [Const(Float(1.5))] }"},
        {[] {
             std::vector<std::pair<std::string, Expr>> fields;
             fields.emplace_back("a", V("x"));
             return Expr::record(std::move(fields));
         }(),
         "Record { fields: [(\"a\", Var(\"x\"))] }"},
        {[] {
             std::vector<std::pair<Expr, Expr>> branches;
             branches.emplace_back(V("c"), C(1));
             return Expr::case_(std::move(branches), std::nullopt);
         }(),
         "Case { branches: [(Var(\"c\"), Const(Int(1)))], else_expr: None }"},
        {Expr::case_({}, C(true)), "Case { branches: [], else_expr: Some(Const(Bool(true))) }"},
        {Expr::list_comprehension("x", V("xs"), std::nullopt, V("x")),
         "ListComprehension { var: \"x\", source: Var(\"xs\"), filter: None, body: Var(\"x\") }"},
        {Expr::list_comprehension("x", V("xs"), C(true), V("x")),
         "ListComprehension { var: \"x\", source: Var(\"xs\"), filter: Some(Const(Bool(true))), body: Var(\"x\") }"},
        {T(SK::Z), "Type(Z)"},
        {Expr::agg(Aggregator::count_star()), "Agg(CountStar)"},
        {agg(GeneralSetKind::Count, SetQuantifier::All, V("a")),
         "Agg(GeneralSet { kind: Count, quantifier: All, expr: Var(\"a\") })"},
        {agg(GeneralSetKind::CollectList, SetQuantifier::Distinct, V("a")),
         "Agg(GeneralSet { kind: CollectList, quantifier: Distinct, expr: Var(\"a\") })"},
        {Expr::exists(query_of(MatchStatement::simple(PathPattern::node(std::nullopt)))),
         "Exists { body: Query { matches: [Simple { pattern: Node(None) }], nearest: None, group_by: None, returns: "
         "None, distinct: false, order_by: None, limit: None } }"},
        {Expr::not_exists(Query{}),
         "NotExists { body: Query { matches: [], nearest: None, group_by: None, returns: None, distinct: false, "
         "order_by: None, limit: None } }"},
        {Expr::value_subquery(Query{}),
         "ValueSubquery { body: Query { matches: [], nearest: None, group_by: None, returns: None, distinct: false, "
         "order_by: None, limit: None } }"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expr.debug_string(), c.debug);
}

TEST(ExprEquality, Structural) {
    auto build = [] {
        return B(BinOp::And, Expr::exists(two_statement_body()),
                 Expr::list_comprehension("x", A("a", "xs"), B(BinOp::Gt, V("x"), C(1)), V("x")));
    };
    // Two separate builds of the same tree compare equal, so equality is structural, not by
    // address.
    EXPECT_EQ(build(), build());
    // Int 1 and Float 1.0 differ, and so do a bare variable and an attribute lookup with an empty
    // attribute name.
    EXPECT_NE(C(1), C(1.0));
    EXPECT_NE(Expr::case_({}, std::nullopt), Expr::case_({}, C(1)));
    EXPECT_NE(V("a"), Expr::attr("a", ""));
    EXPECT_NE(B(BinOp::Lt, V("a"), V("b")), B(BinOp::Gt, V("a"), V("b")));
    EXPECT_NE(U(UnOp::Neg, V("a")), U(UnOp::Not, V("a")));
    EXPECT_NE(Expr::is_null(V("a"), false), Expr::is_null(V("a"), true));
    EXPECT_NE(Expr::coalesce(list(V("a"))), Expr::coalesce(list(V("a"), V("b"))));
    EXPECT_NE(T(SK::Z), T(SK::F));
    EXPECT_NE(agg(GeneralSetKind::Count, SetQuantifier::All, V("a")),
              agg(GeneralSetKind::Count, SetQuantifier::Distinct, V("a")));
    EXPECT_NE(Expr::agg(Aggregator::count_star()), agg(GeneralSetKind::Count, SetQuantifier::All, V("a")));
    // Subqueries compare by body; the kinds differ even with equal bodies.
    EXPECT_NE(Expr::exists(Query{}), Expr::not_exists(Query{}));
    // Setting `limit` to 0 is enough to make two otherwise equal bodies unequal.
    Query limited = two_statement_body();
    limited.limit = 0;
    EXPECT_NE(Expr::value_subquery(two_statement_body()), Expr::value_subquery(std::move(limited)));
    // A default `Expr` equals the null constant.
    EXPECT_EQ(Expr(), C(Value()));
}

TEST(ExprCopy, DeepAndWithFreshSubqueryIdentities) {
    Expr original = B(BinOp::Or, Expr::exists(two_statement_body()),
                      Expr::case_({}, Expr::value_subquery(two_statement_body())));
    Expr copy = original.clone();
    ASSERT_EQ(copy, original);

    // Changing the copy's subquery body leaves the original's alone.
    auto& copied_exists = copy.as<Expr::Binop>().left->as<Expr::Exists>();
    copied_exists.body->matches.pop_back();
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.as<Expr::Binop>().left->as<Expr::Exists>().body->matches.size(), 2u);

    // Every subquery node has its own identity; a clone takes a fresh one and
    // a move keeps it.
    const auto& left = original.as<Expr::Binop>().left->as<Expr::Exists>();
    const auto& inner = (*original.as<Expr::Binop>().right->as<Expr::Case>().else_expr)->as<Expr::ValueSubquery>();
    // The two subqueries in one tree carry different ids, and the copy's EXISTS has an id unlike
    // its source.
    EXPECT_NE(left.id, inner.id);
    EXPECT_NE(copied_exists.id, left.id);
    Expr twin = original.clone();
    EXPECT_NE(twin.as<Expr::Binop>().left->subquery()->id, left.id);
    EXPECT_NE(twin.as<Expr::Binop>().left->subquery()->id, copied_exists.id);
    // The id is saved before the move, because the moved-from tree is not read again.
    const SubqueryId before = left.id;
    Expr moved = std::move(original);
    EXPECT_EQ(moved.as<Expr::Binop>().left->subquery()->id, before);

    // `subquery()` gives null for nodes that are not subqueries, and asking `as` for the wrong
    // alternative throws `InternalError`.
    EXPECT_EQ(V("x").subquery(), nullptr);
    EXPECT_THROW((void)V("x").as<Expr::Binop>(), kelvra::support::InternalError);
}

// Later stages recurse over trees as deep as the parser admits (1,000 levels).
TEST(ExprCopy, DeepTrees) {
    Expr e = V("x");
    PathPattern p = n("a");
    for (int i = 0; i < 1000; ++i) {
        // Even i wraps the tree in Neg and odd i in Add with constant i, giving 500 of each. The
        // pattern gains one right edge per pass, concatenated on the left, so its minimum length
        // is 1000.
        e = i % 2 ? B(BinOp::Add, std::move(e), C(i)) : U(UnOp::Neg, std::move(e));
        p = PathPattern::concat(std::move(p), er());
    }
    Expr ec = e.clone();
    EXPECT_EQ(ec, e);
    // Only the text lengths are compared, since equality of the trees was already checked.
    EXPECT_EQ(ec.to_string().size(), e.to_string().size());
    EXPECT_FALSE(ec.contains_agg());
    std::set<std::string> vars;
    ec.referenced_vars(vars);
    EXPECT_EQ(vars, std::set<std::string>{"x"});
    PathPattern pc = p.clone();
    EXPECT_EQ(pc, p);
    EXPECT_EQ(pc.min_len(), 1000u);
    EXPECT_FALSE(pc.debug_string().empty());
}

}  // namespace
