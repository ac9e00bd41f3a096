// Expression rules: the value type of each construct and the errors and
// warnings that go with it.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace typecheck_test;
using Strings = std::vector<std::string>;

// Wraps the simple type of kind k as a type expression, used as the right operand of IS and AS and
// as the target of CAST.
Expr ty(SK k) { return Expr::type(st(k)); }
Expr field(Expr base, std::string name) { return Expr::field(std::move(base), std::move(name)); }
// A record constructor of one field.
Expr record(std::string name, Expr value) {
    std::vector<std::pair<std::string, Expr>> fields;
    fields.emplace_back(std::move(name), std::move(value));
    return Expr::record(std::move(fields));
}
// Builds a CASE with one WHEN branch. otherwise stays absent unless given, and that decides
// whether an ELSE type joins the result type.
Expr case_(Expr cond, Expr then, std::optional<Expr> otherwise = std::nullopt) {
    std::vector<std::pair<Expr, Expr>> branches;
    branches.emplace_back(std::move(cond), std::move(then));
    return Expr::case_(std::move(branches), std::move(otherwise));
}

// p: Person (closed: age, name); n: any node (open record); g: a group of
// KNOWS edges; z: the empty type; x: a nullable integer.
struct ExprCheck : ::testing::Test {
    // Errors and warnings pile up in the checker across check_expr calls, so the case loops clear
    // them first.
    Typechecker checker{people_schema()};
    TypeEnvironment env;

    ExprCheck() {
        env.set("p", (*checker.schema.nodes)[0]);
        env.set("n", VariableType::any_node());
        // Attribute lookups on the group g yield group types, as the g.since case below shows.
        env.set("g", VariableType::group((*checker.schema.edges)[0], 1));
        env.set("z", VariableType::zero());
        // A Null branch in x carries into results: x = 1 types as bool or Null.
        env.set("x", VariableType::scalar(su(st(SK::Z), st(SK::Null))));
    }
};

// Unknown variables are errors and yield Zero. Undefined operators and missing fields are only
// warnings and yield Zero, while an attribute missing from a closed node type yields Null.
TEST_F(ExprCheck, TypesAndDiagnostics) {
    const std::string person = nt("Person {age:int,name:str}");
    struct Case {
        Expr expr;
        SimpleType type;
        Strings errors;
        Strings warnings;
    } cases[] = {
        // Variables and properties.
        {V("p"), st(SK::Node), {}, {}},
        {V("g"), st(SK::Star), {}, {}},
        {V("u"), st(SK::Zero), {"Variable u not found in context"}, {}},
        {A("n", "age"), st(SK::Star), {}, {}},
        {A("p", "email"), st(SK::Null), {}, {"Attribute email not found in " + person}},
        {A("z", "name"), st(SK::Zero), {}, {"Variable z is bound to empty type"}},
        {A("u", "name"), st(SK::Zero), {"Variable u not found in context"}, {}},
        {A("g", "since"), SimpleType::group(st(SK::Z)), {}, {}},
        // Operators.
        {B(BinOp::Add, C(1), C("s")), st(SK::Zero), {}, {"Binop Add between types int and str is not defined"}},
        {B(BinOp::And, C(1), C("s")), st(SK::Zero), {}, {"Binop And between types int and str is not defined"}},
        {B(BinOp::And, C(true), C("s")), st(SK::B), {}, {}},
        {B(BinOp::Gt, A("p", "age"), C("s")), st(SK::Zero), {}, {"Binop Gt between types int and str is not defined"}},
        {B(BinOp::Lt, A("p", "age"), A("u", "w")), st(SK::Zero), {"Variable u not found in context"},
         {"Binop Lt between types int and \xE2\x8A\xA5 is not defined"}},
        {B(BinOp::Eq, V("x"), C(1)), su(st(SK::B), st(SK::Null)), {}, {}},
        {B(BinOp::Is, V("u"), ty(SK::Z)), st(SK::B), {"Variable u not found in context"}, {}},
        {B(BinOp::As, V("x"), ty(SK::Z)), st(SK::Z), {}, {}},
        {Expr::unop(UnOp::Not, C(1)), st(SK::Zero), {}, {"Unop Not on type int is not defined"}},
        {Expr::unop(UnOp::Neg, C(1)), su(st(SK::Z), st(SK::F)), {}, {}},
        {Expr::is_null(V("u"), true), st(SK::B), {"Variable u not found in context"}, {}},
        {Expr::coalesce(list(C(Value()), C(1))), su(st(SK::Null), st(SK::Z)), {}, {}},
        // Records and fields.
        {field(record("a", C(1)), "a"), st(SK::Z), {}, {}},
        {field(record("a", C(1)), "b"), st(SK::Zero), {}, {"Field b not found in record {a int}"}},
        {field(C(1), "a"), st(SK::Zero), {}, {"Field access <expr>.a on non-record type int"}},
        {field(A("n", "r"), "a"), st(SK::Star), {}, {}},
        // CASE: without ELSE no Null is added.
        {case_(C(true), C(1)), st(SK::Z), {}, {}},
        {case_(C(1), C("s"), C(2)), su(st(SK::S), st(SK::Z)), {}, {"CASE WHEN condition has non-bool type int"}},
        // Aggregates.
        {count_star(), st(SK::Z), {}, {}},
        {agg(GeneralSetKind::Sum, C("s")), su(st(SK::Z), st(SK::F)), {}, {}},
        {agg(GeneralSetKind::Min, A("g", "since")), st(SK::Z), {}, {}},
        {agg(GeneralSetKind::Min, V("g")), st(SK::Star), {}, {}},
        {agg(GeneralSetKind::CollectList, A("p", "name")), SimpleType::list(st(SK::S)), {}, {}},
    };
    // to_string of the expression labels any failing expectation, so a failure names the case that
    // broke.
    for (Case& c : cases) {
        checker.errors.clear();
        checker.warnings.clear();
        std::string text = c.expr.to_string();
        EXPECT_EQ(checker.check_expr(c.expr, env), c.type) << text;
        EXPECT_EQ(checker.errors, c.errors) << text;
        EXPECT_EQ(checker.warnings, c.warnings) << text;
    }
}

