// Index lookups over unsaved changes: inserted, changed, relabelled and
// deleted nodes; the order of stored and overlay hits; the switch that turns
// the overlay side off; and lookups after rollbacks and index changes.
#include <gtest/gtest.h>

#include "../lazy_store/lazy_fixture.hpp"

namespace kelvra::testing {
namespace {

using model::ValueBound;
using store::IndexKind;
using store::LazyGraphStore;

class OverlayIndexTest : public LazyStoreTest {
protected:
    // P.code and Q.code are key-like, so both get automatic indexes of both kinds.
    //   0 :P {code: 10}   1 :P {code: 20}   2 :P {code: 30}   3 :Q {code: 20}
    LazyGraphStore open_codes() {
        GraphBuilder g;
        g.node("p0", label_set({"P"}), PropertyMap{{"code", Value(10)}});
        g.node("p1", label_set({"P"}), PropertyMap{{"code", Value(20)}});
        g.node("p2", label_set({"P"}), PropertyMap{{"code", Value(30)}});
        g.node("q", label_set({"Q"}), PropertyMap{{"code", Value(20)}});
        g.edge("e", 0, 1, true, label_set({"E"}));
        g.write(path());
        return open_ok(path());
    }
    static std::optional<std::vector<std::uint32_t>> eq(const LazyGraphStore& s, std::int64_t code,
                                                        const char* label = "P") {
        return s.lookup_node_eq(label, "code", Value(code));
    }
};

TEST_F(OverlayIndexTest, LookupsSeeEveryKindOfNodeChange) {
    LazyGraphStore s = open_codes();
    const std::uint32_t n4 = s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(20)}});
    EXPECT_EQ(eq(s, 20), ids({1, n4}));  // stored hits first

    s.set_node_prop(0, "code", Value(25));
    EXPECT_EQ(eq(s, 10), ids({}));
    EXPECT_EQ(eq(s, 25), ids({0}));

    s.remove_node_label(2, "P");
    EXPECT_EQ(eq(s, 30), ids({}));
    s.add_node_label(3, "P");
    EXPECT_EQ(eq(s, 20), ids({1, n4, 3}));
    EXPECT_EQ(eq(s, 20, "Q"), ids({3}));

    s.detach_delete_node(1);
    EXPECT_EQ(eq(s, 20), ids({n4, 3}));
    const std::uint32_t n5 = s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(40)}});
    EXPECT_EQ(eq(s, 40), ids({n5}));
    s.detach_delete_node(n5);
    EXPECT_EQ(eq(s, 40), ids({}));

    s.remove_node_prop(n4, "code");
    EXPECT_EQ(eq(s, 20), ids({3}));
    s.set_node_prop(n4, "code", Value(20.0));  // the same key as 20
    EXPECT_EQ(eq(s, 20), ids({3, n4}));

    // An unindexable value on the overlay side is skipped; as a lookup value
    // it leaves no usable index.
    s.set_node_prop(n4, "code", Value(model::List{}));
    EXPECT_EQ(eq(s, 20), ids({3}));
    EXPECT_EQ(s.lookup_node_eq("P", "code", Value()), std::nullopt);
    EXPECT_EQ(s.lookup_node_eq("P", "nothing", Value(1)), std::nullopt);
}

TEST_F(OverlayIndexTest, RangeAndOrderedMergeStoredAndOverlayKeys) {
    LazyGraphStore s = open_codes();
    const std::uint32_t n4 = s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(20)}});
    const std::uint32_t n5 = s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(5)}});
    s.set_node_prop(2, "code", Value(1));  // moves below every stored key

    EXPECT_EQ(s.lookup_node_range("P", "code", ValueBound::included(Value(15)), ValueBound::unbounded()),
              ids({1, n4}));
    EXPECT_EQ(s.lookup_node_range("P", "code", ValueBound::unbounded(), ValueBound::excluded(Value(10))),
              ids({2, n5}));  // stored hits, then overlay hits by key
    EXPECT_EQ(s.lookup_node_range("P", "code", ValueBound::included(Value(30)), ValueBound::excluded(Value(20))),
              ids({}));
    EXPECT_EQ(s.lookup_node_range("P", "code", ValueBound::included(Value()), ValueBound::unbounded()),
              std::nullopt);

    // Keys 1 (2), 5 (n5), 10 (0), 20 (1 stored, n4 inserted); 30 lost its only node.
    EXPECT_EQ(s.lookup_node_ordered("P", "code", true), ids({2, n5, 0, 1, n4}));
    EXPECT_EQ(s.lookup_node_ordered("P", "code", false), ids({n4, 1, 0, n5, 2}));

    // Ordered scans need a B-tree index; equality is served by the hash one.
    ASSERT_TRUE(s.drop_index("Q_code_auto_btree"));
    EXPECT_EQ(s.lookup_node_ordered("Q", "code", true), std::nullopt);
    EXPECT_EQ(s.lookup_node_range("Q", "code", ValueBound::unbounded(), ValueBound::unbounded()), std::nullopt);
    EXPECT_EQ(eq(s, 20, "Q"), ids({3}));
}

