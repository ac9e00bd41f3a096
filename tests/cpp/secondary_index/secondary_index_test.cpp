/*
 * Checks SecondaryIndex, which maps a (label, property) pair to node ids by property key, together
 * with the posting containers under it. build_declared reads candidates from nodes_with_label when
 * the label is listed there, and otherwise from nodes(). It keeps the nodes whose label set holds
 * the label and whose property converts to an IndexKey, and records a spec whose entry count is
 * the number of distinct keys. Lookups answer std::nullopt when no index of a usable kind exists
 * or a value cannot be a key; otherwise they return ids, an empty list when nothing matches.
 * Equality lookups prefer a hash index, while ranges and ordered entries need a B-tree.
 * HashPostings, SortedPostings and Posting are also tested on their own: unique keys, dense and
 * consecutive integer runs, appended postings and sorted copies.
 */
#include "store/secondary_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::store {
namespace {

using model::Value;
using Ids = std::vector<std::uint32_t>;
using VB = Bound<Value>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A graph with just what an index build reads. Labels listed in `label_scan`
// answer their node list from nodes_with_label; any other label answers
// nothing, which sends the build to the scan of every node.
struct FakeGraph {
    // A node keeps its labels in the given order and its properties by name.
    struct Node {
        std::vector<std::string> labels;
        support::HashMap<std::string, Value> props;
    };
    std::vector<Node> nodes_;
    // The transparent comparator std::less<> lets nodes_with_label search with a string_view
    // without making a string.
    std::map<std::string, Ids, std::less<>> label_scan;

    // Returns a copy of the listed ids, in the order they were listed.
    std::optional<Ids> nodes_with_label(std::string_view label) const {
        const auto it = label_scan.find(label);
        if (it == label_scan.end()) return std::nullopt;
        return it->second;
    }
    Ids nodes() const {
        Ids out;
        for (std::uint32_t i = 0; i < nodes_.size(); ++i) out.push_back(i);
        return out;
    }
    // An unlabeled node reads as star, and a labeled one as the set of its labels.
    types::LabelType node_labels(std::uint32_t node) const {
        const auto& labels = nodes_.at(node).labels;
        return labels.empty() ? types::LabelType::star() : types::LabelType::from_list(labels);
    }
    // Returns the properties by value, so each caller gets its own map.
    support::HashMap<std::string, Value> node_props(std::uint32_t node) const { return nodes_.at(node).props; }
};

// Sixteen nodes whose ids are their push order, as the trailing comments number them; every node
// except 6, 13 and 15 comes from person and is labeled only Person.
FakeGraph people() {
    FakeGraph g;
    // Every person carries the name n, so a name index holds one key; it carries an age only when
    // one is given.
    const auto person = [&](std::optional<Value> age) {
        FakeGraph::Node n{{"Person"}, {}};
        if (age) n.props.emplace("age", *age);
        n.props.emplace("name", Value("n"));
        g.nodes_.push_back(std::move(n));
    };
    person(Value(7));                  // 0
    person(Value(7.0));                // 1: the same key as 0
    person(Value(kNaN));               // 2
    person(Value("seven"));            // 3
    person(Value());                   // 4: null cannot be a key
    person(std::nullopt);              // 5: no age
    g.nodes_.push_back({{"Robot"}, {{"age", Value(7)}}});  // 6
    person(Value(-0.0));               // 7
    person(Value(0));                  // 8: the same key as 7
    person(Value(true));               // 9
    person(Value(false));              // 10
    person(Value(1e19));               // 11
    person(Value(2.5));                // 12
    g.nodes_.push_back({{"person"}, {{"age", Value(7)}}});  // 13: labels match exactly
    person(Value(model::List{Value(7)}));  // 14: a list cannot be a key
    g.nodes_.push_back({{"Staff", "Person"}, {{"age", Value(2.5)}}});  // 15
    return g;
}

// Runs the same checks for both index kinds, building each once from the label scan and once from
// the scan of every node.
TEST(SecondaryIndex, EqualityLookupsByKindAndCandidateSource) {
    for (const IndexKind kind : {IndexKind::Hash, IndexKind::BTree}) {
        for (const bool with_scan : {true, false}) {
            SCOPED_TRACE(std::string(index_kind_text(kind)) + (with_scan ? " label scan" : " full scan"));
            FakeGraph g = people();
            // The scan lists every Person node, including 4, 5 and 14, which yield no key, and 15,
            // which carries Staff as well; it leaves out 6 and 13.
            if (with_scan) g.label_scan["Person"] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 15};
            SecondaryIndex index;
            const auto spec = index.build_declared(g, "by_age", "Person", "age", kind);
            ASSERT_TRUE(spec.has_value()) << spec.error();
            // Eight entries: the eleven keyed Person nodes share the keys 7, NaN, seven, 0, true,
            // false, 1e19 and 2.5, with 7 and 7.0, 0 and -0.0, and the two 2.5 values each sharing
            // one key. The last field is false for a declared index and true for the prebuilt ones
            // below.
            EXPECT_EQ(*spec, (IndexSpec{"by_age", "Person", "age", 8, kind, false}));
            EXPECT_EQ(index.specs(), std::vector<IndexSpec>{*spec});

            const struct {
                Value value;
                Ids ids;
            } hits[] = {
                {Value(7), {0, 1}}, {Value(7.0), {0, 1}}, {Value(kNaN), {2}},    {Value(0), {7, 8}},
                {Value(-0.0), {7, 8}}, {Value("seven"), {3}}, {Value(1e19), {11}}, {Value(2.5), {12, 15}},
                {Value(true), {9}},  {Value(8), {}},          {Value("Seven"), {}},
            };
            // NaN finds its node because every NaN shares one key; a keyable value that no node
            // holds gives an empty list, not std::nullopt.
            for (const auto& h : hits) EXPECT_EQ(index.lookup_eq("Person", "age", h.value), h.ids) << h.value.debug_string();

            // Null, a list, a date and a node cannot be keys, so the index cannot answer for them.
            for (const Value& v : {Value(), Value(model::List{Value(7)}), Value::date(1), Value::node(0)})
                EXPECT_EQ(index.lookup_eq("Person", "age", v), std::nullopt) << v.debug_string();
            // Neither pair has an index, so both lookups answer std::nullopt.
            EXPECT_EQ(index.lookup_eq("Person", "name", Value("n")), std::nullopt);
            EXPECT_EQ(index.lookup_eq("Robot", "age", Value(7)), std::nullopt);
        }
    }
}

