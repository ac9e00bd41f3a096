// A file whose records name a label twice (the JSON and CSV imports may
// write such a record): the store reads each label once, the label scans,
// automatic indexes and triple indexes list each element once, and a triple
// index file that holds a tuple twice is not used.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "../ltj/ltj_fixture.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::testing {
namespace {

using namespace runtime::ltj;

// Nodes 0 :A:A:B {k: 1}, 1 :A {k: 2}; edges 0 0->1 :R:R, 1 1~0 :U:U.
class RepeatedLabelFile : public LazyStoreTest {
protected:
    store::LazyGraphStore open_repeated() {
        GraphBuilder g;
        g.node("a", label_set({"A", "A", "B"}), PropertyMap{{"k", Value(1)}});
        g.node("b", label_set({"A"}), PropertyMap{{"k", Value(2)}});
        g.edge("r", 0, 1, true, label_set({"R", "R"}));
        g.edge("u", 1, 0, false, label_set({"U", "U"}));
        g.write(path());
        return open_ok(path());
    }
};

TEST_F(RepeatedLabelFile, StoreListsEachElementOnceUnderEachLabel) {
    store::LazyGraphStore s = open_repeated();
    EXPECT_EQ(s.nodes_with_label("A"), ids({0, 1}));
    EXPECT_EQ(s.node_labels(0), label_set({"A", "B"}));
    EXPECT_EQ(s.directed_edges_with_label("R"), ids({0}));
    EXPECT_EQ(s.undirected_edges_with_label("U"), ids({1}));
    EXPECT_EQ(s.edge_labels(0), label_set({"R"}));
    // The values of k are a key of :A, so both automatic kinds are built.
    std::vector<std::string> names;
    for (const store::IndexSpec& spec : s.secondary_indexes().specs()) names.push_back(spec.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "A_k_auto_hash"), names.end());
    EXPECT_EQ(s.lookup_node_eq("A", "k", Value(1)), ids({0}));
    // Labels edited in the overlay: the repeated label stays single.
    s.add_node_label(0, "A");
    s.add_node_label(1, "B");
    EXPECT_EQ(s.nodes_with_label("A"), ids({0, 1}));
    EXPECT_EQ(s.nodes_with_label("B"), ids({0, 1}));
    EXPECT_EQ(s.node_labels(0), label_set({"A", "B"}));
}

TEST_F(RepeatedLabelFile, TripleIndexHoldsOneTuplePerEdgeAndLabel) {
    store::LazyGraphStore s = open_repeated();
    for (const char* form : {"array", "compact"}) {
        test::ScopedEnv repr("KELVRA_LTJ_REPR", form);
        const TripleIndex directed = TripleIndex::from_graph_impl(s, false);
        EXPECT_EQ(directed.labels, (std::vector<std::string>{"R", "U"})) << form;
        // r once; u in both directions.
        EXPECT_EQ(directed.tuple_count(), 3u) << form;
        const TripleIndex any = TripleIndex::from_graph_impl(s, true);
        EXPECT_EQ(any.tuple_count(), 4u) << form;
        if (const ArrayRepr* a = directed.array()) {
            EXPECT_EQ(a->lists[0], (std::vector<EdgeTuple>{EdgeTuple{{0, 0, 1, 0}}, EdgeTuple{{0, 1, 1, 1}},
                                                           EdgeTuple{{1, 1, 0, 1}}}));
        }
    }
}

TEST_F(RepeatedLabelFile, RefreshAddsOneTuplePerLabelOfAnInsertedEdge) {
    test::ScopedEnv delta("KELVRA_DISABLE_LTJ_DELTA", nullptr);
    store::LazyGraphStore s = open_repeated();
    const TripleIndex base = TripleIndex::from_graph_impl(s, false);
    const std::uint32_t e = s.insert_edge(1, 0, true, label_set({"R", "S", "R"}), {});
    const std::optional<TripleIndex> r = refresh(base, s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->delta.added[0], (std::vector<EdgeTuple>{EdgeTuple{{1, 0, 0, e}}, EdgeTuple{{1, 2, 0, e}}}));
}

TEST_F(RepeatedLabelFile, IndexFileHoldingATupleTwiceIsNotUsed) {
    const model::IndexSidecarKey key{path(), 2, 2, 5};
    const std::vector<EdgeTuple> tuples{EdgeTuple{{0, 0, 1, 0}}, EdgeTuple{{0, 0, 1, 0}}, EdgeTuple{{0, 1, 1, 1}}};
    const std::vector<std::string> labels{"R", "U"};
    for (const bool compact : {false, true}) {
        const TripleIndex index =
            compact ? TripleIndex::from_parts(labels, IndexRepr(CompactTripleIndex::from_raw(tuples)))
                    : TripleIndex::from_parts(labels, IndexRepr(ArrayRepr{make_ordering_lists(tuples)}));
        const auto read = persist::decode(persist::encode(index, key), key, compact);
        ASSERT_FALSE(read.has_value()) << compact;
        EXPECT_EQ(read.error().kind, persist::Reject::Kind::Damaged) << read.error().to_string();
    }
}

}  // namespace
}  // namespace kelvra::testing