// Built-in calls report problems as errors but still return the function's result type, such as
// float for SIN of a string, so checking can go on. Only a CAST with no target and an unknown name
// give Zero.
TEST_F(ExprCheck, BuiltInFunctions) {
    struct Case {
        Expr expr;
        SimpleType type;
        Strings errors;
    } cases[] = {
        {call("ABS", list(C(1))), st(SK::Z), {}},
        {call("SIGN", list(C(1.5))), st(SK::F), {}},
        {call("ABS", list(V("x"))), su(st(SK::F), st(SK::Null)), {}},
        {call("SIN", list(C("a"))), st(SK::F), {"SIN expects a numeric argument, got str"}},
        {call("POW", list(C(Value()), C(2))), su(st(SK::F), st(SK::Null)), {}},
        {call("NODES"), SimpleType::list(st(SK::Star)), {"NODES expects one PATH argument, got none"}},
        {call("PATH_LENGTH", list(C(1))), st(SK::Z), {"PATH_LENGTH expects a PATH argument, got int"}},
        {call("EDGES", list(A("n", "p"))), SimpleType::list(st(SK::Star)), {}},
        {call("DATE"), st(SK::Date), {}},
        {call("DATE", list(C(1))), st(SK::Date), {"DATE expects a string or a field record, got int"}},
        {call("LOCAL_DATETIME", list(record("year", C(2020)))), st(SK::LocalDatetime), {}},
        {call("VECTOR", list(C(1))), SimpleType::list(st(SK::F)),
         {"VECTOR expects two arguments (node id, attribute name), got 1"}},
        {call("VECTOR", list(C(1), C(2))), SimpleType::list(st(SK::F)), {"VECTOR expects a string attribute name, got int"}},
        {call("CAST", list(C(1), ty(SK::F))), st(SK::F), {}},
        {call("CAST", list(C(1))), st(SK::Zero), {"CAST is missing its target type"}},
        // Arguments are checked before the name.
        {call("FOO", list(V("u"))), st(SK::Zero), {"Variable u not found in context", "unknown built-in function `FOO`"}},
    };
    // Only errors are cleared and compared here; warnings from these calls go unchecked.
    for (Case& c : cases) {
        checker.errors.clear();
        std::string text = c.expr.to_string();
        EXPECT_EQ(checker.check_expr(c.expr, env), c.type) << text;
        EXPECT_EQ(checker.errors, c.errors) << text;
    }
}

TEST_F(ExprCheck, ListComprehensionVariablesShadowTheEnvironment) {
    // [p IN n.tags WHERE p.ok | p.name]: p and p.name type as Star although
    // the environment binds p to a closed Person type.
    Expr e = Expr::list_comprehension("p", A("n", "tags"), B(BinOp::Eq, A("p", "ok"), C(true)), A("p", "name"));
    // Inside, p ranges over elements of unknown type, so p.name is Star and the result is a list
    // of Star, with no warning about ok missing from Person.
    EXPECT_EQ(checker.check_expr(e, env), SimpleType::list(st(SK::Star)));
    EXPECT_TRUE(checker.warnings.empty());
    // comprehension_vars is empty again after the call, so the binding does not leak into later
    // checks.
    EXPECT_TRUE(checker.comprehension_vars.empty());

    // A non-list source and a non-bool WHERE give warnings, not errors, and the result type stays
    // a list of Star.
    Expr bad = Expr::list_comprehension("v", C(1), C("s"), V("v"));
    EXPECT_EQ(checker.check_expr(bad, env), SimpleType::list(st(SK::Star)));
    EXPECT_EQ(checker.warnings, (Strings{"list comprehension source has non-list type int",
                                         "list comprehension WHERE has non-bool type str"}));
    // A variable outside the comprehension is looked up again.
    checker.check_expr(V("v"), env);
    EXPECT_EQ(checker.errors, Strings{"Variable v not found in context"});
}