// When the label is listed, only the listed nodes are candidates.
TEST(SecondaryIndex, CandidateOrderIsTheLabelScanOrder) {
    FakeGraph g = people();
    g.label_scan["Person"] = {8, 7};
    SecondaryIndex index;
    ASSERT_TRUE(index.build_declared(g, "i", "Person", "age", IndexKind::Hash));
    // The posting keeps the scan order 8, 7, not the id order.
    EXPECT_EQ(index.lookup_eq("Person", "age", Value(0)), (Ids{8, 7}));
    // Nodes 0 and 1 were never scanned, so the key 7 finds nothing.
    EXPECT_EQ(index.lookup_eq("Person", "age", Value(7)), Ids{});
}

// label_set_has holds only for a name that appears in a plain label set or in a conjunction of
// labels, and names are case-sensitive; star, disjunction and negation name no labels.
TEST(SecondaryIndex, LabelSetMembershipIsExactOverLabelsAndConjunctions) {
    using L = types::LabelType;
    const std::vector<std::string> abc = {"A", "B", "C"};
    const struct {
        L labels;
        const char* label;
        bool has;
    } cases[] = {
        {L::from_list(abc), "A", true},
        {L::from_list(abc), "C", true},
        {L::from_list(abc), "b", false},
        {L::and_(L::from_list(abc), L::label("D")), "B", true},  // left operands are walked too
        {L::label("A"), "A", true},
        {L::star(), "A", false},
        {L::or_(L::label("A"), L::label("B")), "A", false},  // not a label set: no names
        {L::neg(L::label("A")), "A", false},
    };
    for (const auto& c : cases) EXPECT_EQ(label_set_has(c.labels, c.label), c.has) << c.labels.debug_string() << " " << c.label;
}

