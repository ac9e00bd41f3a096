/*
 * Checks the operator typing rules (`delta`, `delta_any`, `orderable`), value-to-type membership
 * (`value_is_type`), and the analyses that walk expressions: `contains_agg`, `contains_subquery`,
 * `walk_aggs` order, `referenced_vars`, and `mentioned_vars` on a query. The small helpers at the
 * top shorten how types, unions, records and aggregates are built. `vars_of` seeds a name set,
 * lets `referenced_vars` add to it, and returns the result, so a test can also show that seeded
 * names survive. Each test builds its trees from the shared builders and compares against printed
 * debug strings or name sets.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "syntax/expr.hpp"

namespace {

using namespace syntax_test;
using SK = SimpleType::Kind;
using Names = std::set<std::string>;

SimpleType S(SK k) { return SimpleType(k); }
SimpleType Un(SimpleType a, SimpleType b) { return SimpleType::make_union(std::move(a), std::move(b)); }
SimpleType Rec(std::vector<SimpleType::Field> fields) { return SimpleType::record(std::move(fields)); }
// Every aggregate built here uses `SetQuantifier::All`, so text such as "SUM(x)" carries no
// DISTINCT.
Expr agg(GeneralSetKind kind, Expr e) { return Expr::agg(Aggregator::general_set(kind, SetQuantifier::All, std::move(e))); }
Expr count_star() { return Expr::agg(Aggregator::count_star()); }

// `out` is taken by value so a caller can pass a non-empty seed; `referenced_vars` only inserts,
// as the seeded case with {"x"} shows.
Names vars_of(const Expr& e, Names out = {}) {
    e.referenced_vars(out);
    return out;
}

TEST(OperatorTyping, BinaryRules) {
    // Each row gives an operator and its two operand types, then the accepted left type, accepted
    // right type and result type, all compared as debug strings.
    struct Case {
        BinOp op;
        SimpleType left, right;
        const char* accepted_left;
        const char* accepted_right;
        const char* result;
    } cases[] = {
        {BinOp::Add, S(SK::Z), S(SK::Z), "Union(Union(Z, F), Null)", "Union(Union(Z, F), Null)", "Union(Z, F)"},
        {BinOp::Div, Un(S(SK::Z), S(SK::Null)), S(SK::Z), "Union(Union(Z, F), Null)", "Union(Union(Z, F), Null)",
         "Union(Union(Z, F), Null)"},
        {BinOp::Mod, S(SK::Z), S(SK::Z), "Union(Z, Null)", "Union(Z, Null)", "Z"},
        {BinOp::Mod, S(SK::Z), S(SK::Null), "Union(Z, Null)", "Union(Z, Null)", "Union(Z, Null)"},
        {BinOp::Lt, S(SK::Z), S(SK::F), "Star", "Star", "Zero"},
        {BinOp::Eq, S(SK::Z), S(SK::F), "Star", "Star", "Zero"},
        {BinOp::Le, Un(S(SK::Z), S(SK::F)), S(SK::F), "Star", "Star", "B"},
        {BinOp::Lt, S(SK::Null), S(SK::Node), "Star", "Star", "Union(B, Null)"},
        {BinOp::Gt, S(SK::Node), S(SK::Node), "Star", "Star", "Zero"},
        {BinOp::Ge, SimpleType::list(S(SK::Z)), SimpleType::list(S(SK::Z)), "Star", "Star", "Zero"},
        {BinOp::Lt, S(SK::Date), S(SK::Date), "Star", "Star", "B"},
        {BinOp::Eq, S(SK::Node), S(SK::Node), "Star", "Star", "B"},
        {BinOp::Ne, Un(S(SK::S), S(SK::Null)), S(SK::S), "Star", "Star", "Union(B, Null)"},
        {BinOp::Eq, S(SK::Null), S(SK::Z), "Star", "Star", "Union(B, Null)"},
        {BinOp::Is, Un(S(SK::S), S(SK::Null)), S(SK::S), "Star", "Star", "B"},
        {BinOp::As, S(SK::Null), S(SK::Z), "Star", "Star", "B"},
        {BinOp::And, S(SK::B), S(SK::B), "Union(B, Null)", "Union(B, Null)", "B"},
        {BinOp::Or, S(SK::B), S(SK::Null), "Union(B, Null)", "Union(B, Null)", "Union(B, Null)"},
        {BinOp::In, S(SK::Z), S(SK::S), "Star", "List(Star)", "B"},
    };
    // The rows show the rules: Add on Z and Z gives Union(Z, F), but a nullable Div operand adds
    // Null to the result; Lt between Z and F gives Zero, while Date with Date gives B; a Null
    // operand makes a comparison's result nullable.
    for (const Case& c : cases) {
        BinOpRule rule = delta(c.op, c.left, c.right);
        // `SCOPED_TRACE` tags any failure with the operator and both operand types, because every
        // row uses the same three assertions.
        SCOPED_TRACE(std::string(op_name(c.op)) + " " + c.left.debug_string() + " " + c.right.debug_string());
        EXPECT_EQ(rule.left.debug_string(), c.accepted_left);
        EXPECT_EQ(rule.right.debug_string(), c.accepted_right);
        EXPECT_EQ(rule.result.debug_string(), c.result);
    }
    // The shapes print as the evaluator's messages show them.
    EXPECT_EQ(delta(BinOp::Add, S(SK::Z), S(SK::Z)).result.to_string(), "int | float");
    EXPECT_EQ(delta(BinOp::Add, S(SK::Z), S(SK::Z)).left.to_string(), "int | float | null");
    // A string right operand of IN meets the accepted list type in nothing.
    EXPECT_TRUE(SimpleType::is_empty(SimpleType::meet(delta(BinOp::In, S(SK::Z), S(SK::S)).right, S(SK::S))));

    // Every operator index from 0 up to `kBinOpCount` minus one is cast to `BinOp`, so `delta_any`
    // must agree, field by field, with `delta` applied to two Star operands.
    for (std::size_t i = 0; i < kBinOpCount; ++i) {
        const BinOp op = static_cast<BinOp>(i);
        const BinOpRule fresh = delta(op, S(SK::Star), S(SK::Star));
        EXPECT_EQ(delta_any(op).left, fresh.left);
        EXPECT_EQ(delta_any(op).right, fresh.right);
        EXPECT_EQ(delta_any(op).result, fresh.result);
    }
    // Spot values: Mul takes numbers or null, Mod only integers or null, Or booleans or null, and
    // Ge accepts anything.
    EXPECT_EQ(delta_any(BinOp::Mul).left.debug_string(), "Union(Union(Z, F), Null)");
    EXPECT_EQ(delta_any(BinOp::Mod).left.debug_string(), "Union(Z, Null)");
    EXPECT_EQ(delta_any(BinOp::Or).left.debug_string(), "Union(B, Null)");
    EXPECT_EQ(delta_any(BinOp::Ge).left.debug_string(), "Star");

    // Unary rules take no operand types: Not maps B to B, and Neg maps Union(Z, F) to itself.
    EXPECT_EQ(delta(UnOp::Not).operand.debug_string(), "B");
    EXPECT_EQ(delta(UnOp::Not).result.debug_string(), "B");
    EXPECT_EQ(delta(UnOp::Neg).operand.debug_string(), "Union(Z, F)");
    EXPECT_EQ(delta(UnOp::Neg).result.debug_string(), "Union(Z, F)");
}

TEST(OperatorTyping, Orderable) {
    // Scalars, Star and Null are orderable; Zero, graph elements, lists, groups and records are
    // not. A union is orderable here only when every branch is, as the Z/S/Null union passes and
    // the union holding Node fails.
    for (SK k : {SK::Z, SK::F, SK::B, SK::S, SK::Star, SK::Null, SK::Date, SK::LocalDatetime})
        EXPECT_TRUE(orderable(S(k))) << SimpleType::kind_name(k);
    for (SK k : {SK::Zero, SK::Node, SK::Edge, SK::Path}) EXPECT_FALSE(orderable(S(k))) << SimpleType::kind_name(k);
    EXPECT_FALSE(orderable(SimpleType::list(S(SK::Z))));
    EXPECT_FALSE(orderable(SimpleType::group(S(SK::Z))));
    EXPECT_FALSE(orderable(Rec({{"a", S(SK::Z)}})));
    EXPECT_TRUE(orderable(Un(S(SK::Z), Un(S(SK::S), S(SK::Null)))));
    EXPECT_FALSE(orderable(Un(Un(S(SK::Z), S(SK::Node)), S(SK::S))));
}

// Membership tells Int from Float (1 is not F, 1.0 is not Z). A null value belongs only to Star or
// to a union holding Null. A list needs every element to match, and an empty list matches. A
// record needs exactly the same field names in any order with matching types.
TEST(OperatorTyping, ValueMembership) {
    using kelvra::model::List;
    using kelvra::model::Record;
    struct Case {
        Value value;
        SimpleType type;
        bool member;
    } cases[] = {
        {Value(1), S(SK::Z), true},
        {Value(1), S(SK::F), false},
        {Value(1.0), S(SK::Z), false},
        {Value(1.0), S(SK::F), true},
        {Value("s"), S(SK::S), true},
        {Value(true), S(SK::B), true},
        {Value(true), S(SK::Star), true},
        {Value(), Un(S(SK::Z), S(SK::Null)), true},
        {Value(), S(SK::Z), false},
        {Value(), S(SK::Star), true},
        {Value(List{}), SimpleType::list(S(SK::Z)), true},
        {Value(List{Value(1), Value("a")}), SimpleType::list(S(SK::Z)), false},
        {Value(List{Value(1), Value("a")}), SimpleType::list(Un(S(SK::Z), S(SK::S))), true},
        {Value(List{Value(1)}), S(SK::Star), true},
        {Value(Record{{"a", Value(1)}}), Rec({{"a", S(SK::Z)}}), true},
        {Value(Record{{"a", Value(1)}}), Rec({{"a", S(SK::Z)}, {"b", S(SK::S)}}), false},
        {Value(Record{{"a", Value(1)}}), Rec({{"b", S(SK::Z)}}), false},
        {Value(Record{{"a", Value(1)}}), Rec({{"a", S(SK::F)}}), false},
        {Value(Record{{"a", Value(1)}, {"b", Value("x")}}), Rec({{"b", S(SK::S)}, {"a", S(SK::Z)}}), true},
        {Value::node(1), S(SK::Node), true},
        {Value::node(1), S(SK::Edge), false},
        {Value::edge(1), S(SK::Edge), true},
        {Value::path({Value::node(1)}), S(SK::Path), true},
        {Value::date(3), S(SK::Date), true},
        {Value::local_datetime(3), S(SK::Date), false},
        {Value::local_datetime(3), S(SK::LocalDatetime), true},
        {Value(1), S(SK::Zero), false},
        {Value(1), SimpleType::group(S(SK::Z)), false},
        {Value(1), Un(S(SK::S), Un(S(SK::B), S(SK::Z))), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Expr::value_is_type(c.value, c.type), c.member) << c.value.debug_string() << " in "
                                                                   << c.type.debug_string();

    // Long union chains are unfolded without recursing per branch.
    SimpleType chain = S(SK::Z);
    // Each pass nests the previous chain as the left branch, so the single Z leaf ends up 100000
    // levels deep; Value(true) is B and matches no branch.
    for (int i = 0; i < 100000; ++i) chain = Un(std::move(chain), S(SK::S));
    EXPECT_TRUE(Expr::value_is_type(Value(1), chain));
    EXPECT_FALSE(Expr::value_is_type(Value(true), chain));
    EXPECT_TRUE(orderable(chain));
}

TEST(ExprAnalyses, AggregatesAndSubqueries) {
    // SUM(x) + COUNT(*)
    Expr sum_plus_count = B(BinOp::Add, agg(GeneralSetKind::Sum, V("x")), count_star());
    EXPECT_TRUE(sum_plus_count.contains_agg());
    EXPECT_FALSE(sum_plus_count.contains_subquery());
    std::vector<std::string> seen;
    sum_plus_count.walk_aggs([&](const Aggregator& a) { seen.push_back(a.to_string()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"SUM(x)", "COUNT(*)"}));

    // EXISTS { MATCH (n) } AND x
    Expr exists_and = B(BinOp::And, Expr::exists(query_of(MatchStatement::simple(n("n")))), V("x"));
    EXPECT_TRUE(exists_and.contains_subquery());
    EXPECT_FALSE(exists_and.contains_agg());

    // SUM(VALUE { ... }): the aggregate's argument is not searched.
    Expr sum_of_value = agg(GeneralSetKind::Sum, Expr::value_subquery(query_of(MatchStatement::simple(n("n")))));
    // The outer SUM counts as an aggregate, but its VALUE subquery sits inside the aggregate's
    // argument and so is not seen.
    EXPECT_TRUE(sum_of_value.contains_agg());
    EXPECT_FALSE(sum_of_value.contains_subquery());

    // An aggregate inside a subquery body is not found.
    Query counted = query_of(MatchStatement::simple(n("n")));
    // `returns` is optional, so it must be emplaced before items can be pushed.
    counted.returns.emplace();
    counted.returns->push_back(ReturnItem{count_star(), std::nullopt});
    Expr value_count = Expr::value_subquery(std::move(counted));
    EXPECT_FALSE(value_count.contains_agg());
    // `contains_subquery` looks through the IS NULL wrapper to the subquery under it.
    EXPECT_TRUE(Expr::is_null(std::move(value_count), false).contains_subquery());

    // The walk order through every kind of child, never into an aggregate's
    // argument.
    std::vector<std::pair<Expr, Expr>> branches;
    branches.emplace_back(agg(GeneralSetKind::Min, V("a")), agg(GeneralSetKind::Max, V("b")));
    std::vector<std::pair<std::string, Expr>> fields;
    fields.emplace_back("f", agg(GeneralSetKind::Count, V("g")));
    // Expected order: the CASE branch condition and result (MIN a, MAX b), then ELSE (AVG c), the
    // comprehension source (SUM d), filter (COLLECT_LIST e) and body (COUNT g in the record
    // field), and last the negated SUM, whose inner COUNT(*) is not reported separately.
    Expr tree = Expr::call(
        "F", list(Expr::case_(std::move(branches), agg(GeneralSetKind::Avg, V("c"))),
                  Expr::list_comprehension("x", agg(GeneralSetKind::Sum, V("d")),
                                           agg(GeneralSetKind::CollectList, V("e")), Expr::field(Expr::record(std::move(fields)), "f")),
                  Expr::coalesce(list(Expr::unop(UnOp::Neg, agg(GeneralSetKind::Sum, count_star())), V("z")))));
    seen.clear();
    tree.walk_aggs([&](const Aggregator& a) { seen.push_back(a.to_string()); });
    EXPECT_EQ(seen, (std::vector<std::string>{"MIN(a)", "MAX(b)", "AVG(c)", "SUM(d)", "COLLECT_LIST(e)", "COUNT(g)",
                                              "SUM(COUNT(*))"}));
    EXPECT_TRUE(tree.contains_agg());
    ReturnItem item{tree.clone(), std::string("t")};
    // `is_aggregate` is true when an aggregate occurs anywhere in the item, here several calls
    // deep.
    EXPECT_TRUE(item.is_aggregate());
    EXPECT_FALSE((ReturnItem{A("a", "x"), std::nullopt}.is_aggregate()));
}

TEST(ExprAnalyses, ReferencedVariables) {
    // [x IN xs WHERE x > y | x + z]
    auto comprehension = [](Expr source) {
        // The comprehension binds x only in its filter and body; the source is read outside that
        // binding, so a source of `x.items` reports x.
        return Expr::list_comprehension("x", std::move(source), B(BinOp::Gt, V("x"), V("y")),
                                        B(BinOp::Add, V("x"), V("z")));
    };
    EXPECT_EQ(vars_of(comprehension(V("xs"))), (Names{"xs", "y", "z"}));
    EXPECT_EQ(vars_of(comprehension(A("x", "items"))), (Names{"x", "y", "z"}));
    // Names already present are never removed.
    EXPECT_EQ(vars_of(comprehension(V("xs")), Names{"x"}), (Names{"x", "xs", "y", "z"}));
    // An enclosing expression reading the same name keeps it.
    EXPECT_EQ(vars_of(B(BinOp::And, comprehension(V("xs")), V("x"))), (Names{"x", "xs", "y", "z"}));

    EXPECT_EQ(vars_of(B(BinOp::Eq, A("a", "name"), Expr::field(V("r"), "f"))), (Names{"a", "r"}));
    // Constants and type operands name no variables.
    EXPECT_EQ(vars_of(B(BinOp::Is, C(1), T(SK::Z))), Names{});
    // Aggregates add nothing.
    EXPECT_EQ(vars_of(B(BinOp::Add, agg(GeneralSetKind::Sum, A("a", "x")), V("b"))), Names{"b"});

    std::vector<std::pair<Expr, Expr>> branches;
    branches.emplace_back(V("c1"), V("r1"));
    // CASE conditions and results, COALESCE operands and call arguments are all searched.
    EXPECT_EQ(vars_of(Expr::case_(std::move(branches), Expr::coalesce(list(V("e1"), Expr::call("ABS", list(V("e2"))))))),
              (Names{"c1", "e1", "e2", "r1"}));
}

TEST(ExprAnalyses, SubqueriesReportEveryVariableTheirBodyMentions) {
    // MATCH (a) MATCH (b) WHERE EXISTS { (a)-->(b) }: the condition must be
    // seen to read a and b, or it could be placed where a is not bound.
    Expr exists = Expr::exists(query_of(MatchStatement::simple(chain(n("a"), er(), n("b")))));
    EXPECT_EQ(vars_of(exists), (Names{"a", "b"}));

    // EXISTS { MATCH p = (a {name: q.n})-[e]->(b) WHERE b.x = c.y AND EXISTS { (d) } }
    Descriptor a = D("a");
    a.value_filters.emplace_back("name", A("q", "n"));
    Expr inner_exists = Expr::exists(query_of(MatchStatement::simple(n("d"))));
    // The body mixes every place a name can sit: a node value filter reading q, an edge variable
    // e, a path name p, a WHERE reading b and c, and a nested EXISTS binding d.
    Query body = query_of(MatchStatement::simple(PathPattern::named(
        "p", PathPattern::filter(chain(PathPattern::node(std::move(a)), er("e"), n("b")),
                                 B(BinOp::And, B(BinOp::Eq, A("b", "x"), A("c", "y")), std::move(inner_exists))))));
    // Names bound inside the body (a, b, e, p, d) are reported along with the free ones (q, c).
    EXPECT_EQ(vars_of(Expr::not_exists(body.clone())), (Names{"a", "b", "c", "d", "e", "p", "q"}));

    // VALUE { MATCH (a) OPTIONAL MATCH (b) RETURN SUM(d.x) GROUP BY g ORDER BY o.k, #0 }: aggregate
    // arguments inside the body count, and comprehension variables stay bound.
    Query value_body = query_of(MatchStatement::simple(n("a")), MatchStatement::optional(n("b")));
    value_body.returns.emplace();
    value_body.returns->push_back(ReturnItem{agg(GeneralSetKind::Sum, A("d", "x")), std::nullopt});
    value_body.group_by.emplace();
    value_body.group_by->push_back(Expr::list_comprehension("i", V("g"), std::nullopt, V("i")));
    value_body.order_by.emplace();
    value_body.order_by->push_back(SortSpec{SortKey{A("o", "k")}, SortDir::Asc, std::nullopt});
    value_body.order_by->push_back(SortSpec{SortKey{SortKey::Column{0}}, SortDir::Desc, NullsOrder::Last});
    Names mentioned;
    value_body.mentioned_vars(mentioned);
    EXPECT_EQ(mentioned, (Names{"a", "b", "d", "g", "o"}));
    // `referenced_vars` on a VALUE subquery yields the same set as `mentioned_vars` on its body.
    EXPECT_EQ(vars_of(Expr::value_subquery(std::move(value_body))), (Names{"a", "b", "d", "g", "o"}));

    // Outside a subquery the same aggregate adds nothing.
    EXPECT_EQ(vars_of(agg(GeneralSetKind::Sum, A("d", "x"))), Names{});
}

}  // namespace
