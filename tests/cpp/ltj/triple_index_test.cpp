// The triple index build: label numbering, the tuples each edge kind yields,
// the ordering lists, the range helpers and the choice of body form.
#include <gtest/gtest.h>

#include <vector>

#include "ltj_fixture.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::test {
namespace {

using runtime::ltj::EdgeTuple;
using runtime::ltj::TripleIndex;

EdgeTuple T(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t e) { return EdgeTuple{{a, b, c, e}}; }

std::vector<EdgeTuple> spo(const TripleIndex& index) {
    EXPECT_NE(index.array(), nullptr);
    return index.array()->lists[0];
}

TEST(TripleIndexBuild, LabelsNumberedByFirstAppearanceDirectedBeforeUndirected) {
    ScopedEnv repr("KELVRA_LTJ_REPR", "array");
    FakeGraph g;
    for (int i = 0; i < 3; ++i) g.add_node({});
    g.add_edge(0, 1, false, {"U"});       // e0, undirected: labelled after every directed label
    g.add_edge(0, 1, true, {"B", "A"});   // e1: two tuples, B before A
    g.add_edge(1, 2, true, {});           // e2: no label -> ""
    g.add_edge(2, 2, false, {"U"});       // e3: undirected self-loop, one tuple
    const TripleIndex index = index_of(g, false);
    EXPECT_EQ(index.labels, (std::vector<std::string>{"B", "A", "", "U"}));
    EXPECT_EQ(index.label_ids.at("U"), 3u);
    EXPECT_EQ(spo(index), (std::vector<EdgeTuple>{T(0, 0, 1, 1), T(0, 1, 1, 1), T(0, 3, 1, 0), T(1, 2, 2, 2),
                                                  T(1, 3, 0, 0), T(2, 3, 2, 3)}));
    EXPECT_EQ(index.tuple_count(), 6u);
    EXPECT_FALSE(index.any_direction);
}

TEST(TripleIndexBuild, AnyDirectionReversesDirectedEdgesAndKeepsSelfLoopTwice) {
    ScopedEnv repr("KELVRA_LTJ_REPR", "array");
    FakeGraph g;
    g.add_node({});
    g.add_node({});
    g.add_edge(0, 1, true, {"R"});
    g.add_edge(1, 1, true, {"R"});
    const TripleIndex index = index_of(g, true);
    EXPECT_EQ(spo(index), (std::vector<EdgeTuple>{T(0, 0, 1, 0), T(1, 0, 0, 0), T(1, 0, 1, 1), T(1, 0, 1, 1)}));
    EXPECT_TRUE(index.any_direction);
}

// Whether the body holds a self-loop is known when it is built and found at
// the first ask when it is put together from its parts (as a load does), in
// either form; indexes rebased on the body share the answer.
TEST(TripleIndexBuild, SelfLoopOfTheBodyIsKnownOnceBuiltOrLoaded) {
    for (const char* form : {"array", "compact"}) {
        ScopedEnv repr("KELVRA_LTJ_REPR", form);
        for (const bool loop : {false, true}) {
            FakeGraph g;
            for (int i = 0; i < 3; ++i) g.add_node({});
            g.add_edge(0, 1, true, {"R"});
            g.add_edge(2, 1, false, {"U"});
            if (loop) g.add_edge(2, 2, true, {"R"});
            const TripleIndex built = index_of(g, false);
            const TripleIndex loaded = TripleIndex::from_parts(built.labels, *built.repr);
            const TripleIndex rebased = loaded.rebased({}, loaded.label_ids, loaded.labels);
            EXPECT_EQ(built.body_holds_self_loop(), loop) << form;
            EXPECT_EQ(loaded.body_holds_self_loop(), loop) << form;
            EXPECT_EQ(rebased.body_holds_self_loop(), loop) << form;
            // Asked first through an index whose delta adds a loop (and
            // removes the body's): the answer is the body's, which other
            // indexes on it share.
            TripleDelta delta;
            const std::vector<EdgeTuple> added = {T(0, 0, 0, 3)};
            delta.added = make_ordering_lists(added);
            delta.removed.insert(2);
            const TripleIndex loaded_again = TripleIndex::from_parts(built.labels, *built.repr);
            const TripleIndex without = loaded_again.rebased(std::move(delta), loaded_again.label_ids, loaded_again.labels);
            EXPECT_EQ(without.body_holds_self_loop(), loop) << form;
            EXPECT_EQ(loaded_again.body_holds_self_loop(), loop) << form;
        }
    }
}

TEST(TripleIndexBuild, EveryOrderingIsPermutedAndSortedWithParallelEdgesByEdgeId) {
    ScopedEnv repr("KELVRA_LTJ_REPR", "array");
    FakeGraph g;
    for (int i = 0; i < 3; ++i) g.add_node({});
    g.add_edge(2, 0, true, {"R"});  // e0
    g.add_edge(0, 1, true, {"R"});  // e1
    g.add_edge(0, 1, true, {"R"});  // e2, parallel to e1
    const TripleIndex index = index_of(g, false);
    const auto& lists = index.array()->lists;
    // POS: (label, target, source, edge).
    EXPECT_EQ(lists[2], (std::vector<EdgeTuple>{T(0, 0, 2, 0), T(0, 1, 0, 1), T(0, 1, 0, 2)}));
    // OSP: (target, source, label, edge).
    EXPECT_EQ(lists[4], (std::vector<EdgeTuple>{T(0, 2, 0, 0), T(1, 0, 0, 1), T(1, 0, 0, 2)}));
    for (const auto& list : lists) EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST(TripleIndexBuild, EmptyGraphHasNoLabelsAndNoTuples) {
    ScopedEnv repr("KELVRA_LTJ_REPR", "array");
    FakeGraph g;
    const TripleIndex index = index_of(g, false);
    EXPECT_TRUE(index.labels.empty());
    EXPECT_EQ(index.tuple_count(), 0u);
}

TEST(TripleIndexRanges, RangeForKeyAndAllValues) {
    const std::vector<EdgeTuple> list{T(1, 0, 5, 0), T(1, 0, 7, 1), T(1, 0, 7, 2), T(2, 0, 3, 3), T(4, 0, 1, 4)};
    using R = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(runtime::ltj::range_for_key(list, 0, 5, 0, 1), R(0, 3));
    EXPECT_EQ(runtime::ltj::range_for_key(list, 0, 3, 2, 7), R(1, 3));
    // Absent keys: empty at the insertion point, also past the end.
    EXPECT_EQ(runtime::ltj::range_for_key(list, 0, 5, 0, 3), R(4, 4));
    EXPECT_EQ(runtime::ltj::range_for_key(list, 0, 5, 0, 9), R(5, 5));
    std::vector<std::uint32_t> values;
    runtime::ltj::all_values(list, 0, 3, 2, values);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{5, 7}));
    values.clear();
    runtime::ltj::all_values(list, 1, 3, 2, values);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{7}));
    values.clear();
    runtime::ltj::all_values(list, 3, 3, 0, values);
    EXPECT_TRUE(values.empty());
}

