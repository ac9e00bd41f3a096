// Index lookups over unsaved changes when the index is created while the
// overlay already holds them: each node answered once, under its current
// value, and the stored values again once the changes are discarded.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "lazy_fixture.hpp"

namespace kelvra::testing {
namespace {

using store::IndexKind;

std::vector<std::uint32_t> eq(const store::LazyGraphStore& s, const char* label, const char* prop, Value v) {
    std::optional<std::vector<std::uint32_t>> ids = s.lookup_node_eq(label, prop, v);
    EXPECT_TRUE(ids.has_value());
    return ids.value_or(std::vector<std::uint32_t>{});
}

class IndexOverUnsavedChanges : public LazyStoreTest {};

TEST_F(IndexOverUnsavedChanges, InsertedNodesAreAnsweredOnceForEitherKind) {
    for (const IndexKind kind : {IndexKind::BTree, IndexKind::Hash}) {
        const std::string file = path(kind == IndexKind::BTree ? "btree" : "hash");
        small_graph().write(file);
        store::LazyGraphStore s = open_ok(file);
        const std::uint32_t cy = s.insert_node(label_set({"Person"}), PropertyMap{{"name", Value("Cy")}});
        const std::uint32_t dee = s.insert_node(label_set({"Person"}), PropertyMap{{"name", Value("Dee")}});
        auto spec = s.create_index("by_name", "Person", "name", kind);
        ASSERT_TRUE(spec.has_value()) << spec.error();
        // The entry count is that of the current graph: Ann, Bob, Cy, Dee.
        EXPECT_EQ(spec->entries, 4u);
        EXPECT_EQ(eq(s, "Person", "name", Value("Cy")), ids({cy}));
        EXPECT_EQ(eq(s, "Person", "name", Value("Ann")), ids({0}));
        // Changed after the build: found under the new value only.
        s.set_node_prop(dee, "name", Value("Dora"));
        EXPECT_EQ(eq(s, "Person", "name", Value("Dee")), ids({}));
        EXPECT_EQ(eq(s, "Person", "name", Value("Dora")), ids({dee}));
        if (kind == IndexKind::BTree) {
            EXPECT_EQ(s.lookup_node_ordered("Person", "name", true), ids({0, 1, cy, dee}));
        }
    }
}

TEST_F(IndexOverUnsavedChanges, DiscardedChangesLeaveTheStoredValues) {
    store::LazyGraphStore s = open_small();
    s.set_node_prop(0, "name", Value("Anna"));
    s.remove_node_label(1, "Person");
    const std::uint32_t cy = s.insert_node(label_set({"Person"}), PropertyMap{{"name", Value("Cy")}});
    ASSERT_TRUE(s.create_index("by_name", "Person", "name", IndexKind::BTree).has_value());
    EXPECT_EQ(eq(s, "Person", "name", Value("Anna")), ids({0}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Ann")), ids({}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Bob")), ids({}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Cy")), ids({cy}));
    s.rollback_session();
    EXPECT_EQ(eq(s, "Person", "name", Value("Ann")), ids({0}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Anna")), ids({}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Bob")), ids({1}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Cy")), ids({}));
    EXPECT_EQ(s.lookup_node_ordered("Person", "name", true), ids({0, 1}));
    // An insert after the rollback takes the discarded id again.
    const std::uint32_t eve = s.insert_node(label_set({"Person"}), PropertyMap{{"name", Value("Eve")}});
    EXPECT_EQ(eve, cy);
    EXPECT_EQ(eq(s, "Person", "name", Value("Cy")), ids({}));
    EXPECT_EQ(eq(s, "Person", "name", Value("Eve")), ids({eve}));
}

}  // namespace
}  // namespace kelvra::testing