class BTreeIndex : public ::testing::Test {
protected:
    void SetUp() override {
        // Each index is built from its own fresh people() graph.
        ASSERT_TRUE(index.build_declared(people(), "by_age", "Person", "age", IndexKind::BTree));
        ASSERT_TRUE(index.build_declared(people(), "h", "Person", "name", IndexKind::Hash));
    }
    SecondaryIndex index;
};

// Entries follow the key order: numbers by value, so Int 0 comes before Float 2.5 before Int 7,
// then NaN, the string, and false before true.
TEST_F(BTreeIndex, OrderedEntriesPutNumbersThenStringsThenBools) {
    const auto entries = index.ordered_entries("Person", "age");
    ASSERT_TRUE(entries.has_value());
    std::vector<std::pair<IndexKey, Ids>> expected = {
        {IndexKey::make_int(0), {7, 8}},     {IndexKey::make_float(2.5), {12, 15}},
        {IndexKey::make_int(7), {0, 1}},     {IndexKey::make_float(1e19), {11}},
        {IndexKey::make_float(kNaN), {2}},   {IndexKey::make_str("seven"), {3}},
        {IndexKey::make_bool(false), {10}},  {IndexKey::make_bool(true), {9}},
    };
    EXPECT_EQ(*entries, expected);
    EXPECT_EQ(index.ordered_entries("Person", "name"), std::nullopt);  // hash only
}

// A range returns the postings of every key it covers, joined in key order.
TEST_F(BTreeIndex, RangesHonourBoundsAndAnswerNothingWithoutAKey) {
    const struct {
        VB lower, upper;
        std::optional<Ids> ids;
    } cases[] = {
        {VB::unbounded(), VB::unbounded(), Ids{7, 8, 12, 15, 0, 1, 11, 2, 3, 10, 9}},
        {VB::included(Value(0)), VB::excluded(Value(7)), Ids{7, 8, 12, 15}},
        {VB::excluded(Value(-0.0)), VB::included(Value(7.0)), Ids{12, 15, 0, 1}},
        {VB::included(Value(3)), VB::unbounded(), Ids{0, 1, 11, 2, 3, 10, 9}},
        {VB::unbounded(), VB::excluded(Value("")), Ids{7, 8, 12, 15, 0, 1, 11, 2}},
        {VB::excluded(Value(1e300)), VB::excluded(Value("z")), Ids{2, 3}},
        {VB::included(Value(false)), VB::included(Value(true)), Ids{10, 9}},
        {VB::included(Value(2.5)), VB::included(Value(2.5)), Ids{12, 15}},
        {VB::included(Value(100)), VB::included(Value(200)), Ids{}},
        // Inverted and empty ranges answer [] without walking.
        {VB::included(Value(7)), VB::included(Value(0)), Ids{}},
        {VB::included(Value(true)), VB::included(Value(0)), Ids{}},
        {VB::excluded(Value(7)), VB::excluded(Value(7)), Ids{}},
        {VB::included(Value(7)), VB::excluded(Value(7)), Ids{}},
        // A bound that cannot be a key: no usable index.
        {VB::included(Value()), VB::unbounded(), std::nullopt},
        {VB::unbounded(), VB::excluded(Value::date(3)), std::nullopt},
        {VB::included(Value(9)), VB::included(Value(model::List{})), std::nullopt},
    };
    // Worked example: an excluded -0.0 normalizes to an excluded Int 0, which drops 7 and 8, and
    // an included 7.0 becomes an included Int 7, which keeps 0 and 1. An excluded 1e300 lies above
    // 1e19 but below NaN, and an excluded z lies above seven, so that range gives 2 and 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lower.value.debug_string() + " .. " + c.upper.value.debug_string());
        EXPECT_EQ(index.lookup_range("Person", "age", c.lower, c.upper), c.ids);
    }
    // The name index is hash only and Robot has no index, so neither answers a range.
    EXPECT_EQ(index.lookup_range("Person", "name", VB::unbounded(), VB::unbounded()), std::nullopt);
    EXPECT_EQ(index.lookup_range("Robot", "age", VB::unbounded(), VB::unbounded()), std::nullopt);
}