TEST_F(OverlayIndexTest, SwitchDeclinesOnlyWhileNodeChangesArePending) {
    LazyGraphStore s = open_codes();
    auto all_three = [&] {
        return std::vector<bool>{
            eq(s, 20).has_value(),
            s.lookup_node_range("P", "code", ValueBound::unbounded(), ValueBound::unbounded()).has_value(),
            s.lookup_node_ordered("P", "code", true).has_value()};
    };
    const std::vector<bool> answered = {true, true, true};
    const std::vector<bool> declined = {false, false, false};
    {
        EnvGuard off("KELVRA_DISABLE_OVERLAY_INDEX", "1");
        EXPECT_EQ(all_three(), answered);
        s.insert_edge(0, 2, true, label_set({"E"}), {});
        s.delete_edge(0);
        EXPECT_EQ(all_three(), answered);  // edge changes alone
        EXPECT_EQ(eq(s, 20), ids({1}));
        s.set_node_prop(1, "code", Value(21));
        EXPECT_EQ(all_three(), declined);
    }
    for (const char* other : {"0", "true", ""}) {
        EnvGuard on("KELVRA_DISABLE_OVERLAY_INDEX", other);
        EXPECT_EQ(all_three(), answered) << other;
        EXPECT_EQ(eq(s, 21), ids({1})) << other;
    }
}

// A rollback takes back changes the overlay index has already processed, and
// the ids they used are handed out again; the log can regrow to its old
// length before the next lookup.
TEST_F(OverlayIndexTest, LookupAfterARollbackWhoseLogRegrew) {
    LazyGraphStore s = open_codes();
    const std::uint32_t first = s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(50)}});
    EXPECT_EQ(eq(s, 50), ids({first}));
    s.rollback_session();
    const std::uint32_t again = s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(60)}});
    ASSERT_EQ(again, first);
    EXPECT_EQ(eq(s, 50), ids({}));
    EXPECT_EQ(eq(s, 60), ids({again}));

    // The same through a statement's savepoint, with a stored node.
    s.mark_savepoint();
    s.set_node_prop(0, "code", Value(99));
    EXPECT_EQ(eq(s, 99), ids({0}));
    s.rollback_session();
    s.insert_node(label_set({"P"}), PropertyMap{{"code", Value(70)}});
    EXPECT_EQ(eq(s, 10), ids({0}));
    EXPECT_EQ(eq(s, 99), ids({}));
    // A rollback that leaves the log shorter.
    s.release_savepoint();
    s.mark_savepoint();
    s.set_node_prop(1, "code", Value(98));
    s.set_node_prop(2, "code", Value(97));
    EXPECT_EQ(eq(s, 98), ids({1}));
    s.rollback_session();
    EXPECT_EQ(eq(s, 98), ids({}));
    EXPECT_EQ(eq(s, 20), ids({1}));
    EXPECT_EQ(eq(s, 60), ids({again}));
}

TEST_F(OverlayIndexTest, IndexCreatedWhileNodeChangesArePending) {
    LazyGraphStore s = open_codes();
    s.set_node_prop(0, "tag", Value("t"));
    s.set_node_prop(1, "tag", Value("u"));
    EXPECT_EQ(eq(s, 10), ids({0}));  // node 0 and 1 processed before the index exists
    auto made = s.create_index("by_tag", "P", "tag", IndexKind::BTree);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(made->entries, 2u);
    EXPECT_EQ(s.lookup_node_eq("P", "tag", Value("t")), ids({0}));
    EXPECT_EQ(s.lookup_node_ordered("P", "tag", true), ids({0, 1}));
    s.set_node_prop(0, "tag", Value("v"));
    EXPECT_EQ(s.lookup_node_ordered("P", "tag", true), ids({1, 0}));

    EXPECT_FALSE(s.create_index("again", "P", "tag", IndexKind::BTree).has_value());
    ASSERT_TRUE(s.drop_index("by_tag"));
    EXPECT_EQ(s.lookup_node_eq("P", "tag", Value("v")), std::nullopt);
    EXPECT_FALSE(s.drop_index("by_tag"));
}

}  // namespace
}  // namespace kelvra::testing
