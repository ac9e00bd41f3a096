/*
 * Checks `PathPattern` and its parts: the query text of elements, compositions and path prefixes,
 * the structural debug form, equality and deep cloning, and the analyses of bound, group and path
 * variables, minimum length and the presence checks. `sorted` turns a `NameSet` into a sorted
 * vector so that name results compare without relying on iteration order. `repeated_edge` builds a
 * one-edge repetition between two named nodes for the group-variable and length cases.
 */
#include "syntax/path_pattern.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "builders.hpp"
#include "support/error.hpp"

namespace {

using namespace syntax_test;

std::vector<std::string> sorted(const NameSet& s) {
    std::vector<std::string> v(s.begin(), s.end());
    std::sort(v.begin(), v.end());
    return v;
}

using Names = std::vector<std::string>;

// (a)-[e]->{lb,ub}(b)
PathPattern repeated_edge(std::size_t lb, std::optional<std::size_t> ub) {
    // `chain` nests to the left, so this is concat(concat(a, repeat), b).
    return chain(n("a"), PathPattern::repeat(er("e"), lb, ub), n("b"));
}

TEST(PathPatternText, ElementsAndCompositions) {
    Descriptor knows = D("e", labelled("KNOWS"));
    PathPattern example = PathPattern::named(
        "p", PathPattern::selected(PathPrefix{PathMode::Walk, PathSearch::shortest_paths(1)},
                                   chain(n("a"), PathPattern::repeat(PathPattern::element(PK::EdgeRight, knows.clone()), 1, 3),
                                         n("b"))));
    // A named pattern prints "p = ", then the prefix, then elements separated by spaces; the
    // labelled edge prints its label followed by "{*}".
    EXPECT_EQ(example.to_string(), "p = SHORTEST 1 PATHS (a: *) (-[e: KNOWS {*}]->){1,3} (b: *)");

    struct Case {
        // Text rules: an element with a descriptor prints "(a: *)" or "(*)", an element with none
        // prints bare "()" or "<--". A repetition is wrapped in parentheses with {lb,ub}, and a
        // missing upper bound prints as "{0,}". A union prints parenthesised with |, a questioned
        // pattern as (...)?, and a join with commas.
        PathPattern pattern;
        const char* text;
    } cases[] = {
        {chain(n(), er(), n()), "(*) -[*]-> (*)"},
        {PathPattern::repeat(er("e"), 2, 2), "(-[e: *]->){2,2}"},
        {PathPattern::repeat(PathPattern::element(PK::EdgeRight, std::nullopt), 0, std::nullopt), "(-->){0,}"},
        {PathPattern::node(std::nullopt), "()"},
        {PathPattern::element(PK::EdgeLeft, std::nullopt), "<--"},
        {PathPattern::element(PK::EdgeUndirected, std::nullopt), "~~"},
        {PathPattern::element(PK::EdgeAnyDirection, std::nullopt), "--"},
        {el(PK::EdgeLeft, "x"), "<-[x: *]-"},
        {el(PK::EdgeUndirected, "x"), "~[x: *]~"},
        {el(PK::EdgeAnyDirection, "x"), "-[x: *]-"},
        {PathPattern::union_(n("a"), chain(n("a"), er(), n("b"))), "((a: *) | (a: *) -[*]-> (b: *))"},
        {PathPattern::questioned(n("a")), "((a: *))?"},
        {PathPattern::join(PathPattern::join(n("a"), n("b")), n("c")), "(a: *), (b: *), (c: *)"},
        {PathPattern::filter(n("a"), B(BinOp::Gt, A("a", "x"), C(1))), "(a: *) WHERE (a.x > 1)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.pattern.to_string(), c.text);
}

TEST(PathPatternText, Prefixes) {
    struct Case {
        // WALK is printed only with an All search; otherwise the mode is dropped when it is Walk,
        // and any other mode follows ANY n or sits between SHORTEST n and PATHS or GROUPS.
        PathPrefix prefix;
        const char* text;
        const char* debug;
    } cases[] = {
        {{PathMode::Trail, PathSearch::all()}, "TRAIL", "PathPrefix { mode: Trail, search: All }"},
        {{PathMode::Walk, PathSearch::all()}, "WALK", "PathPrefix { mode: Walk, search: All }"},
        {{PathMode::Walk, PathSearch::any(1)}, "ANY 1", "PathPrefix { mode: Walk, search: Any { count: 1 } }"},
        {{PathMode::Trail, PathSearch::any(2)}, "ANY 2 TRAIL", "PathPrefix { mode: Trail, search: Any { count: 2 } }"},
        {{PathMode::Walk, PathSearch::shortest_paths(1)}, "SHORTEST 1 PATHS",
         "PathPrefix { mode: Walk, search: ShortestPaths { count: 1 } }"},
        {{PathMode::Acyclic, PathSearch::shortest_paths(3)}, "SHORTEST 3 ACYCLIC PATHS",
         "PathPrefix { mode: Acyclic, search: ShortestPaths { count: 3 } }"},
        {{PathMode::Simple, PathSearch::shortest_groups(2)}, "SHORTEST 2 SIMPLE GROUPS",
         "PathPrefix { mode: Simple, search: ShortestGroups { count: 2 } }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.prefix.to_string(), c.text);
        EXPECT_EQ(c.prefix.debug_string(), c.debug);
    }
}

TEST(PathPatternDebug, StructuralForm) {
    // The debug form of the any type is taken from the type itself rather than written out.
    const std::string any = DescriptorType::any().debug_string();
    EXPECT_EQ(n("a").debug_string(),
              "Node(Some(Descriptor { var: Some(\"a\"), dtype: " + any + ", value_filters: [], value_preds: [] }))");
    EXPECT_EQ(PathPattern::questioned(PathPattern::node(std::nullopt)).debug_string(), "Questioned(Node(None))");

    PathPattern bare_edge = PathPattern::element(PK::EdgeRight, std::nullopt);
    EXPECT_EQ(PathPattern::repeat(bare_edge.clone(), 1, 3).debug_string(),
              "Repeat { pattern: EdgeRight(None), lb: 1, ub: Some(3) }");
    EXPECT_EQ(PathPattern::repeat(bare_edge.clone(), 0, std::nullopt).debug_string(),
              "Repeat { pattern: EdgeRight(None), lb: 0, ub: None }");
    EXPECT_EQ(PathPattern::union_(bare_edge.clone(), PathPattern::join(bare_edge.clone(), bare_edge.clone()))
                  .debug_string(),
              "Union(EdgeRight(None), Join(EdgeRight(None), EdgeRight(None)))");
    EXPECT_EQ(PathPattern::filter(PathPattern::node(std::nullopt), V("x")).debug_string(),
              "Filter(Node(None), Var(\"x\"))");
    EXPECT_EQ(PathPattern::named("p", PathPattern::selected({PathMode::Trail, PathSearch::any(1)},
                                                           PathPattern::node(std::nullopt)))
                  .debug_string(),
              "Named { var: \"p\", pattern: Selected { prefix: PathPrefix { mode: Trail, search: Any { count: 1 } }, "
              "pattern: Node(None) } }");

    Descriptor d = D(std::nullopt);
    // The quote in the filter key is escaped in the debug form. A value predicate prints as an
    // (attribute, operator, value) triple, while `to_string` shows neither filters nor predicates,
    // only "*".
    d.value_filters.emplace_back("na\"me", C("x"));
    d.value_preds.push_back(ValuePred{"age", BinOp::Ge, Value(30)});
    EXPECT_EQ(d.debug_string(), "Descriptor { var: None, dtype: " + any +
                                    ", value_filters: [(\"na\\\"me\", Const(Str(\"x\")))], value_preds: [(\"age\", "
                                    "Ge, Int(30))] }");
    EXPECT_EQ(d.to_string(), "*");
}

TEST(PathPatternEquality, StructuralAndDeepCopy) {
    Descriptor with_filter = D("a");
    with_filter.value_filters.emplace_back("x", C(1));
    PathPattern filtered = PathPattern::element(PK::Node, with_filter.clone());
    EXPECT_NE(filtered, n("a"));
    // Text omits value filters, so the two patterns print alike yet compare unequal.
    EXPECT_EQ(filtered.to_string(), n("a").to_string());

    Descriptor with_pred = D("a");
    with_pred.value_preds.push_back(ValuePred{"x", BinOp::Lt, Value(1)});
    EXPECT_NE(PathPattern::node(with_pred.clone()), n("a"));

    // An absent descriptor is not the default one.
    EXPECT_NE(PathPattern::node(std::nullopt), PathPattern::node(Descriptor{}));
    EXPECT_EQ(PathPattern::node(std::nullopt).to_string(), "()");
    EXPECT_EQ(PathPattern::node(Descriptor{}).to_string(), "(*)");

    // Same payload, different element kind.
    EXPECT_NE(el(PK::EdgeLeft, "e"), el(PK::EdgeRight, "e"));
    EXPECT_NE(PathPattern::concat(n("a"), n("b")), PathPattern::join(n("a"), n("b")));
    EXPECT_NE(PathPattern::repeat(er(), 1, 1), PathPattern::repeat(er(), 1, std::nullopt));
    EXPECT_NE(PathPattern::filter(n("a"), C(1)), PathPattern::filter(n("a"), C(1.0)));
    EXPECT_NE(PathPattern::named("p", n()), PathPattern::named("q", n()));
    EXPECT_NE(PathPattern::selected({PathMode::Walk, PathSearch::any(1)}, n()),
              PathPattern::selected({PathMode::Walk, PathSearch::any(2)}, n()));
    EXPECT_NE(PathPattern::selected({PathMode::Walk, PathSearch::any(1)}, n()),
              PathPattern::selected({PathMode::Walk, PathSearch::shortest_paths(1)}, n()));

    // The deep-copy check needs every kind of child to be present: a descriptor filter, a
    // questioned repetition, a WHERE and a path name.
    PathPattern original = PathPattern::named(
        "p", PathPattern::filter(chain(PathPattern::element(PK::Node, with_filter.clone()),
                                       PathPattern::questioned(PathPattern::repeat(er("e"), 1, 4)), n("b")),
                                 B(BinOp::Gt, A("a", "x"), C(1))));
    PathPattern copy = original.clone();
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy.debug_string(), original.debug_string());
    // The copy shares nothing: changing it leaves the original as it was.
    auto& filter = copy.as<PathPattern::Named>().pattern->as<PathPattern::Filter>();
    filter.cond = C(2);
    // Given left-nested `chain`, the first node is reached as left of left; this changes the
    // copied node's first value filter.
    auto& first = filter.pattern->as<PathPattern::Concat>().left->as<PathPattern::Concat>().left;
    (*first->element_desc())->value_filters[0].second = C(7);
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.to_string(), "p = (a: *) ((-[e: *]->){1,4})? (b: *) WHERE (a.x > 1)");
    // Cloning a sub-pattern also yields an equal tree.
    EXPECT_EQ(original.as<PathPattern::Named>().pattern->as<PathPattern::Filter>().pattern->clone(),
              *original.as<PathPattern::Named>().pattern->as<PathPattern::Filter>().pattern);

    EXPECT_THROW((void)n("a").as<PathPattern::Filter>(), kelvra::support::InternalError);
    // `element` throws `InternalError` for a kind that is not an element, such as Concat.
    EXPECT_THROW((void)PathPattern::element(PK::Concat, std::nullopt), kelvra::support::InternalError);
}

TEST(PathPatternAnalyses, VariablesAndGroups) {
    // p = (a)-[e]->(b) WHERE a.x > 1 AND c.y: neither p nor c is bound.
    PathPattern p = PathPattern::named(
        "p", PathPattern::filter(chain(n("a"), er("e"), n("b")),
                                 B(BinOp::And, B(BinOp::Gt, A("a", "x"), C(1)), A("c", "y"))));
    // `freevars` collects only element variables. The path name p goes to `add_path_vars` instead,
    // and c, read only in the condition, is not bound.
    EXPECT_EQ(sorted(p.freevars()), (Names{"a", "b", "e"}));
    EXPECT_EQ(sorted(p.group_vars()), Names{});
    NameSet paths;
    p.add_path_vars(paths);
    EXPECT_EQ(sorted(paths), Names{"p"});

    // Anonymous elements and elements without descriptor bind nothing.
    EXPECT_EQ(sorted(chain(n(), PathPattern::element(PK::EdgeLeft, std::nullopt), n("z")).freevars()), Names{"z"});
    EXPECT_EQ(sorted(PathPattern::union_(n("a"), PathPattern::join(n("b"), PathPattern::selected(
                                                                             {PathMode::Trail, PathSearch::any(1)}, n("c"))))
                         .freevars()),
              (Names{"a", "b", "c"}));

    // Group variables are the ones under a repetition, however deep. A questioned edge that is not
    // inside a repetition makes no group variable.
    EXPECT_EQ(sorted(repeated_edge(1, 3).group_vars()), Names{"e"});
    // (a)((x)-[f]->(y)){2,}(b): everything under the repetition, at any depth.
    PathPattern nested = chain(
        n("a"),
        PathPattern::repeat(PathPattern::filter(chain(n("x"), PathPattern::questioned(er("f")), n("y")), V("q")), 2,
                            std::nullopt),
        n("b"));
    EXPECT_EQ(sorted(nested.group_vars()), (Names{"f", "x", "y"}));
    EXPECT_EQ(sorted(chain(n("a"), PathPattern::questioned(er("e")), n("b")).group_vars()), Names{});
}

TEST(PathPatternAnalyses, LengthsAndPresenceTests) {
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    // Rules shown: a node adds 0 and an edge 1, a concat sums, and a union takes the smaller
    // branch. Joining a one-edge chain with a lone node gives 0, a repetition multiplies by its
    // lower bound (3 × 3 = 9), a questioned part gives 0, and Named, Selected and Filter pass the
    // length through.
    struct Case {
        PathPattern pattern;
        std::size_t min_len;
    } cases[] = {
        {n("a"), 0},
        {chain(n("a"), er("e"), n("b")), 1},
        {chain(n("a"), er(), n("b"), er(), n("c")), 2},
        {PathPattern::union_(chain(n("a"), er(), n("b")), chain(n("a"), er(), n("b"), er(), n("c"))), 1},
        {PathPattern::join(chain(n("a"), er(), n("b")), n("c")), 0},
        {repeated_edge(2, 5), 2},
        {repeated_edge(0, std::nullopt), 0},
        {repeated_edge(1, std::nullopt), 1},
        {chain(n("a"), PathPattern::questioned(er("e")), n("b")), 0},
        {PathPattern::repeat(chain(er(), er(), er()), 3, 3), 9},
        {PathPattern::named("p", PathPattern::selected({PathMode::Walk, PathSearch::any(1)},
                                                       PathPattern::filter(chain(er(), el(PK::EdgeUndirected)), C(true)))),
         2},
        // Beyond the word the length saturates instead of wrapping.
        {PathPattern::repeat(PathPattern::repeat(chain(er(), er()), max / 2 + 1, std::nullopt), 2, std::nullopt), max},
        {PathPattern::repeat(n(), max, std::nullopt), 0},
    };
    // In the saturation rows, (max/2+1) × 2 edges exceeds the word, so the result clamps to max,
    // while max repeats of a node stay 0.
    for (const Case& c : cases) EXPECT_EQ(c.pattern.min_len(), c.min_len) << c.pattern.to_string();

    // Only EdgeUndirected (~) counts as undirected, with or without a descriptor and inside unions
    // or repetitions; EdgeAnyDirection (-) does not.
    EXPECT_TRUE(chain(n("a"), el(PK::EdgeUndirected, "e"), n("b")).has_undirected_edge());
    EXPECT_TRUE(chain(n("a"), PathPattern::element(PK::EdgeUndirected, std::nullopt), n("b")).has_undirected_edge());
    EXPECT_TRUE(PathPattern::repeat(PathPattern::union_(er(), el(PK::EdgeUndirected)), 1, 2).has_undirected_edge());
    EXPECT_FALSE(chain(n("a"), el(PK::EdgeAnyDirection, "e"), n("b")).has_undirected_edge());
    EXPECT_FALSE(chain(n("a"), PathPattern::element(PK::EdgeAnyDirection, std::nullopt), n("b")).has_undirected_edge());

    PathPattern any = PathPattern::selected({PathMode::Walk, PathSearch::any(1)}, chain(n("a"), er(), n("b")));
    // `has_selected` finds a Selected pattern beneath Join, Named, Questioned and Filter.
    EXPECT_TRUE(any.has_selected());
    EXPECT_TRUE(PathPattern::join(n("x"), PathPattern::named("p", any.clone())).has_selected());
    EXPECT_TRUE(PathPattern::questioned(PathPattern::filter(any.clone(), C(true))).has_selected());
    EXPECT_FALSE(chain(n("a"), er(), n("b")).has_selected());

    // A filter under a repetition counts as residual, and a selected pattern with no filter has
    // none.
    EXPECT_TRUE(PathPattern::repeat(PathPattern::filter(er("e"), C(true)), 1, 2).has_residual_filter());
    EXPECT_FALSE(any.has_residual_filter());
}

}  // namespace
