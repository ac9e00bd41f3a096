// Automatic indexes built at open: the kinds setting, which pairs qualify,
// the debug listing, the switches, stored definitions on qualifying pairs,
// and damaged node records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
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

// The build against a plain reference over a table of small graphs: a pair
// gets indexes when every node of its label has an indexable value and no two
// keys are equal; the B-tree then lists every key in key order and both kinds
// answer each key with its node.
TEST_F(AutoIndexTest, BuildAgreesWithAPlainReference) {
    struct Node {
        std::vector<std::string> labels;
        PropertyMap props;
    };
    struct Case {
        const char* what;
        std::vector<Node> nodes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const std::string shared(40, 'x');
    const auto many = [](std::size_t n) {
        std::vector<Node> out;
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::int64_t>(i);
            out.push_back({{"P"},
                           {{"scattered", Value(v * 7919 % 3001)},
                            {"text", Value("n" + std::to_string(i))},
                            {"grouped", Value(std::to_string(i % 10) + std::string(10, 'z') + std::to_string(i))},
                            {"late_repeat", Value(i + 1 == n ? 0 : v)},
                            {"cycle", Value(v % 2999)}}});
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"ints and mixed kinds",
         {{{"P"}, {{"dup", Value(5)}, {"down", Value(7)}, {"dense", Value(2)},
                   {"mixed", Value(1)}, {"same", Value(1)}, {"s", Value("b")}}},
          {{"P"}, {{"dup", Value(100)}, {"down", Value(-3)}, {"dense", Value(0)},
                   {"mixed", Value("a")}, {"same", Value(1.0)}, {"s", Value("a")}}},
          {{"P"}, {{"dup", Value(5)}, {"down", Value(5)}, {"dense", Value(3)},
                   {"mixed", Value(2.5)}, {"same", Value(2)}, {"s", Value("b")}}},
          {{"P"}, {{"dup", Value(6)}, {"down", Value(0)}, {"dense", Value(1)},
                   {"mixed", Value(true)}, {"same", Value(3)}, {"s", Value("c")}}}}},
        {"missing and unindexable values",
         {{{"P"}, {{"gap", Value(1)}, {"list", Value(model::List{Value(1)})}, {"null", Value()}}},
          {{"P"}, {{"list", Value(2)}, {"null", Value(3)}}}}},
        {"floats",
         {{{"F"}, {{"f", Value(nan)}, {"nans", Value(nan)}, {"zeros", Value(-0.0)}, {"z", Value(-0.0)}}},
          {{"F"}, {{"f", Value(0.5)}, {"nans", Value(-nan)}, {"zeros", Value(0)}, {"z", Value(0.5)}}},
          {{"F"}, {{"f", Value(-inf)}, {"nans", Value(1.5)}, {"zeros", Value(2)}, {"z", Value(-1.5)}}},
          {{"F"}, {{"f", Value(inf)}, {"nans", Value(2.5)}, {"zeros", Value(3)}, {"z", Value(1e300)}}},
          {{"F"}, {{"f", Value(-1.5)}, {"nans", Value(3.5)}, {"zeros", Value(4)}, {"z", Value(-1e-300)}}}}},
        {"extremes and booleans",
         {{{"E"}, {{"i", Value(highest)}, {"b", Value(true)}, {"bools", Value(true)}}},
          {{"E"}, {{"i", Value(lowest)}, {"b", Value(false)}, {"bools", Value(false)}}},
          {{"E", "G"}, {{"i", Value(-1)}, {"bools", Value(true)}}},
          {{"G"}, {{"i", Value(0)}, {"b", Value(true)}, {"bools", Value(false)}}}}},
        {"strings",
         {{{"S"}, {{"s", Value("")}, {"long", Value(shared + "b")}, {"empty", Value("")}}},
          {{"S"}, {{"s", Value("a")}, {"long", Value(shared + std::string("\0", 1))}, {"empty", Value("")}}},
          {{"S"}, {{"s", Value(std::string("ab\0", 3))}, {"long", Value(shared + "a")}, {"empty", Value("e")}}},
          {{"S"}, {{"s", Value("ab")}, {"long", Value(shared)}, {"empty", Value("f")}}},
          {{"S"}, {{"s", Value("\xc3\xa9")}, {"long", Value(shared + "a" + shared)}, {"empty", Value("g")}}}}},
        {"labels sharing a property",
         {{{"A", "B"}, {{"x", Value(1)}, {"y", Value(1)}}},
          {{"B"}, {{"x", Value(1)}, {"y", Value(2)}}},
          {{"A"}, {{"x", Value(2)}, {"y", Value(2)}}},
          {{"A", "B", "C"}, {{"x", Value(3)}, {"y", Value(3)}}}}},
        {"many nodes", many(3000)},
    };
    for (const Case& c : cases) {
        GraphBuilder g;
        for (std::size_t i = 0; i < c.nodes.size(); ++i) {
            const Node& n = c.nodes[i];
            g.node("n" + std::to_string(i), LabelType::from_list(std::span<const std::string>(n.labels)), n.props);
        }
        g.write(path(c.what));
        LazyGraphStore s = open_ok(path(c.what));
        const store::SecondaryIndex& built = s.secondary_indexes();

        // The reference: per label and property, the keys of the label's
        // nodes in a sorted map, or nothing once a node lacks a key or a key
        // repeats.
        using Keys = std::map<store::IndexKey, std::uint32_t, store::IndexKeyLess>;
        std::map<std::pair<std::string, std::string>, std::optional<Keys>> pairs;
        for (const Node& n : c.nodes)
            for (const std::string& label : n.labels)
                for (const auto& [prop, value] : n.props) pairs.try_emplace({label, prop}, std::in_place);
        for (auto& [pair, keys] : pairs) {
            for (std::uint32_t id = 0; id < c.nodes.size() && keys; ++id) {
                const Node& n = c.nodes[id];
                if (std::find(n.labels.begin(), n.labels.end(), pair.first) == n.labels.end()) continue;
                const auto it = n.props.find(pair.second);
                const auto key = it == n.props.end() ? std::nullopt : store::IndexKey::from_value(it->second);
                if (!key || !keys->emplace(*key, id).second) keys.reset();
            }
        }
        std::vector<Listed> expected;
        for (const auto& [pair, keys] : pairs) {
            if (!keys) continue;
            const auto& [label, prop] = pair;
            for (const char* kind : {"btree", "hash"})
                expected.emplace_back(label + "_" + prop + "_auto_" + kind, label, prop, keys->size(), true);
            store::SecondaryIndex::OrderedEntries want;
            for (const auto& [key, id] : *keys) {
                want.emplace_back(key, store::SecondaryIndex::Ids{id});
                EXPECT_EQ(built.lookup_eq(label, prop, key.to_value()), ids({id}))
                    << c.what << " " << prop << " " << key;
            }
            EXPECT_EQ(built.ordered_entries(label, prop), want) << c.what << " " << label << " " << prop;
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed(built), expected) << c.what;
    }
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

// Lookups before the indexes are first listed build only their own pair's
// automatic indexes, and answer as after the whole build: for pairs that
// qualify, that do not, of a label the file lacks, and of a label two
// labels of one node share. The whole build later lists the indexes in the
// order an eager open gives.
TEST_F(AutoIndexTest, LookupsBuildTheirPairAloneAndAnswerAsTheWholeBuild) {
    mixed().write(path());
    mixed().write(path("eager"));
    const auto lookups = [](const LazyGraphStore& s) {
        return std::vector<std::optional<model::IdList>>{
            s.lookup_node_eq("L", "id", Value(2)),         s.lookup_node_eq("L", "title", Value("a")),
            s.lookup_node_ordered("M", "u", true),         s.lookup_node_eq("M", "k", Value(1)),
            s.lookup_node_eq("N", "p", Value(1)),          s.lookup_node_eq("N", "q", Value(2)),
            s.lookup_node_eq("A", "x", Value(1)),          s.lookup_node_eq("B", "x", Value(1)),
            s.lookup_node_eq("Z", "id", Value(1)),         s.lookup_node_eq("L", "nothing", Value(1)),
            s.lookup_node_range("L", "id", model::ValueBound::included(Value(2)),
                                model::ValueBound::unbounded()),
        };
    };
    const auto names = [](const store::SecondaryIndex& idx) {
        std::vector<std::string> out;
        for (const auto& spec : idx.specs()) out.push_back(spec.name);
        return out;
    };
    LazyGraphStore deferred = open_ok(path());
    const auto got = lookups(deferred);
    EnvGuard trace("KELVRA_TRACE_OPEN", "");
    ::testing::internal::CaptureStderr();
    LazyGraphStore eager = open_ok(path("eager"));
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, lookups(eager));
    EXPECT_EQ(got[0], ids({1}));
    EXPECT_EQ(got[1], std::nullopt);
    EXPECT_EQ(got[6], ids({7}));
    EXPECT_EQ(names(deferred.secondary_indexes()), names(eager.secondary_indexes()));
    EXPECT_EQ(lookups(deferred), got);
}

