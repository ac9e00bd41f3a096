/*
 * Checks how variable-to-type environments combine. Meet reconciles two environments binding by
 * binding, union makes one-sided bindings nullable, and outer join never narrows the mandatory
 * side. Grouping wraps each binding. Environments are built from name/type pairs by small helpers.
 * Meet and outer join take a schema, here the star schema, so shared bindings can be compared
 * against direct calls to VariableType::refine and VariableType::meet. Meet returns an
 * expected-like value whose error text names the conflicting variable, and iteration visits names
 * in sorted order.
 */
#include "typing/type_environment.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace typecheck_test;

// Shorthand so tests can write node("A"); the label goes through the fixture's lab helper.
VariableType node(const std::string& label) { return VariableType::node(lab(label)); }
// Bindings are set in list order, and set replaces an existing binding, so a repeated name keeps
// its last type.
TypeEnvironment env_of(std::vector<std::pair<std::string, VariableType>> bindings) {
    TypeEnvironment env;
    for (auto& [name, t] : bindings) env.set(name, t);
    return env;
}

TEST(TypeEnvironment, MeetKeepsOneSidedBindingsAndRefinesSharedOnes) {
    Schema schema = Schema::star();
    TypeEnvironment a = env_of({{"x", node("A")}, {"y", node("B")}});
    TypeEnvironment empty;
    // An empty environment is the identity for meet in both argument orders: the result equals a
    // exactly.
    EXPECT_EQ(*TypeEnvironment::meet(schema, a, empty), a);
    EXPECT_EQ(*TypeEnvironment::meet(schema, empty, a), a);

    // Disjoint labels still meet to a node type: no error, the refined meet
    // is stored and emptiness is left to later steps.
    auto met = TypeEnvironment::meet(schema, a, env_of({{"x", node("C")}, {"z", VariableType::path()}}));
    ASSERT_TRUE(met);
    // x is shared, y is only on the left and z is only on the right, giving three bindings. The
    // shared one is met and refined; the one-sided ones are copied unchanged.
    EXPECT_EQ(met->size(), 3u);
    EXPECT_EQ(*met->find("x"), VariableType::refine(schema, VariableType::meet(node("A"), node("C"))));
    EXPECT_EQ(*met->find("y"), node("B"));
    EXPECT_EQ(*met->find("z"), VariableType::path());
}

TEST(TypeEnvironment, MeetOfDifferentKindsFailsUnlessOneSideIsEmpty) {
    Schema schema = Schema::star();
    VariableType edge = VariableType::edge_directional(DescriptorType::any());
    // x is a node on one side and a directional edge on the other, a kind clash, so meet returns
    // an error instead of an environment.
    auto failed = TypeEnvironment::meet(schema, env_of({{"x", node("A")}}), env_of({{"x", edge}}));
    ASSERT_FALSE(failed);
    // The message names the variable and prints the left type first, then the right.
    EXPECT_EQ(failed.error(), "Cannot reconcile types for variable x: " + nt("A {*}") + " and " + nt("*") + "-[*]->" +
                                  nt("*"));

    // Zero on the left meets the edge without error, and the result stays zero.
    auto with_zero = TypeEnvironment::meet(schema, env_of({{"x", VariableType::zero()}}), env_of({{"x", edge}}));
    ASSERT_TRUE(with_zero);
    EXPECT_EQ(*with_zero->find("x"), VariableType::zero());

    // Of several conflicts the first by name is reported, every time.
    auto two = TypeEnvironment::meet(schema, env_of({{"b", node("A")}, {"a", node("A")}}),
                                     env_of({{"b", edge}, {"a", VariableType::path()}}));
    ASSERT_FALSE(two);
    // b is inserted first on both sides, yet the error names a, so conflicts are reported by name
    // order, not insertion order. rfind at position 0 checks only the prefix.
    EXPECT_EQ(two.error().rfind("Cannot reconcile types for variable a: ", 0), 0u) << two.error();
}

TEST(TypeEnvironment, UnionMakesOneSidedBindingsNullable) {
    VariableType t = node("A");
    // x, found only on the left, becomes Union(type, Null), and y, found only on the right,
    // becomes Union(Null, type). The side a binding came from sets the operand order.
    TypeEnvironment u = TypeEnvironment::union_(env_of({{"x", t}}), env_of({{"y", t}}));
    EXPECT_EQ(*u.find("x"), VariableType::make_union(t, VariableType::null()));
    EXPECT_EQ(*u.find("y"), VariableType::make_union(VariableType::null(), t));
    // Identical shared bindings stay as they are, with no Null added.
    EXPECT_EQ(TypeEnvironment::union_(env_of({{"x", t}}), env_of({{"x", t}})), env_of({{"x", t}}));
    // Zero with the Null that a missing side adds collapses to plain Null rather than a union.
    EXPECT_EQ(*TypeEnvironment::union_(env_of({{"x", VariableType::zero()}}), TypeEnvironment()).find("x"),
              VariableType::null());
}

TEST(TypeEnvironment, OuterJoinNeverNarrowsTheMandatorySide) {
    Schema schema = Schema::star();
    VariableType a = node("A"), b = node("B");
    // A binding only on the optional right side may be absent, so it gains Null.
    EXPECT_EQ(*TypeEnvironment::outer_join(schema, TypeEnvironment(), env_of({{"x", a}})).find("x"),
              VariableType::make_union(a, VariableType::null()));
    // An empty optional side leaves the mandatory left environment unchanged.
    EXPECT_EQ(TypeEnvironment::outer_join(schema, env_of({{"x", a}}), TypeEnvironment()), env_of({{"x", a}}));
    // With both sides binding x, the result joins the left type with the refined meet, so it never
    // falls below the left type a.
    EXPECT_EQ(*TypeEnvironment::outer_join(schema, env_of({{"x", a}}), env_of({{"x", b}})).find("x"),
              VariableType::join(a, VariableType::refine(schema, VariableType::meet(a, b))));
}

TEST(TypeEnvironment, GroupingSetAndNameOrder) {
    TypeEnvironment env = env_of({{"z", node("A")}, {"a", VariableType::path()}, {"m", node("B")}});
    // to_group wraps each binding in VariableType::group with the given number; an empty
    // environment stays empty for any number.
    TypeEnvironment grouped = TypeEnvironment::to_group(env, 0);
    EXPECT_EQ(*grouped.find("z"), VariableType::group(node("A"), 0));
    EXPECT_TRUE(TypeEnvironment::to_group(TypeEnvironment(), 3).empty());

    env.set("m", VariableType::path());
    EXPECT_EQ(*env.find("m"), VariableType::path());
    std::string order;
    // Names were inserted as z, a, m but come out sorted, giving "amz".
    for (const auto& [name, t] : env) order += name;
    EXPECT_EQ(order, "amz");
}

}  // namespace