// Refusal depends on label, property and kind, not on the name: x and y differ from the existing
// names and are still refused.
TEST(SecondaryIndex, SameKindTwiceIsRefusedOtherKindCoexists) {
    const FakeGraph g = people();
    SecondaryIndex index;
    // default_index_name joins label, property and kind, as the names checked at the end show.
    ASSERT_TRUE(index.build_declared(g, default_index_name("Person", "age", IndexKind::Hash), "Person", "age",
                                     IndexKind::Hash));
    EXPECT_EQ(index.build_declared(g, "x", "Person", "age", IndexKind::Hash),
              std::unexpected(std::string("a Hash index already exists on (:Person {age}); drop it first")));
    ASSERT_TRUE(index.build_declared(g, default_index_name("Person", "age", IndexKind::BTree), "Person", "age",
                                     IndexKind::BTree));
    EXPECT_EQ(index.build_declared(g, "y", "Person", "age", IndexKind::BTree),
              std::unexpected(std::string("a BTree index already exists on (:Person {age}); drop it first")));

    // Automatic indexes count too.
    index.insert_prebuilt("Robot", "age", IndexKind::BTree, 1, std::nullopt, SortedPostings{});
    EXPECT_EQ(index.build_declared(g, "z", "Robot", "age", IndexKind::BTree),
              std::unexpected(std::string("a BTree index already exists on (:Robot {age}); drop it first")));

    std::vector<std::string> names;
    for (const auto& s : index.specs()) names.push_back(s.name);
    // Specs keep creation order, and the refused builds added none.
    EXPECT_EQ(names, (std::vector<std::string>{"Person_age_hash", "Person_age_btree", "Robot_age_auto_btree"}));
}

TEST(SecondaryIndex, LabelNoNodeCarriesGivesAnEmptyIndex) {
    SecondaryIndex index;
    const auto spec = index.build_declared(people(), "none", "Ghost", "age", IndexKind::BTree);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->entries, 0U);
    EXPECT_EQ(index.lookup_eq("Ghost", "age", Value(1)), Ids{});
    EXPECT_EQ(index.lookup_range("Ghost", "age", VB::unbounded(), VB::unbounded()), Ids{});
    EXPECT_EQ(index.ordered_entries("Ghost", "age"), SecondaryIndex::OrderedEntries{});
}

// Two indexes share the name ix; drop_named removes one index per call, the earliest first.
TEST(SecondaryIndex, DropRemovesTheFirstIndexOfThatName) {
    const FakeGraph g = people();
    SecondaryIndex index;
    ASSERT_TRUE(index.build_declared(g, "ix", "Person", "age", IndexKind::Hash));
    ASSERT_TRUE(index.build_declared(g, "ix", "Robot", "age", IndexKind::Hash));
    index.insert_prebuilt("Person", "name", IndexKind::Hash, 1, HashPostings{}, std::nullopt);
    const auto before = index.specs();

    // Names compare case-sensitively, so IX drops nothing and the specs stay as they were.
    EXPECT_FALSE(index.drop_named("IX"));
    EXPECT_EQ(index.specs(), before);

    EXPECT_TRUE(index.drop_named("ix"));
    // The Person age index is gone, while the Robot one still answers.
    EXPECT_EQ(index.lookup_eq("Person", "age", Value(7)), std::nullopt);
    EXPECT_EQ(index.lookup_eq("Robot", "age", Value(7)), Ids{6});
    ASSERT_EQ(index.specs().size(), 2U);
    EXPECT_EQ(index.specs()[0].label, "Robot");
    EXPECT_EQ(index.specs()[1].name, "Person_name_auto_hash");

    EXPECT_TRUE(index.drop_named("Person_name_auto_hash"));
    // The second ix drop removes the Robot index, which leaves no spec and no indexed pair.
    EXPECT_TRUE(index.drop_named("ix"));
    EXPECT_TRUE(index.specs().empty());
    EXPECT_TRUE(index.indexed_pairs().empty());
}

