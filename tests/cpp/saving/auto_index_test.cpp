// Automatic indexes built at open: the kinds setting, which pairs qualify,
// the debug listing, the switches, stored definitions on qualifying pairs,
// and damaged node records.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "../lazy_store/lazy_fixture.hpp"
#include "pager/slotted_page.hpp"
#include "store/auto_index.hpp"
#include "store/lazy_storage_error.hpp"
#include "store/secondary_index_io.hpp"

namespace kelvra::testing {
namespace {

using store::AutoIndexKinds;
using store::IndexKind;
using store::LazyGraphStore;

TEST(AutoIndexKinds, EnvironmentValues) {
    struct Case {
        const char* raw;
        AutoIndexKinds kinds;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {nullptr, {true, true}, nullptr},
        {"", {true, true}, nullptr},
        {"\xff", {true, true}, nullptr},  // not valid text: as unset
        {"both", {true, true}, nullptr},
        {"ALL", {true, true}, nullptr},
        {"Hash", {true, false}, nullptr},
        {"BTree", {false, true}, nullptr},
        {"none", {false, false}, nullptr},
        {"Hsah", {true, true},
         "warning: KELVRA_AUTO_INDEX_KINDS=`hsah` is not one of both|hash|btree|none; building both\n"},
        {" both", {true, true},
         "warning: KELVRA_AUTO_INDEX_KINDS=` both` is not one of both|hash|btree|none; building both\n"},
    };
    for (const Case& c : cases) {
        const store::AutoIndexKindsSetting got = store::decide_auto_index_kinds(c.raw);
        const std::string shown = c.raw ? c.raw : "(unset)";
        EXPECT_EQ(got.kinds, c.kinds) << shown;
        EXPECT_EQ(got.warning, c.warning ? std::optional<std::string>(c.warning) : std::nullopt) << shown;
    }
}

// Names, pairs and entry counts of a store's indexes, sorted (the order across
// pairs is unspecified), with the auto flag.
using Listed = std::tuple<std::string, std::string, std::string, std::size_t, bool>;
std::vector<Listed> listed(const store::SecondaryIndex& idx) {
    std::vector<Listed> out;
    for (const auto& s : idx.specs()) out.emplace_back(s.name, s.label, s.prop, s.entries, s.is_auto);
    std::sort(out.begin(), out.end());
    return out;
}

class AutoIndexTest : public LazyStoreTest {
protected:
    // Each pair below shows one rule:
    //   L.id    1, 2, 3          qualifies       L.title a, a, b   shared value
    //   M.u     1, 1.5           qualifies       M.k     1, 1.0    the same key
    //   N.p     on one N of two  missing         N.q     [1], 2    a list
    //   A.x     1                qualifies       B.x     1, 1      (A:B counts for both)
    GraphBuilder mixed() {
        GraphBuilder g;
        g.node("l0", label_set({"L"}), PropertyMap{{"id", Value(1)}, {"title", Value("a")}});
        g.node("l1", label_set({"L"}), PropertyMap{{"id", Value(2)}, {"title", Value("a")}});
        g.node("l2", label_set({"L"}), PropertyMap{{"id", Value(3)}, {"title", Value("b")}});
        g.node("m0", label_set({"M"}), PropertyMap{{"k", Value(1)}, {"u", Value(1)}});
        g.node("m1", label_set({"M"}), PropertyMap{{"k", Value(1.0)}, {"u", Value(1.5)}});
        g.node("n0", label_set({"N"}), PropertyMap{{"p", Value(1)}, {"q", Value(model::List{Value(1)})}});
        g.node("n1", label_set({"N"}), PropertyMap{{"q", Value(2)}});
        g.node("ab", label_set({"A", "B"}), PropertyMap{{"x", Value(1)}});
        g.node("b", label_set({"B"}), PropertyMap{{"x", Value(1)}});
        return g;
    }
};

TEST_F(AutoIndexTest, KeyLikePairsGetBothKinds) {
    mixed().write(path());
    LazyGraphStore s = open_ok(path());
    EXPECT_EQ(listed(s.secondary_indexes()), (std::vector<Listed>{
                                                 {"A_x_auto_btree", "A", "x", 1, true},
                                                 {"A_x_auto_hash", "A", "x", 1, true},
                                                 {"L_id_auto_btree", "L", "id", 3, true},
                                                 {"L_id_auto_hash", "L", "id", 3, true},
                                                 {"M_u_auto_btree", "M", "u", 2, true},
                                                 {"M_u_auto_hash", "M", "u", 2, true},
                                             }));
    // Per pair the B-tree index comes first.
    const auto& specs = s.secondary_indexes().specs();
    for (std::size_t i = 0; i < specs.size(); i += 2) {
        EXPECT_EQ(specs[i].kind, IndexKind::BTree);
        EXPECT_EQ(specs[i + 1].kind, IndexKind::Hash);
        EXPECT_EQ(specs[i].label, specs[i + 1].label);
    }
    EXPECT_EQ(s.lookup_node_eq("L", "id", Value(2.0)), ids({1}));
    EXPECT_EQ(s.lookup_node_ordered("M", "u", false), ids({4, 3}));
    EXPECT_EQ(s.lookup_node_eq("L", "title", Value("a")), std::nullopt);

    // Automatic indexes are never stored.
    ASSERT_TRUE(s.save(path()).has_value());
    auto raw = pager::Pager::open_with_cache(path(), 8);
    ASSERT_TRUE(raw.has_value());
    auto stored = store::secondary_index_io::read_persisted(*raw, raw->header().index_spec_root);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->empty());
}

TEST_F(AutoIndexTest, DebugListingAndSwitches) {
    GraphBuilder g;
    g.node("a", label_set({"P"}), PropertyMap{{"code", Value("x")}});
    g.node("b", label_set({"P"}), PropertyMap{{"code", Value("y")}});
    g.write(path());
    {
        EnvGuard debug("KELVRA_DEBUG_INDEXES", "");
        ::testing::internal::CaptureStderr();
        open_ok(path());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "auto-built 2 secondary indexes:\n"
                  "  P_code_auto_btree on (:P {code}) \u2014 2 entries\n"
                  "  P_code_auto_hash on (:P {code}) \u2014 2 entries\n");

        GraphBuilder().write(path("empty"));
        ::testing::internal::CaptureStderr();
        open_ok(path("empty"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "auto-built 0 secondary indexes:\n");

        EnvGuard off("KELVRA_DISABLE_AUTO_INDEXES", "");
        ::testing::internal::CaptureStderr();
        LazyGraphStore s = open_ok(path());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(s.secondary_indexes().specs().empty());
    }
    ::testing::internal::CaptureStderr();
    open_ok(path());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no listing without the switch
}

TEST_F(AutoIndexTest, BuilderHonoursTheKindsAndReservedPairs) {
    mixed().write(path());
    LazyGraphStore s = open_ok(path());
    // The same pass with other settings, through the builder's seams.
    store::AutoIndexBuilder builder(s.strings().size());
    store::NodeKeys keys;
    for (std::uint32_t v = 0; v < s.node_count(); ++v) {
        auto page = s.pager().view_page(s.topology().node_locs[v].page);
        ASSERT_TRUE(page.has_value());
        auto cell = pager::slotted_cell(*page, s.topology().node_locs[v].page, s.topology().node_locs[v].slot);
        ASSERT_TRUE(cell.has_value());
        ASSERT_TRUE(store::read_node_keys(*cell, s.strings(), keys).has_value());
        builder.add_node(v, keys);
    }
    int asked = 0;
    const store::SecondaryIndex built = builder.finish(
        s.strings(),
        [&] {
            ++asked;
            return AutoIndexKinds{false, true};
        },
        [](std::string_view label, std::string_view, IndexKind) { return label == "M"; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(listed(built), (std::vector<Listed>{
                                 {"A_x_auto_btree", "A", "x", 1, true},
                                 {"L_id_auto_btree", "L", "id", 3, true},
                             }));
}

// Changes made before the first use of the indexes neither create nor remove
// automatic indexes, and the lookups see them through the overlay, as after
// an open that built the indexes at once.
TEST_F(AutoIndexTest, ChangesBeforeTheFirstUseLeaveTheBuildToTheStoredNodes) {
    mixed().write(path());
    const auto changed_lookups = [](LazyGraphStore& s) {
        const std::uint32_t added = s.insert_node(label_set({"L"}), PropertyMap{{"id", Value(4)}});
        s.set_node_prop(0, "id", Value(10));
        s.set_node_prop(3, "k", Value(7));  // M.k becomes unique: still no index
        return std::tuple(listed(s.secondary_indexes()), s.lookup_node_eq("L", "id", Value(4)) == ids({added}),
                          s.lookup_node_eq("L", "id", Value(1)), s.lookup_node_eq("L", "id", Value(10)),
                          s.lookup_node_eq("M", "k", Value(7)));
    };
    const auto got = [&] {
        LazyGraphStore deferred = open_ok(path());
        return changed_lookups(deferred);
    }();
    EnvGuard trace("KELVRA_TRACE_OPEN", "");
    ::testing::internal::CaptureStderr();
    LazyGraphStore eager = open_ok(path());
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, changed_lookups(eager));
    EXPECT_TRUE(std::get<1>(got));
    EXPECT_EQ(std::get<2>(got), ids({}));
    EXPECT_EQ(std::get<3>(got), ids({0}));
    EXPECT_EQ(std::get<4>(got), std::nullopt);
}

// A stored definition on a pair that also qualifies for an automatic index of
// its kind is replayed under its own name and survives every save.
TEST_F(AutoIndexTest, DeclaredIndexOnAKeyLikePairIsKept) {
    mixed().write(path());
    {
        auto raw = pager::Pager::open_with_cache(path(), 8);
        ASSERT_TRUE(raw.has_value());
        const std::vector<store::PersistedSpec> specs = {{"mine", "L", "id", 0}};
        ASSERT_TRUE(store::secondary_index_io::write_persisted(*raw, specs, 0));
    }
    for (int round = 0; round < 2; ++round) {
        LazyGraphStore s = open_ok(path());
        const auto all = listed(s.secondary_indexes());
        EXPECT_NE(std::find(all.begin(), all.end(), Listed{"mine", "L", "id", 3, false}), all.end()) << round;
        EXPECT_NE(std::find(all.begin(), all.end(), Listed{"L_id_auto_btree", "L", "id", 3, true}), all.end());
        for (const auto& spec : all) EXPECT_NE(std::get<0>(spec), "L_id_auto_hash");
        EXPECT_EQ(s.lookup_node_eq("L", "id", Value(3)), ids({2}));
        ASSERT_TRUE(s.save(path()).has_value());
    }
}

// Open leaves the indexes to their first use, unless it is traced: a damaged
// record then fails that use (and every later one), or the traced open.
TEST_F(AutoIndexTest, DamagedNodeRecordFailsTheFirstUseOrTheTracedOpen) {
    struct Case {
        const char* what;
        std::size_t offset;  // in the cell of node 0
        std::uint32_t value;
    };
    const std::vector<Case> cases = {
        {"label string past the table", 6, 9999},
        {"label count past the cell", 4, 0xffff},
    };
    for (const Case& c : cases) {
        mixed().write(path(c.what));
        const store::RecordLoc loc = [&] {
            EnvGuard off("KELVRA_DISABLE_AUTO_INDEXES", "");
            return open_ok(path(c.what)).topology().node_locs[0];
        }();
        ASSERT_EQ(loc.slot, 0u);
        const std::uint32_t cell = read_u32_at(path(c.what), loc.page, pager::kSlotArrayOffset) & 0xffff;
        patch_u32(path(c.what), loc.page, cell + c.offset, c.value);
        {
            auto opened = LazyGraphStore::open(path(c.what));
            ASSERT_TRUE(opened.has_value()) << c.what;
            for (int use = 0; use < 2; ++use) {
                try {
                    (void)opened->secondary_indexes();
                    ADD_FAILURE() << c.what << ": no error";
                } catch (const store::StorageError& e) {
                    EXPECT_EQ(e.error().kind, support::IoErrorKind::InvalidData) << c.what;
                    EXPECT_NE(e.error().message.find("node 0"), std::string::npos) << e.error().message;
                }
            }
        }
        EnvGuard trace("KELVRA_TRACE_OPEN", "");
        ::testing::internal::CaptureStderr();
        auto opened = LazyGraphStore::open(path(c.what));
        (void)::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(opened.has_value()) << c.what;
        EXPECT_EQ(opened.error().kind, support::IoErrorKind::InvalidData) << c.what;
        EXPECT_NE(opened.error().message.find("node 0"), std::string::npos) << opened.error().message;
    }
}

}  // namespace
}  // namespace kelvra::testing
