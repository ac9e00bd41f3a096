// Refreshing a triple index from the store's change log: the delta's tuples
// and removed edges, label numbering, the delta carried from refresh to
// refresh with the same tuples as one made anew, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "../ltj/ltj_fixture.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::testing {
namespace {

using namespace runtime::ltj;
using test::refreshed;
using test::ScopedEnv;
using Tuples = std::vector<EdgeTuple>;

EdgeTuple tup(std::uint32_t s, std::uint32_t p, std::uint32_t o, std::uint32_t e) { return EdgeTuple{{s, p, o, e}}; }

// The small graph's labels in first-appearance order: KNOWS 0, SELF 1,
// LIVES 2 (directed edges), NEAR 3, LOOP 4 (undirected ones).
class RefreshTest : public LazyStoreTest {
protected:
    void SetUp() override {
        store_.emplace(open_small());
        base_ = TripleIndex::from_graph_impl(*store_, false);
    }
    std::uint32_t label(const TripleIndex& index, const std::string& name) const { return index.label_ids.at(name); }

    ScopedEnv delta_{"KELVRA_DISABLE_LTJ_DELTA", nullptr};
    std::optional<store::LazyGraphStore> store_;
    TripleIndex base_;
};

TEST_F(RefreshTest, AddedEdgesBecomeDeltaTuplesInEveryOrdering) {
    ASSERT_EQ(base_.labels.size(), 5u);
    store::LazyGraphStore& s = *store_;
    const std::uint32_t e6 = s.insert_edge(0, 1, true, label_set({"KNOWS", "NEW"}), {});  // two tuples
    const std::uint32_t e7 = s.insert_edge(1, 3, false, label_set({"NEAR"}), {});        // both directions
    const std::uint32_t e8 = s.insert_edge(4, 4, false, label_set({}), {});              // self-loop, no label
    const std::optional<TripleIndex> r = refresh(base_, s);
    ASSERT_TRUE(r.has_value());
    // New labels number after every old one, in order of appearance.
    EXPECT_EQ(r->labels, (std::vector<std::string>{"KNOWS", "SELF", "LIVES", "NEAR", "LOOP", "NEW", ""}));
    const Tuples want{tup(0, 0, 1, e6), tup(0, 5, 1, e6), tup(1, 3, 3, e7), tup(3, 3, 1, e7), tup(4, 6, 4, e8)};
    EXPECT_EQ(r->delta.added[0], want);
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        Tuples permuted;
        for (const EdgeTuple& t : want) permuted.push_back(permute(t, k));
        std::sort(permuted.begin(), permuted.end());
        EXPECT_EQ(r->delta.added[k], permuted) << kOrderNames[k];
    }
    EXPECT_TRUE(r->delta.removed.empty());
    EXPECT_EQ(r->repr, base_.repr);  // the body is shared
    EXPECT_EQ(r->tuple_count(), base_.tuple_count() + want.size());
}

TEST_F(RefreshTest, DeltaCarriedForwardHoldsEachEdgeOnce) {
    store::LazyGraphStore& s = *store_;
    const std::uint32_t e6 = s.insert_edge(0, 1, true, label_set({"FIRST"}), {});
    const std::optional<TripleIndex> first = refresh(base_, s);
    ASSERT_TRUE(first.has_value());
    const std::uint32_t e7 = s.insert_edge(1, 0, true, label_set({"SECOND"}), {});
    const std::uint32_t e8 = s.insert_edge(1, 0, true, label_set({"GONE"}), {});
    s.delete_edge(e8);
    s.delete_edge(0);  // a stored edge
    const std::optional<TripleIndex> second = refresh(*first, s);
    ASSERT_TRUE(second.has_value());
    // e6 once and e7; e8, inserted and deleted again, leaves nothing.
    EXPECT_EQ(second->delta.added[0], (Tuples{tup(0, 5, 1, e6), tup(1, 6, 0, e7)}));
    EXPECT_EQ(second->labels.at(5), "FIRST");
    EXPECT_EQ(second->delta.removed, (EdgeIdSet{0, e8}));
    EXPECT_EQ(second->delta.edge_bound, e8 + 1);
}

