// Path pattern rules: element refinement and its warnings, concatenation,
// join, repetition, "?", WHERE and path variables.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace typecheck_test;

// Put between "does not match the schema" and the reason in the property and endpoint warnings
// below.
const std::string kDash = "\xE2\x80\x94";

// Unlike el, takes a full descriptor type, so a case can give an edge a property map as well as a
// label.
PathPattern edge_with(PK kind, const std::string& var, DescriptorType dtype) {
    return PathPattern::element(kind, D(var, std::move(dtype)));
}

TEST(PatternCheck, NodeRefinedByTheGraphType) {
    // With no node types at all the label cannot be found: the variable is refined to zero, the
    // path is unsatisfiable, and this is reported as a warning, not an error.
    Typechecker empty_schema(Schema::from_parts({}, {}));
    TypecheckResult r = empty_schema.check_path_pattern(n("x", "Person"));
    EXPECT_EQ(*r.env.find("x"), VariableType::zero());
    EXPECT_TRUE(PathType::is_unsatisfiable(r.path_type));
    EXPECT_EQ(empty_schema.warnings, std::vector<std::string>{
        "node pattern (:Person) does not match any node type in the active schema (label not in schema)"});

    // The star schema accepts any label, so the same pattern keeps a node type and produces no
    // warning.
    Typechecker star(Schema::star());
    r = star.check_path_pattern(n("x", "Person"));
    EXPECT_EQ(r.env.find("x")->kind(), VK::Node);
    EXPECT_EQ(r.path_type.kind(), PathType::Kind::Node);
    EXPECT_TRUE(star.warnings.empty());

    Typechecker people(people_schema());
    // The open map asks for email, which the closed Person map lacks. The mismatch is a warning
    // naming both maps, and errors stay empty.
    people.check_path_pattern(
        PathPattern::node(D("p", lab("Person", PropertyType::open({{"email", st(SK::S)}})))));
    EXPECT_EQ(people.warnings, std::vector<std::string>{"node pattern (:Person {email:str,*}) does not match the schema " +
                                                        kDash + " properties differ (schema expects {age:int,name:str})"});
    EXPECT_TRUE(people.errors.empty());
}

TEST(PatternCheck, EdgeWarningsSayWhyNothingMatches) {
    VariableType person = VariableType::node(lab("Person"));
    VariableType broken = VariableType::node(lab("Person", PropertyType::zero()));
    // KNOWS here starts at a Person whose properties are zero, so no edge can satisfy its endpoint
    // types; the last case below expects the "endpoint types do not match" reason.
    Schema broken_endpoint = Schema::from_parts(
        {person}, {VariableType::make_edge(VK::EdgeDirectional, lab("KNOWS"), broken, person)});
    struct Case {
        Schema schema;
        PathPattern pattern;
        std::string warning;
    } cases[] = {
        {people_schema(), el(PK::EdgeUndirected, "e", "KNOWS"),
         "edge pattern ~[:KNOWS]~ does not match any edge type (no schema edges with this directionality)"},
        {Schema::from_parts({person}, {}), el(PK::EdgeAnyDirection, "e"),
         "edge pattern -[:*]- does not match any edge type (no schema edges with this directionality)"},
        {people_schema(), el(PK::EdgeLeft, "e", "LIKES"),
         "edge pattern <-[:LIKES]- does not match any edge type (label not in schema)"},
        {people_schema(), edge_with(PK::EdgeRight, "e", lab("KNOWS", PropertyType::open({{"weight", st(SK::F)}}))),
         "edge pattern -[:KNOWS {weight:float,*}]-> does not match the schema " + kDash +
             " properties differ (schema expects {since:int})"},
        {broken_endpoint, el(PK::EdgeRight, "e", "KNOWS"),
         "edge pattern -[:KNOWS]-> does not match the schema " + kDash + " endpoint types do not match"},
    };
    // Each case gets a fresh checker, so the warnings vector holds only that case's message.
    for (Case& c : cases) {
        Typechecker checker(c.schema);
        TypecheckResult r = checker.check_path_pattern(c.pattern);
        EXPECT_EQ(checker.warnings, std::vector<std::string>{c.warning});
        // Streaming c.warning labels a failure with the case it came from.
        EXPECT_EQ(*r.env.find("e"), VariableType::zero()) << c.warning;
        EXPECT_TRUE(PathType::is_unsatisfiable(r.path_type)) << c.warning;
    }

    // An edge of either direction joins both refined edge kinds.
    Typechecker star(Schema::star());
    // The star schema allows both edge kinds, so an any-direction edge refines to the union of a
    // directed and a non-directed edge, in that order.
    TypecheckResult r = star.check_path_pattern(el(PK::EdgeAnyDirection, "e"));
    ASSERT_EQ(r.env.find("e")->kind(), VK::Union);
    EXPECT_EQ(r.env.find("e")->first().kind(), VK::EdgeDirectional);
    EXPECT_EQ(r.env.find("e")->second().kind(), VK::EdgeNonDirectional);
}

