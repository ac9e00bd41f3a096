/*
 * Tests validate_insert_pattern directly on hand-built PathPattern trees, without the parser.
 * Helpers build single elements, nodes and one-edge hops with empty descriptors, and check turns
 * success into "ok" and failure into the returned message. The tests cover accepted chains, the
 * message for each refused construct, and which refusal is reported when a tree holds several.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "syntax/dm.hpp"

namespace {

using kelvra::syntax::Descriptor;
using kelvra::syntax::Expr;
using kelvra::syntax::PathPattern;
using kelvra::syntax::PathPrefix;
using kelvra::syntax::validate_insert_pattern;
using K = PathPattern::Kind;

// Every element gets a default Descriptor, so only its kind matters to the validator.
PathPattern el(K kind) { return PathPattern::element(kind, Descriptor{}); }
PathPattern node() { return el(K::Node); }
// (n) <edge> (n)
PathPattern hop(K edge) { return PathPattern::concat(PathPattern::concat(node(), el(edge)), node()); }

// Returns "ok" on success so that both results compare as strings against the expected messages.
std::string check(const PathPattern& p) {
    auto r = validate_insert_pattern(p);
    return r ? "ok" : r.error();
}

constexpr std::string_view kAnyDirection =
    "INSERT patterns cannot use any-direction edges (-[]-); pick a direction (§16.5)";
constexpr std::string_view kUnion = "INSERT patterns cannot use | union (§16.5)";
constexpr std::string_view kQuestioned = "INSERT patterns cannot use ? optional (§16.5)";

TEST(InsertPattern, AcceptsChainsOfNodesAndDirectedOrUndirectedEdges) {
    EXPECT_EQ(check(node()), "ok");
    // A single hop is two concats, ((node edge) node).
    EXPECT_EQ(check(hop(K::EdgeRight)), "ok");
    // Right-nested and left-nested concatenations alike.
    EXPECT_EQ(check(PathPattern::concat(hop(K::EdgeLeft), PathPattern::concat(el(K::EdgeUndirected), node()))), "ok");
}

// Each case wraps plain nodes or hops, so the construct itself is the only thing that can be
// refused.
TEST(InsertPattern, RefusesEveryOtherConstruct) {
    struct Case {
        PathPattern pattern;
        std::string_view message;
    };
    Case cases[] = {
        {hop(K::EdgeAnyDirection), kAnyDirection},
        {PathPattern::union_(node(), node()), kUnion},
        {PathPattern::filter(node(), Expr::var("x")), "INSERT patterns cannot have WHERE filters (§16.5)"},
        {PathPattern::repeat(hop(K::EdgeRight), 1, 3), "INSERT patterns cannot use {n,m} repetition (§16.5)"},
        {PathPattern::questioned(node()), kQuestioned},
        {PathPattern::join(node(), node()),
         "INSERT path patterns inside one statement use comma at the top level only (§13.2)"},
        {PathPattern::selected(PathPrefix{}, node()),
         "INSERT patterns cannot carry a path pattern prefix (WALK/TRAIL/SIMPLE/ACYCLIC/ALL/ANY/SHORTEST) (§16.5)"},
        {PathPattern::named("p", node()), "INSERT patterns cannot bind a path variable (`p = ...`) (§16.5)"},
    };
    // Streaming c.pattern prints the failing tree when a message differs.
    for (const Case& c : cases) EXPECT_EQ(check(c.pattern), c.message) << c.pattern;
}

TEST(InsertPattern, ReportsTheLeftmostRefusalWithoutEnteringIt) {
    // (n) ((n)|(n)) -[]- (n): the union stands left of the any-direction edge.
    PathPattern p = PathPattern::concat(
        PathPattern::concat(PathPattern::concat(node(), PathPattern::union_(node(), node())), el(K::EdgeAnyDirection)),
        node());
    // Validation stops at the first refusal it meets, so the any-direction edge to the right of
    // the union is never reported.
    EXPECT_EQ(check(p), kUnion);
    // The refusal deep in the left branch of a right-nested chain wins too.
    PathPattern q = PathPattern::concat(PathPattern::concat(node(), el(K::EdgeAnyDirection)),
                                        PathPattern::concat(PathPattern::union_(node(), node()), node()));
    // Here the any-direction edge sits in q's left half and the union in its right half, so the
    // edge's message wins.
    EXPECT_EQ(check(q), kAnyDirection);
    // A refused node is reported by its own message, not by what it holds.
    EXPECT_EQ(check(PathPattern::questioned(hop(K::EdgeAnyDirection))), kQuestioned);
}

}  // namespace
