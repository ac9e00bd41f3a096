#include "elaborate/elaborate.hpp"

#include <gtest/gtest.h>

#include "rewrite_builders.hpp"

namespace {

using namespace rewrite_test;
using kelvra::elaborate::elaborate_query;

// An element as elaboration leaves it: variable, label, property type and an
// empty property map.
PathPattern el_typed(PK k, std::string var, PropertyType props_type, LabelType label = LabelType::star()) {
    Descriptor d = D(var.empty() ? std::nullopt : std::optional<std::string>(var));
    d.dtype.label = std::move(label);
    d.dtype.props = std::move(props_type);
    return PathPattern::element(k, std::move(d));
}

PathPattern only_pattern(Query q) {
    Query out = elaborate_query(std::move(q));
    EXPECT_EQ(out.matches.size(), 1u);
    return std::move(out.matches.at(0).pattern);
}

TEST(Elaborate, PropertyMapBecomesLeftNestedConditionAndNarrowsTheType) {
    // MATCH (n:Person {name: 'Ann', age: 30, ok: true})
    PathPattern node = el_map(PK::Node, "n", props("name", C("Ann"), "age", C(30), "ok", C(true)));
    node.element_desc()->value().dtype.label = LabelType::label("Person");
    PathPattern expected =
        filt(el_typed(PK::Node, "n",
                      PropertyType::open({{"name", SimpleType(SK::S)}, {"age", num()}, {"ok", SimpleType(SK::B)}}),
                      LabelType::label("Person")),
             and_(and_(eq_attr("n", "name", C("Ann")), eq_attr("n", "age", C(30))), eq_attr("n", "ok", C(true))));
    EXPECT_EQ(only_pattern(query_of(simple(std::move(node)))), expected);
}

TEST(Elaborate, PropertyValuesFixTheTypeOnlyWhenLiteral) {
    struct Case {
        const char* what;
        Expr value;
        std::optional<SimpleType> type;
    } cases[] = {
        {"int", C(1), num()},
        {"float", C(1.5), num()},
        {"string", C("a"), SimpleType(SK::S)},
        {"bool", C(false), SimpleType(SK::B)},
        {"null", C(Value()), std::nullopt},
        {"list", C(Value(kelvra::model::List{Value(1)})), std::nullopt},
        {"non-constant", A("m", "y"), std::nullopt},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathPattern got = only_pattern(query_of(simple(el_map(PK::Node, "n", props("x", c.value.clone())))));
        PropertyType want = c.type ? PropertyType::open({{"x", *c.type}}) : PropertyType::open();
        EXPECT_EQ(got, filt(el_typed(PK::Node, "n", want), eq_attr("n", "x", std::move(c.value))));
    }

    // A Zero property type stays; a key given twice keeps both conditions and
    // the later literal's type.
    EXPECT_EQ(only_pattern(query_of(simple(el_map(PK::Node, "n", props("x", C(1)), PropertyType::zero())))),
              filt(el_typed(PK::Node, "n", PropertyType::zero()), eq_attr("n", "x", C(1))));
    EXPECT_EQ(only_pattern(query_of(simple(el_map(PK::Node, "n", props("x", C(1), "x", C("a")))))),
              filt(el_typed(PK::Node, "n", PropertyType::open({{"x", SimpleType(SK::S)}})),
                   and_(eq_attr("n", "x", C(1)), eq_attr("n", "x", C("a")))));
}

TEST(Elaborate, InventsNamesForAnonymousElementsWithMaps) {
    // MATCH ({x: 1})-[{w: 2}]->(): the node gets number 0, the edge number 1,
    // the last node stays anonymous.
    PathPattern got = only_pattern(query_of(simple(
        chain(el_map(PK::Node, "", props("x", C(1))), el_map(PK::EdgeRight, "", props("w", C(2))), n()))));
    PathPattern want = chain(filt(el_typed(PK::Node, "_tamsel_elab_0", PropertyType::open({{"x", num()}})),
                                  eq_attr("_tamsel_elab_0", "x", C(1))),
                             filt(el_typed(PK::EdgeRight, "_tamsel_elab_1", PropertyType::open({{"w", num()}})),
                                  eq_attr("_tamsel_elab_1", "w", C(2))),
                             n());
    EXPECT_EQ(got, want);

    // MATCH (_tamsel_elab_0)-->({x: 1}): the taken name is skipped.
    PathPattern skip =
        only_pattern(query_of(simple(chain(n("_tamsel_elab_0"), er(), el_map(PK::Node, "", props("x", C(1)))))));
    EXPECT_EQ(skip, chain(n("_tamsel_elab_0"), er(),
                          filt(el_typed(PK::Node, "_tamsel_elab_1", PropertyType::open({{"x", num()}})),
                               eq_attr("_tamsel_elab_1", "x", C(1)))));
}

// MATCH ({name: <name>}) as elaborated with the invented number `i`.
PathPattern named_anon(const char* name, int i) {
    std::string var = "_tamsel_elab_" + std::to_string(i);
    return filt(el_typed(PK::Node, var, PropertyType::open({{"name", SimpleType(SK::S)}})),
                eq_attr(var, "name", C(name)));
}

TEST(Elaborate, SubqueryBodiesShareOneNameGenerator) {
    // MATCH ({name:'Ann'}) WHERE EXISTS { MATCH ({name:'Bob'}) } RETURN count(*):
    // the two anonymous nodes must not share a name, or the body would be
    // correlated with the outer node.
    Query q = with_returns(
        query_of(simple(filt(el_map(PK::Node, "", props("name", C("Ann"))),
                             Expr::exists(query_of(simple(el_map(PK::Node, "", props("name", C("Bob"))))))))),
        items(item(count_star())));
    Query want = with_returns(
        query_of(simple(filt(named_anon("Ann", 0), Expr::exists(query_of(simple(named_anon("Bob", 1))))))),
        items(item(count_star())));
    EXPECT_EQ(elaborate_query(std::move(q)), want);
}

TEST(Elaborate, SubqueriesInAggregateArgumentsAndPropertyValuesAreElaborated) {
    auto body = [](bool elaborated) {
        return query_of(simple(elaborated ? filt(el_typed(PK::Node, "m", PropertyType::open({{"k", num()}})),
                                                 eq_attr("m", "k", C(1)))
                                          : el_map(PK::Node, "m", props("k", C(1)))));
    };
    // MATCH (n) RETURN count(CASE WHEN EXISTS { MATCH (m {k: 1}) } THEN 1 END)
    auto counted = [&](bool elaborated) {
        std::vector<std::pair<Expr, Expr>> branches;
        branches.emplace_back(Expr::exists(body(elaborated)), C(1));
        return with_returns(query_of(simple(n("n"))),
                            items(item(count_of(Expr::case_(std::move(branches), std::nullopt)))));
    };
    EXPECT_EQ(elaborate_query(counted(false)), counted(true));

    // MATCH (n {x: VALUE { MATCH (m {k: 1}) RETURN m.v }})
    auto value_of = [&](bool elaborated) {
        return Expr::value_subquery(with_returns(body(elaborated), items(item(A("m", "v")))));
    };
    EXPECT_EQ(only_pattern(query_of(simple(el_map(PK::Node, "n", props("x", value_of(false)))))),
              filt(n("n"), eq_attr("n", "x", value_of(true))));
}

TEST(Elaborate, GroupByKeysNamingReturnAliases) {
    auto grouped = [](std::vector<ReturnItem> returned, Expr key) {
        Query q = with_returns(query_of(simple(n("n"))), std::move(returned));
        q.group_by.emplace();
        q.group_by->push_back(std::move(key));
        return std::move(elaborate_query(std::move(q)).group_by->at(0));
    };
    // RETURN n.age AS a GROUP BY a: the alias resolves.
    EXPECT_EQ(grouped(items(item(A("n", "age"), "a")), V("a")), A("n", "age"));
    // RETURN count(*) AS c GROUP BY c: an aggregate is not substituted.
    EXPECT_EQ(grouped(items(item(count_star(), "c")), V("c")), V("c"));
    // RETURN n.age AS n GROUP BY n: a pattern variable wins over the alias.
    EXPECT_EQ(grouped(items(item(A("n", "age"), "n")), V("n")), V("n"));
    // No item bears the alias.
    EXPECT_EQ(grouped(items(item(A("n", "age"), "a")), V("b")), V("b"));
}

TEST(Elaborate, OtherClausesAreElaboratedInPlace) {
    // RETURN, ORDER BY and NEAREST expressions holding subqueries with maps.
    auto exists_map = [](bool elaborated) {
        return Expr::exists(query_of(simple(
            elaborated ? filt(el_typed(PK::Node, "m", PropertyType::open({{"k", num()}})), eq_attr("m", "k", C(1)))
                       : el_map(PK::Node, "m", props("k", C(1))))));
    };
    auto build = [&](bool elaborated) {
        Query q = with_returns(query_of(simple(n("n"))), items(item(exists_map(elaborated), "e")));
        q.order_by.emplace();
        q.order_by->push_back(SortSpec{SortKey{exists_map(elaborated)}, SortDir::Asc, std::nullopt});
        q.order_by->push_back(SortSpec{SortKey{SortKey::Column{0}}, SortDir::Desc, std::nullopt});
        q.nearest = NearestClause{1, KMode::Rows, "n", "emb", exists_map(elaborated), std::nullopt};
        return q;
    };
    EXPECT_EQ(elaborate_query(build(false)), build(true));
}

}  // namespace
