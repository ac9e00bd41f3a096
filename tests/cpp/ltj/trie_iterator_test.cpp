// Trie iterators over the array form and with a delta on top: the ordering
// chosen per question, leaps, value lists, sizes and edge ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ltj_fixture.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "support/error.hpp"

namespace kelvra::test {
namespace {

using namespace runtime::ltj;
using Ids = std::vector<std::uint32_t>;
using enum SpoPos;

TriplePattern pattern(Term s, Term p, Term o) { return TriplePattern{{s, p, o}}; }
constexpr Term V0 = Term::var(0);
constexpr Term V1 = Term::var(1);
constexpr Term V2 = Term::var(2);

TEST(ChooseOrder, FixedPositionsInBindingOrderPickTheOrdering) {
    struct Case {
        std::vector<SpoPos> fixed;
        SpoPos querying;
        std::uint8_t order;
    };
    const Case cases[] = {
        {{}, S, 0},     {{}, P, 2},     {{}, O, 4},     {{S}, P, 0},    {{S}, O, 1},    {{P}, O, 2},
        {{P}, S, 3},    {{O}, S, 4},    {{O}, P, 5},    {{O, S}, P, 4}, {{O, S}, O, 4}, {{P, S, O}, O, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_order(c.fixed, c.querying), c.order);
}

TEST(ChooseOrder, QueryingABoundPositionIsAnInternalError) {
    const std::vector<SpoPos> one{S};
    try {
        choose_order(one, S);
        FAIL();
    } catch (const support::InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: fixed=[S] querying=S");
    }
    const std::vector<SpoPos> two{O, O};
    try {
        choose_order(two, S);
        FAIL();
    } catch (const support::InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: f0=O f1=O");
    }
}

// Nodes 0..3; edges e0 0->1 :R, e1 0->1 :R (parallel), e2 0->2 :R, e3 3->1 :S.
class IteratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) g_.add_node({});
        g_.add_edge(0, 1, true, {"R"});
        g_.add_edge(0, 1, true, {"R"});
        g_.add_edge(0, 2, true, {"R"});
        g_.add_edge(3, 1, true, {"S"});
        index_ = index_of(g_, false);
    }
    ScopedEnv repr_{"KELVRA_LTJ_REPR", "array"};
    FakeGraph g_;
    TripleIndex index_;
};

TEST_F(IteratorTest, WalksOnePatternLevelByLevel) {
    LtjIterator it(pattern(V0, Term::constant(0), V1), index_);  // (?s)-[:R]->(?o)
    EXPECT_EQ(it.leap(S, 0), 0u);
    EXPECT_EQ(it.leap(S, 1), std::nullopt);
    EXPECT_FALSE(it.in_last_level());
    it.down(S, 0);
    EXPECT_TRUE(it.in_last_level());
    Ids values;
    it.seek_all(O, values);
    EXPECT_EQ(values, (Ids{1, 2}));  // the parallel target once
    EXPECT_EQ(it.subtree_size(O), 3u);  // every tuple counted
    EXPECT_EQ(it.leap(O, 2), 2u);
    it.down(O, 1);
    it.current_eids_all(values);
    EXPECT_EQ(values, (Ids{0, 1}));
    it.up();
    it.up();
    it.up();  // nothing bound any more: no change
    EXPECT_EQ(it.leap(O, 0), 1u);
}

TEST_F(IteratorTest, SizesWithoutBindingsGiveNoEstimate) {
    LtjIterator free(pattern(V0, V1, V2), index_);
    EXPECT_EQ(free.subtree_size(S), kNoEstimate);
    free.down(O, 1);
    EXPECT_EQ(free.subtree_size(S), 3u);
    Ids values;
    free.seek_all(P, values);
    EXPECT_EQ(values, (Ids{0, 1}));
}

TEST_F(IteratorTest, AConstantOutsideTheIndexMatchesNothing) {
    LtjIterator it(pattern(V0, Term::constant(UINT32_MAX), V1), index_);
    EXPECT_EQ(it.leap(S, 0), std::nullopt);
    Ids values{9};
    it.seek_all(O, values);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(it.subtree_size(S), 0u);
}

TEST_F(IteratorTest, DeltaAddsTuplesAndHidesRemovedEdgesOnlyFromEdgeLists) {
    TripleDelta delta;
    const std::vector<EdgeTuple> added{EdgeTuple{{0, 0, 0, 7}}};  // 0 -[:R]-> 0, edge 7
    delta.added = make_ordering_lists(added);
    delta.removed.insert(0);
    const TripleIndex refreshed = index_.rebased(std::move(delta), index_.label_ids, index_.labels);
    LtjIterator it(pattern(Term::constant(0), Term::constant(0), V0), refreshed);
    EXPECT_EQ(it.leap(O, 0), 0u);  // the delta's value is below every body value
    Ids values;
    it.seek_all(O, values);
    EXPECT_EQ(values, (Ids{0, 1, 2}));
    EXPECT_EQ(it.subtree_size(O), 4u);
    it.down(O, 1);
    it.current_eids_all(values);
    EXPECT_EQ(values, (Ids{1}));  // edge 0 removed, its value still reached
    it.up();
    it.down(O, 0);
    it.current_eids_all(values);
    EXPECT_EQ(values, (Ids{7}));
}