TEST_F(ExprCheck, Subqueries) {
    // VALUE { MATCH (p)-[k:KNOWS]->(q) RETURN k.since, q.name } takes the first item's type.
    Query body = query_of(plain(chain(n("p"), er("k", "KNOWS"), n("q"))));
    returns(body, list(A("k", "since"), A("q", "name")));
    // Only the first item, k.since, sets the type, so the VALUE subquery types as int and q.name
    // plays no part.
    EXPECT_EQ(checker.check_expr(Expr::value_subquery(std::move(body)), env), st(SK::Z));
    // contexts is empty after the check, so the subquery's scope was popped.
    EXPECT_TRUE(checker.contexts.empty());

    // Without a RETURN list there is no first item, so the result is Zero along with an error.
    EXPECT_EQ(checker.check_expr(Expr::value_subquery(query_of(plain(n("q")))), env), st(SK::Zero));
    EXPECT_EQ(checker.errors, Strings{"VALUE subquery has no RETURN item"});

    // EXISTS { MATCH ()-[p]->() }: p is a node outside.
    checker.errors.clear();
    EXPECT_EQ(checker.check_expr(Expr::exists(query_of(plain(chain(n(), er("p"), n())))), env), st(SK::B));
    ASSERT_EQ(checker.errors.size(), 1u);
    // rfind with start 0 tests for a prefix, because the tail of the message holds the two types
    // that could not be reconciled.
    EXPECT_EQ(checker.errors[0].rfind("EXISTS body: concatenation of contexts failed: Cannot reconcile types for "
                                      "variable p: ",
                                      0),
              0u);

    // A body's WHERE sees the outer variables; an OPTIONAL statement makes its
    // own variables nullable. (The outer z would make every body empty.)
    checker.errors.clear();
    TypeEnvironment outer;
    outer.set("p", *env.find("p"));
    Query correlated = query_of(plain(where(n("q", "Person"), B(BinOp::Gt, A("q", "age"), A("p", "age")))),
                                optional(chain(n("q"), er("k", "KNOWS"), n("r"))));
    // check_subquery_body returns the body's environment: r is bound only in the OPTIONAL
    // statement and comes out as a union, and the outer p stays visible.
    TypecheckResult r = checker.check_subquery_body(correlated, outer);
    EXPECT_TRUE(checker.errors.empty());
    EXPECT_FALSE(r.statically_empty);
    EXPECT_EQ(r.env.find("r")->kind(), VK::Union);
    EXPECT_TRUE(r.env.contains("p"));

    // A body whose only node label is missing from the schema is statically empty, even with the
    // same outer scope.
    EXPECT_TRUE(checker.check_subquery_body(query_of(plain(n("q", "Nope"))), outer).statically_empty);
}

TEST(ValueTypes, ConversionsAndTests) {
    // Lists and records carry no element detail: a list of ints types as a list of Star, and a
    // record types as Star.
    EXPECT_EQ(simple_type_of_value(Value(kelvra::model::List{Value(1)})), SimpleType::list(st(SK::Star)));
    EXPECT_EQ(simple_type_of_value(Value(kelvra::model::Record{{"a", Value(1)}})), st(SK::Star));
    EXPECT_EQ(variable_type_to_simple_type(VariableType::make_union(VariableType::any_node(), VariableType::null())),
              su(st(SK::Node), st(SK::Star)));
    EXPECT_TRUE(has_numeric_branch(su(st(SK::S), st(SK::F))));
    EXPECT_FALSE(has_numeric_branch(st(SK::Null)));
    // Null admission looks only at the top-level branches: the Star branch admits null, but a list
    // of Null does not.
    EXPECT_TRUE(type_admits_null(su(st(SK::Z), st(SK::Star))));
    EXPECT_FALSE(type_admits_null(SimpleType::list(st(SK::Null))));
}

}  // namespace

namespace {

using namespace typecheck_test;

// The grammar admits statements nested 1000 levels deep; the checker walks
// them by recursion and must stay within the stack.
TEST(DeepTrees, ExpressionAndPatternAtTheNestingLimit) {
    constexpr int kDepth = 1000;
    Expr e = C(1);
    // Each pass wraps the previous sum as the left operand, so the tree is 1000 Add nodes deep.
    for (int i = 0; i < kDepth; ++i) e = B(BinOp::Add, std::move(e), C(i));
    PathPattern p = n("a");
    // Each pass appends an edge and an anonymous node, giving 500 edges after the node a.
    for (int i = 0; i < kDepth / 2; ++i) p = chain(std::move(p), er(), n());
    Typechecker checker(Schema::star());
    // The deep expression filters the deep pattern, so one check_path_pattern call recurses
    // through both trees.
    TypecheckResult r = checker.check_path_pattern(where(std::move(p), B(BinOp::Gt, std::move(e), C(0))));
    // Under the star schema the path stays satisfiable, and neither depth produces any diagnostic.
    EXPECT_FALSE(PathType::is_unsatisfiable(r.path_type));
    EXPECT_TRUE(checker.errors.empty());
    EXPECT_TRUE(checker.warnings.empty());
}

}  // namespace