// A prebuilt index keeps only the postings of its own kind; equality lookups prefer a hash index,
// while range lookups need the B-tree.
TEST(SecondaryIndex, PrebuiltIndexesAndHashPreference) {
    HashPostings hash;
    add_posting(hash, IndexKey::make_int(1), 10);
    SortedPostings btree;
    add_posting(btree, IndexKey::make_int(1), 20);

    SecondaryIndex index;
    index.insert_prebuilt("L", "p", IndexKind::BTree, 1, hash, btree);  // hash postings discarded
    EXPECT_FALSE(index.has_index("L", "p", IndexKind::Hash));
    EXPECT_EQ(index.lookup_eq("L", "p", Value(1)), Ids{20});
    index.insert_prebuilt("L", "p", IndexKind::Hash, 1, hash, std::nullopt);
    EXPECT_EQ(index.lookup_eq("L", "p", Value(1)), Ids{10});  // the hash index answers first
    // Ranges still read the B-tree postings, which hold node 20.
    EXPECT_EQ(index.lookup_range("L", "p", VB::unbounded(), VB::unbounded()), Ids{20});

    // A second prebuilt index of a kind replaces the postings and adds a spec.
    SortedPostings other;
    add_posting(other, IndexKey::make_int(2), 30);
    // The count 5 goes into a new spec, and the older B-tree spec stays listed.
    index.insert_prebuilt("L", "p", IndexKind::BTree, 5, std::nullopt, std::move(other));
    EXPECT_EQ(index.lookup_range("L", "p", VB::unbounded(), VB::unbounded()), Ids{30});
    EXPECT_EQ(index.specs(), (std::vector<IndexSpec>{{"L_p_auto_btree", "L", "p", 1, IndexKind::BTree, true},
                                                     {"L_p_auto_hash", "L", "p", 1, IndexKind::Hash, true},
                                                     {"L_p_auto_btree", "L", "p", 5, IndexKind::BTree, true}}));

    // A prebuilt index of a kind without postings of that kind installs no map.
    index.insert_prebuilt("M", "q", IndexKind::Hash, 0, std::nullopt, SortedPostings{});
    EXPECT_EQ(index.lookup_eq("M", "q", Value(1)), std::nullopt);
    // The M, q call installed no map, so only L, p counts as indexed.
    EXPECT_EQ(index.indexed_pairs(), (IndexPairSet{{"L", "p"}}));
}