// Refreshes one on top of the other give the delta that a refresh makes from
// the whole log (an old delta not carried, as one not made by a refresh):
// the same lists, removed set and labels.
TEST_F(RefreshTest, CarriedDeltaEqualsTheDeltaMadeAnew) {
    store::LazyGraphStore& s = *store_;
    std::vector<std::uint32_t> added;
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"edges in both directions and a new label",
         [&] {
             added.push_back(s.insert_edge(0, 1, true, label_set({"KNOWS", "NEW"}), {}));
             added.push_back(s.insert_edge(3, 1, false, label_set({"NEAR"}), {}));
         }},
        {"nothing", [] {}},
        {"a self-loop and an edge parallel to an added one",
         [&] {
             added.push_back(s.insert_edge(2, 2, true, label_set({}), {}));
             added.push_back(s.insert_edge(0, 1, true, label_set({"KNOWS"}), {}));
         }},
        {"added edges of earlier refreshes deleted, and a stored one",
         [&] {
             s.delete_edge(added[0]);
             s.delete_edge(added[2]);
             s.delete_edge(2);
         }},
        {"an edge added and deleted in one change, another kept",
         [&] {
             s.delete_edge(s.insert_edge(1, 2, true, label_set({"BRIEF"}), {}));
             added.push_back(s.insert_edge(1, 4, true, label_set({"LATE"}), {}));
         }},
    };
    TripleIndex index = base_;
    for (const auto& [name, change] : changes) {
        change();
        std::optional<TripleIndex> carried = refresh(index, s);
        TripleIndex uncarried = index;
        uncarried.delta.edge_bound = 0;
        const std::optional<TripleIndex> anew = refresh(uncarried, s);
        ASSERT_TRUE(carried.has_value() && anew.has_value()) << name;
        for (std::size_t k = 0; k < kOrderCount; ++k)
            EXPECT_EQ(carried->delta.added[k], anew->delta.added[k]) << name << " " << kOrderNames[k];
        EXPECT_EQ(carried->delta.removed, anew->delta.removed) << name;
        EXPECT_EQ(carried->labels, anew->labels) << name;
        index = std::move(*carried);
    }
    EXPECT_EQ(index.delta.added[0].size(), 4u);  // added[1] both ways, added[3] and added[4]
}

TEST_F(RefreshTest, EdgesAndRemovalsOfTheBaselineAreNotRepeated) {
    store::LazyGraphStore& s = *store_;
    const std::uint32_t e6 = s.insert_edge(0, 1, true, label_set({"KNOWS"}), {});
    s.delete_edge(1);
    // A body built now already holds e6 and lacks edge 1.
    const TripleIndex built = TripleIndex::from_graph_impl(s, false);
    EXPECT_EQ(built.base_edge_bound, e6 + 1);
    EXPECT_EQ(built.base_removed, (EdgeIdSet{1}));
    const std::uint32_t e7 = s.insert_edge(0, 1, true, label_set({"KNOWS"}), {});
    const std::optional<TripleIndex> r = refresh(built, s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->delta.added[0], (Tuples{tup(0, 0, 1, e7)}));
    EXPECT_TRUE(r->delta.removed.empty());
}

TEST_F(RefreshTest, RefusesWhenSwitchedOffOrWithoutAChangeLog) {
    store::LazyGraphStore& s = *store_;
    s.insert_edge(0, 1, true, label_set({"KNOWS"}), {});
    struct Case {
        const char* value;
        bool refreshed;
    };
    for (const Case c : {Case{"1", false}, Case{"true", true}, Case{" 1", true}, Case{"0", true}}) {
        ScopedEnv env("KELVRA_DISABLE_LTJ_DELTA", c.value);
        EXPECT_EQ(refresh(base_, s).has_value(), c.refreshed) << c.value;
    }
    s.add_edge_label(0, "EXTRA");  // a changed edge label: no usable log
    EXPECT_FALSE(refresh(base_, s).has_value());
    s.rollback_session();
    EXPECT_TRUE(refresh(base_, s).has_value());
}