TEST(PatternCheck, ConcatenationAndJoin) {
    Typechecker checker(people_schema());
    // (x:Person)-[x]->(y): x cannot be a node and an edge.
    TypecheckResult r = checker.check_path_pattern(chain(n("x", "Person"), er("x"), n("y")));
    // rfind(..., 0) == 0 is a prefix test: the message is pinned only up to the left type, leaving
    // the text of the edge type open.
    ASSERT_EQ(checker.errors.size(), 1u);
    EXPECT_EQ(checker.errors[0].rfind("Concatenation of contexts failed: Cannot reconcile types for variable x: " +
                                          nt("Person {age:int,name:str}") + " and ",
                                      0),
              0u)
        << checker.errors[0];
    EXPECT_EQ(r.env.find("x")->kind(), VK::Node);  // checking went on with the left side
    EXPECT_TRUE(r.env.contains("y"));

    // Join: an unsatisfiable side makes the join unsatisfiable; otherwise the
    // left side's path type is kept.
    Typechecker join(people_schema());
    // Nope is not a label of the people schema, so the right side is unsatisfiable and so is the
    // join.
    EXPECT_TRUE(PathType::is_unsatisfiable(
        join.check_path_pattern(PathPattern::join(n("a", "Person"), n("b", "Nope"))).path_type));
    // The right side here contains an edge, yet the join's path type equals the one for (a:City)
    // alone. The same checker is reused; only path types are compared.
    PathType left = join.check_path_pattern(n("a", "City")).path_type;
    EXPECT_EQ(join.check_path_pattern(PathPattern::join(n("a", "City"), chain(n("b"), er(), n("c")))).path_type, left);
}

TEST(PatternCheck, CollapsedBindingsWarnWithShortOrFullTypes) {
    Typechecker checker(people_schema());
    // A variable bound as both Person and City collapses to an empty type with a warning, not an
    // error.
    TypecheckResult r = checker.check_path_pattern(PathPattern::join(n("x", "Person"), n("x", "City")));
    EXPECT_TRUE(checker.errors.empty());
    EXPECT_TRUE(VariableType::is_empty(*r.env.find("x")));
    EXPECT_EQ(checker.warnings,
              std::vector<std::string>{"variable x cannot be both (:Person) and (:City) under the active schema"});

    // Same label on both sides: the short forms would read alike, so the full
    // forms are written.
    Schema two_people = Schema::from_parts(
        {VariableType::node(lab("Person", PropertyType::closed({{"name", st(SK::S)}}))),
         VariableType::node(lab("Person", PropertyType::closed({{"age", st(SK::Z)}})))},
        {});
    Typechecker same(two_people);
    same.check_path_pattern(
        PathPattern::join(PathPattern::node(D("x", lab("Person", PropertyType::open({{"name", st(SK::S)}})))),
                          PathPattern::node(D("x", lab("Person", PropertyType::open({{"age", st(SK::Z)}}))))));
    EXPECT_EQ(same.warnings, std::vector<std::string>{"variable x cannot be both " + nt("Person {name:str}") +
                                                      " and " + nt("Person {age:int}") + " under the active schema"});
}

TEST(PatternCheck, RepetitionBoundsPathTypesAndErrors) {
    Typechecker checker(Schema::star());
    // Zero laps match only the empty path, so the inner edge does not affect the path type and no
    // error is raised.
    TypecheckResult zero = checker.check_path_pattern(PathPattern::repeat(chain(n("a"), er("e"), n("b")), 0, 0));
    EXPECT_EQ(zero.path_type, PathType::node(DescriptorType::any()));
    EXPECT_TRUE(checker.errors.empty());

    TypecheckResult one = checker.check_path_pattern(PathPattern::repeat(chain(n("a"), er("e"), n("b")), 1, 3));
    // Under a repetition the inner edge variable is bound as a group type wrapping its refined
    // edge type.
    EXPECT_EQ(*one.env.find("e"), VariableType::group(VariableType::edge_directional(DescriptorType::any()), 1));
    EXPECT_FALSE(PathType::is_unsatisfiable(one.path_type));

    // A repetition of a pattern that cannot traverse an edge: at most one
    // error each.
    checker.check_path_pattern(PathPattern::repeat(n("a"), 0, std::nullopt));
    checker.check_path_pattern(PathPattern::repeat(n("a"), 1, 3));
    ASSERT_EQ(checker.errors.size(), 2u);
    EXPECT_EQ(checker.errors[0],
              "Unbounded repetition (`*`, `+`, `{n,}`) requires an inner pattern of length > 0; an inner that can match "
              "the empty path makes the repetition non-terminating.");
    EXPECT_EQ(checker.errors[1],
              "Repetition with a lower bound of 1 or more requires an inner pattern that traverses at least one edge; "
              "an inner that matches only the empty path can never complete a lap, so the repetition matches nothing "
              "in any graph.");

    // A repetition whose single lap matches nothing matches only the empty
    // path when its lower bound is 0.
    Typechecker people(people_schema());
    // LIKES is not in the people schema, so one lap matches nothing; with a lower bound of 0 the
    // empty path remains, and with 1 (below) the result is unsatisfiable.
    TypecheckResult none = people.check_path_pattern(PathPattern::repeat(er("e", "LIKES"), 0, 2));
    EXPECT_EQ(none.path_type, PathType::node(DescriptorType::any()));
    EXPECT_TRUE(PathType::is_unsatisfiable(
        people.check_path_pattern(PathPattern::repeat(er("e", "LIKES"), 1, 2)).path_type));
}