// Before the whole build, a lookup builds only the kind of its pair's
// automatic index that it needs: an equality lookup the hash index, a range
// or ordered read the B-tree index, whichever comes first. Every order of
// lookups answers as an eager open does, for integer and string keys, with
// nodes inserted, changed and deleted before the first lookup.
TEST_F(AutoIndexTest, LookupsBuildTheKindTheyNeedInAnyOrder) {
    GraphBuilder g;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "n" + std::to_string(5 - i);
        g.node(name, label_set({"L"}), PropertyMap{{"id", Value(i * 10)}, {"name", Value(name)}});
    }
    g.write(path());
    g.write(path("eager"));
    g.write(path("eager_changed"));
    using VB = model::ValueBound;
    using Lookup = std::function<std::optional<model::IdList>(const LazyGraphStore&)>;
    const std::map<char, Lookup> lookup = {
        {'e', [](const LazyGraphStore& s) { return s.lookup_node_eq("L", "id", Value(20.0)); }},
        {'r', [](const LazyGraphStore& s) {
             return s.lookup_node_range("L", "id", VB::excluded(Value(10)), VB::unbounded());
         }},
        {'o', [](const LazyGraphStore& s) { return s.lookup_node_ordered("L", "id", false); }},
        {'E', [](const LazyGraphStore& s) { return s.lookup_node_eq("L", "name", Value("n2")); }},
        {'R', [](const LazyGraphStore& s) {
             return s.lookup_node_range("L", "name", VB::unbounded(), VB::included(Value("n3")));
         }},
        {'O', [](const LazyGraphStore& s) { return s.lookup_node_ordered("L", "name", true); }},
    };
    const auto change = [](LazyGraphStore& s) {
        s.insert_node(label_set({"L"}), PropertyMap{{"id", Value(25)}, {"name", Value("n9")}});
        s.set_node_prop(1, "id", Value(-1));
        s.set_node_prop(1, "name", Value("a"));
        s.detach_delete_node(4);
    };
    const auto eager_open = [&](const std::string& name) {
        EnvGuard trace("KELVRA_TRACE_OPEN", "");
        ::testing::internal::CaptureStderr();
        LazyGraphStore s = open_ok(path(name));
        (void)::testing::internal::GetCapturedStderr();
        return s;
    };
    LazyGraphStore eager = eager_open("eager");
    LazyGraphStore eager_changed = eager_open("eager_changed");
    change(eager_changed);
    for (const std::string order : {"ero", "reo", "oer", "ERO", "REO", "OER"}) {
        for (const bool changed : {false, true}) {
            LazyGraphStore deferred = open_ok(path());
            if (changed) change(deferred);
            for (const char c : order) {
                const auto& want = changed ? eager_changed : eager;
                const auto got = lookup.at(c)(deferred);
                EXPECT_TRUE(got.has_value()) << order << " " << c << " changed " << changed;
                EXPECT_EQ(got, lookup.at(c)(want)) << order << " " << c << " changed " << changed;
            }
            EXPECT_EQ(listed(deferred.secondary_indexes()), listed(eager.secondary_indexes())) << order;
        }
    }
    EXPECT_EQ(lookup.at('e')(eager), ids({2}));
    EXPECT_EQ(lookup.at('o')(eager_changed), ids({5, 3, 6, 2, 0, 1}));
    EXPECT_EQ(lookup.at('R')(eager_changed), ids({5, 3, 2, 1}));
}