// What an index of the array form lists: per ordering, the tuples of body and
// delta whose edge is not removed, each as (ordering, source, label name,
// target, edge), sorted.
using Listed = std::vector<std::tuple<std::size_t, std::uint32_t, std::string, std::uint32_t, std::uint32_t>>;
Listed listed(const TripleIndex& index) {
    Listed out;
    const ArrayRepr* body = index.array();
    if (body == nullptr) {
        ADD_FAILURE() << "not the array form";
        return out;
    }
    for (std::size_t k = 0; k < kOrderCount; ++k) {
        for (const OrderingLists* lists : {&body->lists, &index.delta.added}) {
            EXPECT_TRUE(std::is_sorted((*lists)[k].begin(), (*lists)[k].end())) << kOrderNames[k];
            for (const EdgeTuple& t : (*lists)[k]) {
                if (index.delta.removed.contains(t[3])) continue;
                std::array<std::uint32_t, 3> spo{};
                for (std::size_t i = 0; i < 3; ++i) spo[ORDERS[k][i]] = t[i];
                out.emplace_back(k, spo[0], index.labels.at(spo[1]), spo[2], t[3]);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// An any-direction index refreshed after each change, one refresh on top of
// the other, lists what a build over the changed graph lists.
TEST_F(RefreshTest, AnyDirectionRefreshListsWhatABuildLists) {
    ScopedEnv form("KELVRA_LTJ_REPR", "array");
    store::LazyGraphStore& s = *store_;
    std::uint32_t loop = 0;
    std::uint32_t gone = 0;
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"directed edge with a new label",
         [&] { s.insert_edge(0, 1, true, label_set({"KNOWS", "NEW"}), {}); }},
        {"undirected edge and undirected self-loop",
         [&] {
             s.insert_edge(1, 3, false, label_set({"NEAR"}), {});
             s.insert_edge(4, 4, false, label_set({}), {});
         }},
        {"directed self-loop", [&] { loop = s.insert_edge(1, 1, true, label_set({"SELF"}), {}); }},
        {"edges parallel to a stored and to an added edge",
         [&] {
             s.insert_edge(0, 2, true, label_set({"LIVES"}), {});
             s.insert_edge(0, 1, true, label_set({"KNOWS"}), {});
         }},
        {"stored edges deleted: directed, self-loop, undirected",
         [&] {
             s.delete_edge(0);
             s.delete_edge(3);
             s.delete_edge(1);
         }},
        {"an added self-loop deleted", [&] { s.delete_edge(loop); }},
        {"an edge added, then deleted",
         [&] {
             gone = s.insert_edge(2, 3, true, label_set({"BRIEF"}), {});
             s.delete_edge(gone);
         }},
    };
    TripleIndex index = TripleIndex::from_graph_impl(s, true);
    for (const auto& [name, change] : changes) {
        change();
        std::optional<TripleIndex> refreshed = refresh(index, s);
        ASSERT_TRUE(refreshed.has_value()) << name;
        index = std::move(*refreshed);
        EXPECT_TRUE(index.any_direction);
        EXPECT_EQ(listed(index), listed(TripleIndex::from_graph_impl(s, true))) << name;
    }
    // The body is the first build's; the delta holds every change since.
    EXPECT_TRUE(index.delta.removed.contains(loop));
    EXPECT_TRUE(index.delta.removed.contains(0));
    EXPECT_TRUE(std::none_of(index.delta.added[0].begin(), index.delta.added[0].end(),
                             [&](const EdgeTuple& t) { return t[3] == gone; }));
}

// A store whose change log the test sets; it counts the edges looked up.
struct LoggedStore : test::FakeGraph {
    std::optional<model::EdgeMutations> log;
    mutable std::size_t looked_up = 0;
    std::optional<model::EdgeMutations> edge_mutations() const { return log; }
    std::uint32_t src(std::uint32_t e) const {
        ++looked_up;
        return test::FakeGraph::src(e);
    }
};

// A refresh of a refreshed index looks up only the edges logged since the
// earlier refresh, and refuses a log whose edge-id bound went back.
TEST(RefreshCarried, LooksUpOnlyTheEdgesLoggedSince) {
    LoggedStore g;
    g.add_node({});
    g.add_node({});
    model::EdgeMutations log;
    for (int i = 0; i < 100; ++i) log.added.push_back({g.add_edge(0, 1, true, {"K"}), true});
    log.edge_bound = 100;
    g.log = log;
    const TripleIndex empty = TripleIndex::from_parts({}, IndexRepr(ArrayRepr{}));
    const std::optional<TripleIndex> first = refreshed(empty, g);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(g.looked_up, 100u);

    log.added.push_back({g.add_edge(1, 0, true, {"K"}), true});
    log.edge_bound = 101;
    g.log = log;
    g.looked_up = 0;
    const std::optional<TripleIndex> second = refreshed(*first, g);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(g.looked_up, 1u);
    EXPECT_EQ(second->delta.added[0].size(), 101u);
    EXPECT_EQ(second->delta.added[0].back(), tup(1, 0, 0, 100));

    // The log the delta was made from was discarded.
    log.added.resize(50);
    log.edge_bound = 50;
    g.log = log;
    EXPECT_FALSE(refreshed(*second, g).has_value());
}

TEST(RefreshLimit, AtMostTwoHundredThousandAddedTuples) {
    for (const bool any_direction : {false, true}) {
        for (const std::uint32_t tuples : {200000u, 200001u}) {
            LoggedStore g;
            g.add_node({});
            g.add_node({});
            model::EdgeMutations log;
            // Edges between two nodes that give two tuples each: undirected
            // ones, and in an any-direction index directed ones; an undirected
            // self-loop gives one.
            const bool directed = any_direction;
            for (std::uint32_t i = 0; i < tuples / 2; ++i) {
                log.added.push_back({g.add_edge(0, 1, directed, {"U"}), directed});
            }
            if (tuples % 2 == 1) log.added.push_back({g.add_edge(0, 0, false, {"L"}), false});
            log.edge_bound = static_cast<std::uint32_t>(log.added.size());
            g.log = std::move(log);
            TripleIndex empty = TripleIndex::from_parts({}, IndexRepr(ArrayRepr{}));
            empty.any_direction = any_direction;
            const std::optional<TripleIndex> r = refreshed(empty, g);
            EXPECT_EQ(r.has_value(), tuples == 200000u) << any_direction;
            if (r) {
                EXPECT_EQ(r->delta.added[0].size(), 200000u);
            }
        }
    }
}

}  // namespace
}  // namespace kelvra::testing