TEST(PatternCheck, QuestionedVariablesAreNullableSingleValues) {
    Typechecker checker(people_schema());
    TypecheckResult r =
        checker.check_path_pattern(chain(n("a", "Person"), PathPattern::questioned(er("e", "KNOWS")), n("b")));
    // The questioned edge becomes a union of the edge and null, in that order, and attribute
    // lookup through it adds Null to the result type.
    const VariableType& e = *r.env.find("e");
    ASSERT_EQ(e.kind(), VK::Union);
    EXPECT_EQ(e.first().kind(), VK::EdgeDirectional);
    EXPECT_EQ(e.second(), VariableType::null());
    EXPECT_EQ(VariableType::get_attribute(e, "since"), su(st(SK::Z), st(SK::Null)));
    EXPECT_FALSE(PathType::is_unsatisfiable(r.path_type));
    EXPECT_TRUE(checker.errors.empty());
}

TEST(PatternCheck, WhereNamedAndSelected) {
    Typechecker checker(people_schema());
    // p.name is a str, so the filter only warns; the path type becomes unsatisfiable while p keeps
    // its node type.
    TypecheckResult r = checker.check_path_pattern(where(n("p", "Person"), A("p", "name")));
    EXPECT_EQ(checker.warnings, std::vector<std::string>{"Filter expression has type str, which is not a boolean"});
    EXPECT_TRUE(PathType::is_unsatisfiable(r.path_type));
    EXPECT_EQ(r.env.find("p")->kind(), VK::Node);

    // A condition sees the enclosing environment; the pattern's own bindings win.
    checker.warnings.clear();
    TypeEnvironment outer;
    outer.set("q", VariableType::path());
    outer.set("p", VariableType::path());
    // contexts is a stack of enclosing environments the condition may read. Here p is bound as a
    // path outside but as a Person node by the pattern; p.age typechecks because the pattern's
    // binding is used. The frame is popped afterwards so later checks do not see it.
    checker.contexts.push_back(outer);
    r = checker.check_path_pattern(
        where(n("p", "Person"), B(BinOp::And, B(BinOp::Gt, A("p", "age"), C(1)), B(BinOp::Eq, V("q"), V("q")))));
    checker.contexts.pop_back();
    // gtest evaluates the streamed message only when the expectation fails, so errors[0] is read
    // only when errors is non-empty.
    EXPECT_TRUE(checker.errors.empty()) << checker.errors[0];
    EXPECT_TRUE(checker.warnings.empty()) << checker.warnings[0];
    // Outer-only bindings such as q are read by the condition but not copied into the result
    // environment.
    EXPECT_FALSE(r.env.contains("q"));

    PathPattern path = chain(n("a"), er("e"), n("b"));
    TypecheckResult plain = checker.check_path_pattern(path);
    // path is used again here, so a clone goes in. Naming and a selector leave the path type and
    // inner bindings unchanged; only p is added, bound as a path.
    TypecheckResult named = checker.check_path_pattern(PathPattern::named(
        "p", PathPattern::selected({PathMode::Walk, PathSearch::shortest_paths(1)}, path.clone())));
    EXPECT_EQ(named.path_type, plain.path_type);
    EXPECT_EQ(*named.env.find("p"), VariableType::path());
    EXPECT_EQ(*named.env.find("e"), *plain.env.find("e"));
}

TEST(PatternCheck, LeftoverPropertyMapsAreAnElaborationFault) {
    Typechecker checker(Schema::star());
    Descriptor with_var = D("a");
    with_var.value_filters.emplace_back("name", C(Value("x")));
    Descriptor anonymous = D("");
    anonymous.value_filters.emplace_back("name", C(Value("x")));
    // Both descriptors still carry a value filter. One error is expected per descriptor, left to
    // right: a named one is printed as Some("a"), an anonymous one as None.
    checker.check_path_pattern(cat(PathPattern::node(std::move(with_var)), PathPattern::element(PK::EdgeRight, std::move(anonymous))));
    EXPECT_EQ(checker.errors,
              (std::vector<std::string>{
                  "Descriptor for Some(\"a\") still carries value_filters at typecheck time (elaboration bug)",
                  "Descriptor for None still carries value_filters at typecheck time (elaboration bug)"}));
}

}  // namespace