// Edge ids at the leaf, for every binding order and every (source, label,
// target) in the id ranges, present or not, checked against the edge list.
// The iterators keep what earlier leaves found, so each leaf is reached right
// after its neighbours in the walk: same prefix, changed last value, a prefix
// that is missing.
TEST(IteratorLeaves, EdgeIdsMatchTheEdgeListInEveryBindingOrderAndForm) {
    constexpr std::uint32_t kNodes = 9;
    const std::array<std::string, 3> names{"A", "B", "C"};
    FakeGraph g;
    for (std::uint32_t i = 0; i < kNodes; ++i) g.add_node({});
    std::vector<std::array<std::uint32_t, 3>> edges;  // (source, label name index, target)
    std::uint32_t x = 12345;
    for (int i = 0; i < 60; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t s = (x >> 8) % (kNodes - 1);  // the last node has no outgoing edge
        const std::uint32_t l = (x >> 16) % 3;
        const std::uint32_t t = (x >> 20) % kNodes;
        edges.push_back({s, l, t});
        g.add_edge(s, t, true, {names[l]});
        if (i % 7 == 0) {  // a parallel edge
            edges.push_back({s, l, t});
            g.add_edge(s, t, true, {names[l]});
        }
    }
    for (const char* form : {"array", "compact"}) {
        ScopedEnv repr{"KELVRA_LTJ_REPR", form};
        const TripleIndex base = index_of(g, false);
        // The same body with a delta: one added edge, one removed.
        TripleDelta delta;
        const auto added_eid = static_cast<std::uint32_t>(edges.size());
        const std::vector<EdgeTuple> added{EdgeTuple{{kNodes - 1, base.label_ids.at("B"), 0, added_eid}}};
        delta.added = make_ordering_lists(added);
        delta.removed.insert(3);
        const TripleIndex with_delta = base.rebased(std::move(delta), base.label_ids, base.labels);
        for (const TripleIndex* index : {&base, &with_delta}) {
            const bool has_delta = index == &with_delta;
            const auto expected = [&](std::array<std::uint32_t, 3> spo) {
                Ids ids;
                for (std::uint32_t e = 0; e < edges.size(); ++e) {
                    if (has_delta && e == 3) continue;
                    const auto& [s, l, t] = edges[e];
                    if (s == spo[0] && index->label_ids.at(names[l]) == spo[1] && t == spo[2]) ids.push_back(e);
                }
                if (has_delta && spo == std::array<std::uint32_t, 3>{kNodes - 1, index->label_ids.at("B"), 0})
                    ids.push_back(added_eid);
                return ids;
            };
            const std::array<std::uint32_t, 3> bounds{kNodes + 1, 4, kNodes + 1};  // one value beyond each range
            std::array<SpoPos, 3> order{S, P, O};
            do {
                // The first position of the order bound as the pattern's
                // constant, or all three left to the search.
                for (const bool first_constant : {false, true}) {
                    for (std::uint32_t c = 0; c < (first_constant ? bounds[static_cast<std::size_t>(order[0])] : 1);
                         ++c) {
                        std::array<Term, 3> terms{V0, V1, V2};
                        if (first_constant) terms[static_cast<std::size_t>(order[0])] = Term::constant(c);
                        LtjIterator it(pattern(terms[0], terms[1], terms[2]), *index);
                        std::array<std::uint32_t, 3> spo{};
                        if (first_constant) spo[static_cast<std::size_t>(order[0])] = c;
                        const std::size_t from = first_constant ? 1 : 0;
                        Ids got;
                        const auto walk = [&](auto& self, std::size_t depth) -> void {
                            if (depth == 3) {
                                it.current_eids_all(got);
                                EXPECT_EQ(got, expected(spo)) << form << (has_delta ? " with delta" : "") << " leaf ("
                                                              << spo[0] << ", " << spo[1] << ", " << spo[2] << ")";
                                return;
                            }
                            const auto p = static_cast<std::size_t>(order[depth]);
                            for (std::uint32_t v = 0; v < bounds[p]; ++v) {
                                spo[p] = v;
                                it.down(order[depth], v);
                                self(self, depth + 1);
                                it.up();
                            }
                        };
                        walk(walk, from);
                    }
                }
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
}

}  // namespace
}  // namespace kelvra::test