// A hash index over keys of one node each: every key is found with its node,
// keys of different kinds with the same bits stay apart, a key repeated far
// from its first place is refused, and a change or a B-tree made from it
// keeps every entry.
TEST(HashPostings, OverKeysOfOneNodeEach) {
    using K = IndexKeyView::Kind;
    // Turns a value into a borrowed view, which every value looked up here has, and copies the ids
    // that find returns.
    const auto found = [](const HashPostings& h, const Value& v) {
        std::uint32_t held = 0;
        const auto ids = h.find(*IndexKeyView::of_value(v), held);
        return Ids(ids.begin(), ids.end());
    };
    // Keys (kKeys - i) * 7919 run from 7919 * 50000 down to 7919, distinct and widely spaced, each
    // with node i.
    constexpr std::uint32_t kKeys = 50000;
    std::vector<KeyedNode> entries;
    for (std::uint32_t i = 0; i < kKeys; ++i) entries.push_back({(kKeys - i) * 7919ULL, i, 0, K::Int});
    // A Bool key here and an Int key below share the bits 1, and a Float key is added as well: the
    // same bits in different kinds must not collide.
    entries.push_back({1, kKeys, 0, K::Bool});
    entries.push_back({IndexKey::make_float(1.5).view().bits, kKeys + 1, 0, K::Float});
    entries.push_back({1, kKeys + 2, 0, K::Int});

    std::vector<KeyedNode> repeated = entries;
    // 7919 * kKeys is the key of i = 0, the very first entry, so the repeat sits far from where
    // the key first appeared.
    repeated.push_back({7919ULL * kKeys, 9, 0, K::Int});
    EXPECT_FALSE(HashPostings::over_unique(std::move(repeated)).has_value());
    EXPECT_TRUE(HashPostings::over_unique({}).has_value());

    std::optional<HashPostings> h = HashPostings::over_unique(entries);
    ASSERT_TRUE(h.has_value());
    // 50003 keys: the 50000 spaced integers and the three extra entries.
    EXPECT_EQ(h->size(), kKeys + 3);
    for (std::uint32_t i = 0; i < kKeys; i += 997)
        EXPECT_EQ(found(*h, Value(static_cast<std::int64_t>((kKeys - i) * 7919ULL))), Ids{i});
    EXPECT_EQ(found(*h, Value(true)), Ids{kKeys});
    EXPECT_EQ(found(*h, Value(1.5)), Ids{kKeys + 1});
    // 1.0 normalizes to Int 1, so it finds the Int entry and not the Bool one with the same bits.
    EXPECT_EQ(found(*h, Value(1.0)), Ids{kKeys + 2});
    // false, 2 and the string 1 match no stored pair of kind and bits.
    EXPECT_EQ(found(*h, Value(false)), Ids{});
    EXPECT_EQ(found(*h, Value(2)), Ids{});
    EXPECT_EQ(found(*h, Value("1")), Ids{});

    const SortedPostings sorted = SortedPostings::copy_of(*h);
    ASSERT_EQ(sorted.size(), kKeys + 3);
    // Int 1 is the smallest key, below Float 1.5 and every multiple of 7919, and Bool true is the
    // largest.
    EXPECT_EQ(sorted.begin()->first, IndexKey::make_int(1));
    EXPECT_EQ((sorted.end() - 1)->first, IndexKey::make_bool(true));
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return IndexKey::cmp(a.first, b.first) < 0;
    }));

    add_posting(*h, IndexKey::make_int(1), 7);
    // Adding to an existing key appends the node after the first one and leaves the key count
    // unchanged.
    EXPECT_EQ(found(*h, Value(1)), (Ids{kKeys + 2, 7}));
    // 7919 * 3 is the key of i = kKeys - 3.
    EXPECT_EQ(found(*h, Value(7919 * 3)), Ids{kKeys - 3});
    EXPECT_EQ(h->size(), kKeys + 3);
}

// Integer keys that fill at least half of their range, negative ones and
// gaps included: every key and no other is found, lookups outside the range
// or of another kind find nothing, a repeated key is refused, and the
// entries survive a change and a B-tree made from them.
TEST(HashPostings, OverDenseIntegerKeys) {
    using K = IndexKeyView::Kind;
    const auto found = [](const HashPostings& h, const Value& v) {
        std::uint32_t held = 0;
        const auto ids = h.find(*IndexKeyView::of_value(v), held);
        return Ids(ids.begin(), ids.end());
    };
    std::vector<KeyedNode> entries;
    // Keys from 9 down to -10, skipping multiples of 3, give thirteen of twenty values; each is
    // stored as its bit pattern with node key + 10.
    for (std::int64_t key = 9; key >= -10; --key)
        if (key % 3 != 0) entries.push_back({static_cast<std::uint64_t>(key), static_cast<std::uint32_t>(key + 10)});
    std::optional<HashPostings> h = HashPostings::over_unique(entries);
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->size(), entries.size());
    // The sweep goes two past each end, so lookups outside the range are checked too.
    for (std::int64_t key = -12; key <= 12; ++key) {
        const bool present = key >= -10 && key <= 9 && key % 3 != 0;
        EXPECT_EQ(found(*h, Value(key)), present ? Ids{static_cast<std::uint32_t>(key + 10)} : Ids{}) << key;
    }
    // 2.0 normalizes to Int 2, the key of node 12; 2.5 stays Float and finds nothing.
    EXPECT_EQ(found(*h, Value(2.0)), Ids{12});
    EXPECT_EQ(found(*h, Value(2.5)), Ids{});
    EXPECT_EQ(found(*h, Value(true)), Ids{});
    // kMin lies far below the range of the keys.
    EXPECT_EQ(found(*h, Value(std::numeric_limits<std::int64_t>::min())), Ids{});

    std::vector<KeyedNode> repeated = entries;
    // -10 is already present, with node 0.
    repeated.push_back({static_cast<std::uint64_t>(-10), 99, 0, K::Int});
    EXPECT_FALSE(HashPostings::over_unique(repeated).has_value());
    // The extremes of the integers span no table of nodes.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::vector<KeyedNode> extremes = {{static_cast<std::uint64_t>(kMin), 1},
                                             {static_cast<std::uint64_t>(kMax), 2}};
    std::optional<HashPostings> wide = HashPostings::over_unique(extremes);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(found(*wide, Value(kMax)), Ids{2});
    // 0 lies between the two extremes but was never stored.
    EXPECT_EQ(found(*wide, Value(0)), Ids{});

    const SortedPostings sorted = SortedPostings::copy_of(*h);
    ASSERT_EQ(sorted.size(), entries.size());
    EXPECT_EQ(sorted.begin()->first, IndexKey::make_int(-10));
    // The largest key is 8, since 9 is a multiple of 3 and was left out.
    EXPECT_EQ((sorted.end() - 1)->first, IndexKey::make_int(8));
    // 100 lies outside the dense range; once added it is found, the old keys stay, and the count
    // grows by one.
    add_posting(*h, IndexKey::make_int(100), 5);
    EXPECT_EQ(found(*h, Value(100)), Ids{5});
    EXPECT_EQ(found(*h, Value(-1)), Ids{9});
    EXPECT_EQ(h->size(), entries.size() + 1);
}

