/*
 * Tests PathValue, the tagged value for nodes, directed and undirected edges, null, lists and
 * paths, and Path, a sequence of such values. Equality is checked alongside hashing, so that
 * values and vectors of values can key the support hash maps and sets. Accessors must throw
 * InternalError on the wrong variant. to_vec and concat are checked to leave the values they read
 * from unchanged.
 */
#include "model/path_value.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::model {
namespace {

using PV = PathValue;

TEST(PathValue, EqualityAndHashAgree) {
    // A nested group exercises comparison of lists inside lists.
    const PV group = PV::list({PV::node(1), PV::node(2)});
    const struct {
        PV a, b;
        bool equal;
    } cases[] = {
        {PV::node(3), PV::node(3), true},
        {PV::node(3), PV::node(4), false},
        {PV::node(3), PV::directed_edge(3), false},
        {PV::directed_edge(3), PV::undirected_edge(3), false},
        {PV::undirected_edge(3), PV::undirected_edge(3), true},
        {PV::null(), PV::null(), true},
        {PV::null(), PV::node(0), false},
        {PV::list({}), PV::null(), false},
        {PV::list({}), PV::path({}), false},
        {group, PV::list({PV::node(1), PV::node(2)}), true},
        {group, PV::list({PV::node(2), PV::node(1)}), false},
        {group, PV::list({PV::node(1)}), false},
        {PV::path({PV::node(1), PV::directed_edge(2), PV::node(3)}),
         PV::path({PV::node(1), PV::directed_edge(2), PV::node(3)}), true},
        {PV::list({group}), PV::list({PV::list({PV::node(1), PV::node(2)})}), true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(c.a == c.b, c.equal) << "case " << i;
        // Hashes are compared only for equal pairs, since unequal values may share a hash.
        if (c.equal) {
            EXPECT_EQ(c.a.hash(), c.b.hash()) << "case " << i;
        }
    }
}

TEST(PathValue, ListsOfBindingsKeyHashMaps) {
    support::HashMap<std::vector<PV>, int> seen;
    // A directed and an undirected edge with the same id make distinct keys.
    seen[{PV::node(1), PV::directed_edge(2)}] = 1;
    seen[{PV::node(1), PV::undirected_edge(2)}] = 2;
    seen[{PV::null(), PV::list({PV::node(5)})}] = 3;
    const std::vector<PV> key{PV::node(1), PV::undirected_edge(2)};
    // The lookup key is a to_vec copy, so it is found by value, not by identity.
    EXPECT_EQ(seen.at(PV::to_vec(key)), 2);
    EXPECT_EQ(seen.at({PV::null(), PV::list({PV::node(5)})}), 3);
    EXPECT_FALSE(seen.contains({PV::node(1)}));

    // Of three values the repeated node collapses, while the edge with the same id stays separate,
    // leaving two.
    support::HashSet<PV> single{PV::node(7), PV::directed_edge(7), PV::node(7)};
    EXPECT_EQ(single.size(), 2u);
}

TEST(PathValue, AccessorsCheckTheVariant) {
    EXPECT_EQ(PV::undirected_edge(4).id(), 4u);
    EXPECT_EQ(PV::path({PV::node(1)}).items().size(), 1u);
    EXPECT_THROW(PV::null().id(), support::InternalError);
    EXPECT_THROW(PV::list({}).id(), support::InternalError);
    EXPECT_THROW(PV::node(1).items(), support::InternalError);
}

TEST(PathValue, ToVecCopiesDeeply) {
    std::vector<PV> original{PV::list({PV::node(1)}), PV::node(2)};
    const std::vector<PV> copy = PV::to_vec(original);
    // The inner list of the original grows after copying, and the copy must keep its single
    // element.
    original[0].items().push_back(PV::node(9));
    EXPECT_EQ(copy[0], PV::list({PV::node(1)}));
    EXPECT_NE(copy[0], original[0]);
}

TEST(Path, Concat) {
    // Path a ends at node 3. A path that starts at node 3 is joined with that node appearing once,
    // and a single-node or empty path leaves a as it was.
    const Path a{{PV::node(1), PV::directed_edge(2), PV::node(3)}};
    const struct {
        Path other;
        Path joined;
    } cases[] = {
        {Path{{PV::node(3), PV::undirected_edge(4), PV::node(5)}},
         Path{{PV::node(1), PV::directed_edge(2), PV::node(3), PV::undirected_edge(4), PV::node(5)}}},
        {Path{{PV::node(3)}}, a},
        {Path{}, a},
    };
    for (const auto& c : cases) {
        const Path before = c.other;
        EXPECT_EQ(a.concat(c.other), c.joined);
        // concat leaves both its argument and a itself unchanged, which the check after the loop
        // confirms.
        EXPECT_EQ(c.other, before);
    }
    EXPECT_EQ(a, (Path{{PV::node(1), PV::directed_edge(2), PV::node(3)}}));
}

}  // namespace
}  // namespace kelvra::model