TEST(TripleIndexParts, FromPartsMapsARepeatedNameToItsLaterPosition) {
    const TripleIndex index = TripleIndex::from_parts({"A", "B", "A"}, runtime::ltj::ArrayRepr{});
    EXPECT_EQ(index.label_ids.at("A"), 2u);
    EXPECT_EQ(index.label_ids.at("B"), 1u);
    EXPECT_EQ(index.base_edge_bound, 0u);
    EXPECT_FALSE(index.delta.in_effect());
}

TEST(TripleIndexParts, RebasedSharesTheBody) {
    TripleIndex base = TripleIndex::from_parts({"A"}, runtime::ltj::ArrayRepr{});
    base.base_edge_bound = 7;
    runtime::ltj::TripleDelta delta;
    delta.removed.insert(3);
    const TripleIndex next = base.rebased(std::move(delta), base.label_ids, base.labels);
    EXPECT_EQ(next.repr.get(), base.repr.get());
    EXPECT_EQ(next.base_edge_bound, 7u);
    EXPECT_TRUE(next.delta.in_effect());
}

TEST(TripleIndexForm, EnvironmentChoosesTheForm) {
    struct Case {
        const char* repr;
        const char* compact;
        bool selected;
    };
    const Case cases[] = {
        {nullptr, nullptr, true},     {"compact", "0", true},     {"array", nullptr, false},
        {"Compact", "0", false},      {" array", nullptr, true},  {nullptr, "0", false},
        {nullptr, "00", true},        {"other", "0", false},      {nullptr, "false", true},
    };
    for (const Case& c : cases) {
        ScopedEnv repr("KELVRA_LTJ_REPR", c.repr);
        ScopedEnv compact("KELVRA_LTJ_COMPACT", c.compact);
        EXPECT_EQ(TripleIndex::compact_selected(), c.selected)
            << (c.repr ? c.repr : "unset") << " / " << (c.compact ? c.compact : "unset");
    }
}

}  // namespace
}  // namespace kelvra::test