// Consecutive keys over a list of nodes, in each form the table takes:
// nodes that follow each other (no table), nodes with a gap, and a run that
// ends at the largest id. Every key finds its node, keys outside the run or
// of another kind find nothing, and every entry survives a change and a
// B-tree made from them.
TEST(HashPostings, OverConsecutiveIntegerKeys) {
    const auto found = [](const HashPostings& h, const Value& v) {
        std::uint32_t held = 0;
        const auto ids = h.find(*IndexKeyView::of_value(v), held);
        return Ids(ids.begin(), ids.end());
    };
    // Keys run from -3 upward, one per node in list order: -3 goes to nodes[0], and so on up to 1
    // for nodes[4].
    constexpr std::int64_t kFrom = -3;
    const std::vector<Ids> lists = {{7, 8, 9, 10, 11}, {7, 8, 10, 11, 12}, {0xFFFFFFFAU, 0xFFFFFFFBU, 0xFFFFFFFCU,
                                                                              0xFFFFFFFDU, 0xFFFFFFFEU}};
    for (const Ids& nodes : lists) {
        // nodes[1] tells the three lists apart in failure output.
        SCOPED_TRACE(nodes[1]);
        // The first key is passed as the two's-complement bits of -3.
        HashPostings h = HashPostings::over_consecutive_ints(static_cast<std::uint64_t>(kFrom), nodes);
        EXPECT_EQ(h.size(), nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(found(h, Value(kFrom + static_cast<std::int64_t>(i))), Ids{nodes[i]});
        EXPECT_EQ(found(h, Value(kFrom - 1)), Ids{});
        EXPECT_EQ(found(h, Value(kFrom + 5)), Ids{});
        EXPECT_EQ(found(h, Value(std::numeric_limits<std::int64_t>::max())), Ids{});
        // -2.0 normalizes to Int -2, the second key, so it finds nodes[1].
        EXPECT_EQ(found(h, Value(-2.0)), Ids{nodes[1]});
        EXPECT_EQ(found(h, Value(true)), Ids{});

        std::vector<std::pair<std::int64_t, std::uint32_t>> entries;
        // for_each visits every key with its posting; the bits are read back as signed integers
        // and sorted, because the visiting order is not checked.
        h.for_each([&](const IndexKey& k, const Posting& p) {
            entries.emplace_back(static_cast<std::int64_t>(k.view().bits), p.ids()[0]);
        });
        std::ranges::sort(entries);
        ASSERT_EQ(entries.size(), nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i)
            EXPECT_EQ(entries[i], std::pair(kFrom + static_cast<std::int64_t>(i), nodes[i]));
        const SortedPostings sorted = SortedPostings::copy_of(h);
        EXPECT_EQ(sorted.size(), nodes.size());

        add_posting(h, IndexKey::make_int(100), 5);
        EXPECT_EQ(found(h, Value(100)), Ids{5});
        // The added key 100 leaves the run intact: key 1 still finds nodes[4].
        EXPECT_EQ(found(h, Value(kFrom + 4)), Ids{nodes[4]});
        EXPECT_EQ(h.size(), nodes.size() + 1);
    }
    // An empty node list gives an empty table.
    EXPECT_EQ(HashPostings::over_consecutive_ints(0, {}).size(), 0U);
}

// A Posting built from one id holds a single id; pushes grow it in push order, and a copy taken
// before the last push does not see that push.
TEST(Posting, OneBecomesManyAndCopiesAreDeep) {
    Posting p(4);
    EXPECT_TRUE(p.is_one());
    p.push(2);
    p.push(9);
    EXPECT_FALSE(p.is_one());
    Posting copy = p;
    p.push(1);
    EXPECT_EQ(Ids(copy.ids().begin(), copy.ids().end()), (Ids{4, 2, 9}));
    EXPECT_EQ(Ids(p.ids().begin(), p.ids().end()), (Ids{4, 2, 9, 1}));
}

// 3 and 3.0 normalize to one Int key, which therefore holds two nodes; keys follow the full order:
// Float 1.5, Int 3, the strings, then false.
TEST(SortedPostings, StaysSortedWhenFilledOutOfOrder) {
    SortedPostings m;
    for (const auto& [v, node] : std::vector<std::pair<Value, std::uint32_t>>{
             {Value("b"), 1}, {Value(3), 2}, {Value(false), 3}, {Value(1.5), 4}, {Value(3.0), 5}, {Value("a"), 6}})
        add_posting(m, *IndexKey::from_value(v), node);
    std::vector<std::string> keys;
    for (const auto& [k, p] : m) keys.push_back(k.debug_string() + ":" + std::to_string(p.size()));
    EXPECT_EQ(keys, (std::vector<std::string>{"Float(1.5):1", "Int(3):2", "Str(\"a\"):1", "Str(\"b\"):1",
                                              "Bool(false):1"}));
    m.insert_posting(IndexKey::make_int(3), Posting(7));  // replaces
    // After the replacement the key holds only node 7.
    EXPECT_EQ(m.find(IndexKey::make_int(3).view())->size(), 1U);
}

// A bulk build sorts integer keys by value (signed, the extremes included)
// and keys of mixed kinds by the full order; each posting stays with its key.
TEST(SortedPostings, BulkBuildsOrderKeysAsLookupsDo) {
    // The first list holds only integers, the extremes included; the second mixes the Int, Str,
    // Float and Bool kinds.
    const std::vector<std::vector<Value>> cases{
        {Value(3), Value(std::numeric_limits<std::int64_t>::min()), Value(-7), Value(0),
         Value(std::numeric_limits<std::int64_t>::max()), Value(-1)},
        {Value(3), Value("a"), Value(-2.5), Value(-7), Value(true)},
    };
    for (const std::vector<Value>& values : cases) {
        HashPostings hash;
        // insert_new adds each key with its position in values as the node.
        for (std::uint32_t node = 0; node < values.size(); ++node)
            ASSERT_TRUE(hash.insert_new(*IndexKey::from_value(values[node]), node));
        // A key that is already present is refused.
        EXPECT_FALSE(hash.insert_new(*IndexKey::from_value(values[0]), 99));
        const SortedPostings sorted = SortedPostings::copy_of(hash);
        ASSERT_EQ(sorted.entries().size(), values.size());
        // Each key must sort strictly above the one before it, by the comparison that lookups use.
        for (std::size_t i = 1; i < sorted.entries().size(); ++i)
            EXPECT_TRUE(IndexKey::cmp(sorted.entries()[i - 1].first, sorted.entries()[i].first) < 0) << i;
        // The posting's node indexes values, so each key must be the key of the value it came
        // from.
        for (const auto& [key, posting] : sorted.entries())
            EXPECT_EQ(key, *IndexKey::from_value(values[posting.ids()[0]]));
    }
}

}  // namespace
}  // namespace kelvra::store