// A key repeated far apart, where a hash index built alone finds it, leaves
// the pair without automatic indexes, as the whole build does.
TEST_F(AutoIndexTest, KeyRepeatedFarApartLeavesThePairUnindexed) {
    GraphBuilder g;
    constexpr int kNodes = 20000;
    for (int i = 0; i < kNodes; ++i)
        g.node("v" + std::to_string(i), label_set({"L"}), PropertyMap{{"id", Value(i == kNodes - 1 ? 3 : i)}});
    g.write(path());
    LazyGraphStore s = open_ok(path());
    EXPECT_EQ(s.lookup_node_eq("L", "id", Value(5)), std::nullopt);
    EXPECT_EQ(s.lookup_node_range("L", "id", model::ValueBound::included(Value(5)), model::ValueBound::unbounded()),
              std::nullopt);
    EXPECT_TRUE(s.secondary_indexes().specs().empty());
}

// A lookup's own build reads the keys of a pair whose every node holds one
// Int key as a column, and falls back to the node-by-node build at the first
// node that does not, wherever it lies. Either way every lookup, whichever
// comes first and with changes made before it, answers as the whole build
// of an eager open does.
TEST_F(AutoIndexTest, KeyColumnAndItsFallbackAnswerAsTheWholeBuild) {
    constexpr std::int64_t kNodes = 300;  // records on several pages
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        std::function<Value(std::int64_t)> key;  // the key of node i; null: none
        // Node `at` gets `twist` for its key (null: none) unless at < 0.
        std::int64_t at = -1;
        std::optional<Value> twist = std::nullopt;
    };
    const auto numbered = [](std::int64_t from) { return [from](std::int64_t i) { return Value(from + i); }; };
    std::vector<Case> cases = {
        {"numbered from 0", numbered(0)},
        {"numbered from below zero", numbered(-150)},
        {"numbered up to the greatest Int", numbered(highest - (kNodes - 1))},
        {"rising with gaps", [](std::int64_t i) { return Value(3 * i / 2); }},
        {"rising far apart", [](std::int64_t i) { return Value(i * 1000003); }},
        {"falling", [](std::int64_t i) { return Value(kNodes - i); }},
        {"scattered", [](std::int64_t i) { return Value(i * 7919 % 3001); }},
        {"numbered, then a repeat", numbered(0), kNodes - 1, Value(std::int64_t{17})},
        {"numbered, then a skip", numbered(0), kNodes / 2, Value(std::int64_t{5000})},
        {"numbered, then a step back past zero", numbered(-3), 2, Value(std::int64_t{-10})},
    };
    for (const std::int64_t at : {std::int64_t{0}, kNodes / 2, kNodes - 1}) {
        cases.push_back({"an integral float", numbered(0), at, Value(static_cast<double>(at))});
        cases.push_back({"a float", numbered(0), at, Value(0.5)});
        cases.push_back({"a string", numbered(0), at, Value("k")});
        cases.push_back({"a missing key", numbered(0), at, Value()});
    }
    for (const Case& c : cases) {
        GraphBuilder g;
        for (std::int64_t i = 0; i < kNodes; ++i) {
            PropertyMap props{{"age", Value(i % 7)}, {"name", Value("n" + std::to_string(i))}};
            const Value key = i == c.at ? *c.twist : c.key(i);
            if (!key.is_null()) props.emplace("id", key);
            g.node("v" + std::to_string(i), label_set({"L"}), props);
        }
        // A node of another label does not count for L.
        g.node("other", label_set({"M"}), PropertyMap{{"id", Value(std::int64_t{1})}});
        const std::string name = std::string(c.what) + std::to_string(c.at);
        g.write(path(name));
        using VB = model::ValueBound;
        const auto probes = [&](const LazyGraphStore& s, bool range_first) {
            std::vector<std::optional<model::IdList>> out;
            if (range_first) out.push_back(s.lookup_node_range("L", "id", VB::included(c.key(10)), VB::unbounded()));
            for (const std::int64_t i : {std::int64_t{0}, std::int64_t{1}, kNodes / 2, kNodes - 1})
                out.push_back(s.lookup_node_eq("L", "id", c.key(i)));
            out.push_back(s.lookup_node_eq("L", "id", Value(std::int64_t{-999})));
            out.push_back(s.lookup_node_ordered("L", "id", true));
            return out;
        };
        const auto change = [](LazyGraphStore& s) {
            s.set_node_prop(1, "id", Value(std::int64_t{-999}));
            s.detach_delete_node(2);
            s.insert_node(label_set({"L"}), PropertyMap{{"id", Value(std::int64_t{0})}});
        };
        for (const bool changed : {false, true}) {
            const auto want = [&](bool range_first) {
                EnvGuard trace("KELVRA_TRACE_OPEN", "");
                ::testing::internal::CaptureStderr();
                LazyGraphStore eager = open_ok(path(name));
                (void)::testing::internal::GetCapturedStderr();
                if (changed) change(eager);
                return probes(eager, range_first);
            };
            for (const bool range_first : {false, true}) {
                // One store at a time holds the file.
                const auto wanted = want(range_first);
                LazyGraphStore deferred = open_ok(path(name));
                if (changed) change(deferred);
                EXPECT_EQ(probes(deferred, range_first), wanted)
                    << c.what << " at " << c.at << " changed " << changed << " range first " << range_first;
            }
        }
        // The cases without a twist other than the repeat qualify.
        if (c.at < 0) {
            LazyGraphStore s = open_ok(path(name));
            EXPECT_EQ(s.lookup_node_eq("L", "id", c.key(kNodes / 2)), ids({static_cast<std::uint32_t>(kNodes / 2)}))
                << c.what;
        }
    }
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
