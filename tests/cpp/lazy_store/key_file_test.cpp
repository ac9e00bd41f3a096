// The key file beside a database: a lookup's first build of a pair's
// automatic indexes after a reopen, answered from it, equals the build from
// the records; a file that is damaged, of another graph or otherwise off is
// ignored; a save carries over the entries of the pairs it keeps as stored.
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "lazy_fixture.hpp"
#include "store/auto_index_cache.hpp"

namespace kelvra::testing {
namespace {

namespace kai = store::auto_index_cache;
using kai::PairKeys;
using store::IndexKind;
using Shape = PairKeys::Shape;

// Replaces the file at p with exactly these bytes, truncating whatever was there, so each case
// below is judged on its own bytes alone.
void put_file(const std::string& p, std::span<const std::uint8_t> bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string render(const model::Value& v) { return v.to_string(); }

// Everything a pair's automatic indexes answer: their specs, the hits of
// every probe value, and the ordered entries where a B-tree index is.
std::string describe(const std::optional<store::SecondaryIndex>& built, const std::string& label,
                     const std::string& prop, const std::vector<Value>& probes) {
    // A build that returns nothing prints absent, so a missing build never compares equal to a
    // present one.
    if (!built) return "absent";
    std::ostringstream out;
    // Each spec gives name, label.prop, entry count and the kind as an integer, so a difference in
    // any of them shows in the text.
    for (const store::IndexSpec& s : built->specs())
        out << s.name << " " << s.label << "." << s.prop << " " << s.entries << " " << static_cast<int>(s.kind) << ";";
    for (const Value& v : probes) {
        out << " " << render(v) << ":";
        // Hits are listed in the order lookup_eq returns them; an empty optional prints none.
        if (auto hits = built->lookup_eq(label, prop, v)) {
            for (std::uint32_t id : *hits) out << id << ",";
        } else {
            out << "none";
        }
    }
    // Ordered entries are appended only when ordered_entries gives a value, listing ids key by
    // key, so the B-tree's order is compared as well.
    if (auto ordered = built->ordered_entries(label, prop)) {
        out << " ordered";
        for (const auto& [key, ids] : *ordered)
            for (std::uint32_t id : ids) out << " " << id;
    }
    return out.str();
}

// A graph of `n` nodes labelled P, with a node labelled Q after every third
// one (so that P's list is not the node ids), P's property k from `key`.
GraphBuilder keyed_graph(std::size_t n, const std::function<std::optional<Value>(std::size_t)>& key) {
    GraphBuilder g;
    // For i = 0..3 the ids run p0 = 0, q0 = 1, p1 = 2, p2 = 3, p3 = 4, q3 = 5, so P's nodes are
    // not ids 0..n-1. Every P node has other = 7 and gets k only where key returns a value; Q
    // nodes carry the string x under k.
    for (std::size_t i = 0; i < n; ++i) {
        PropertyMap props{{"other", Value(std::int64_t{7})}};
        if (std::optional<Value> k = key(i)) props.emplace("k", *k);
        g.node("p" + std::to_string(i), label_set({"P"}), std::move(props));
        if (i % 3 == 0) g.node("q" + std::to_string(i), label_set({"Q"}), PropertyMap{{"k", Value("x")}});
    }
    return g;
}

class KeyFile : public LazyStoreTest {
protected:
    // Writes `g` at `db`, in place of the database and key file there.
    void rewrite(const GraphBuilder& g, const std::string& db) {
        // Both files are removed before the write so that a key file left by an earlier case is
        // never read against the new database.
        std::filesystem::remove(db);
        std::filesystem::remove(kai::path_for(db));
        g.write(db);
    }

    std::string kai_path() const { return kai::path_for(path()); }
    // Takes the stored graph's identity, its graph id and node and edge counts, which a key file
    // is encoded against and read against.
    static kai::StoredGraph graph_of(const store::LazyGraphStore& s) { return *s.key_file_graph(); }

    // The build of (label, prop) in a fresh open of the database at `db`.
    std::string build_in_fresh_open(const std::string& db, const std::string& label, const std::string& prop,
                                    IndexKind kind, const std::vector<Value>& probes) {
        // Each call opens its own store, so the build in it is the first for that pair since the
        // open and is answered from the key file or from the records.
        store::LazyGraphStore s = open_ok(db);
        return describe(s.build_auto_indexes_of_pair(label, prop, kind), label, prop, probes);
    }
    std::string build_in_fresh_open(IndexKind kind, const std::vector<Value>& probes) {
        return build_in_fresh_open(path(), "P", "k", kind, probes);
    }
    // The build from the records: the key file removed first.
    std::string record_build(const std::string& db, const std::string& label, const std::string& prop,
                             IndexKind kind, const std::vector<Value>& probes) {
        // With the key file gone, the fresh open has only the records to build from, which gives
        // the reference answer.
        std::filesystem::remove(kai::path_for(db));
        return build_in_fresh_open(db, label, prop, kind, probes);
    }
    std::string record_build(IndexKind kind, const std::vector<Value>& probes) {
        return record_build(path(), "P", "k", kind, probes);
    }
};

TEST_F(KeyFile, AnswersEqualTheRecordBuildForEveryShapeOfKey) {
    constexpr std::size_t n = 40;
    struct Case {
        const char* name;
        std::function<std::optional<Value>(std::size_t)> key;
        std::optional<Shape> recorded;  // none: the build leaves no entry
    };
    const std::vector<Case> cases = {
        {"consecutive", [](std::size_t i) { return Value(static_cast<std::int64_t>(100 + i)); }, Shape::Consecutive},
        {"consecutive through zero", [](std::size_t i) { return Value(static_cast<std::int64_t>(i) - 5); },
         Shape::Consecutive},
        {"shuffled", [](std::size_t i) { return Value(static_cast<std::int64_t>((i * 7) % n) * 3 - 20); },
         Shape::Column},
        {"up by one past the largest key",
         [](std::size_t i) {
             // from is INT64_MAX - 1 as unsigned; adding i and converting back gives INT64_MAX -
             // 1, INT64_MAX, then wraps to INT64_MIN, INT64_MIN + 1 and on: distinct keys that are
             // not consecutive as integers, hence Column.
             const auto from = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - 1);
             return Value(static_cast<std::int64_t>(from + i));
         },
         Shape::Column},
        {"duplicates", [](std::size_t i) { return Value(static_cast<std::int64_t>(i / 2)); }, Shape::NotKey},
        {"one missing",
         [](std::size_t i) { return i == 17 ? std::nullopt : std::optional(Value(static_cast<std::int64_t>(i))); },
         Shape::NotKey},
        {"strings", [](std::size_t i) { return Value("s" + std::to_string(i)); }, std::nullopt},
        {"repeated strings", [](std::size_t i) { return Value("s" + std::to_string(i % 5)); }, Shape::NotKey},
        {"ints and floats",
         [](std::size_t i) { return i % 2 == 0 ? Value(static_cast<std::int64_t>(i)) : Value(0.5 + i); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewrite(keyed_graph(n, c.key), path());
        // Probes that miss in most cases (-1, s3, 3.5) plus every key the case stores, so each hit
        // list is compared.
        std::vector<Value> probes = {Value(std::int64_t{-1}), Value("s3"), Value(3.5)};
        for (std::size_t i = 0; i < n; ++i)
            if (auto k = c.key(i)) probes.push_back(*k);
        for (const IndexKind kind : {IndexKind::Hash, IndexKind::BTree}) {
            // The reference build runs from the records with no key file present; nothing else
            // builds before the read below, so any entry read there is the one this build left.
            const std::string expected = record_build(kind, probes);
            std::optional<PairKeys> entry;
            {
                // The store is opened only for its graph identity and is closed at the end of the
                // block, before the next open.
                store::LazyGraphStore s = open_ok(path());
                entry = kai::read_pair(kai_path(), graph_of(s), "P", "k");
            }
            // An entry exists exactly when the case names a shape: strings and mixed ints and
            // floats leave none.
            ASSERT_EQ(entry.has_value(), c.recorded.has_value());
            if (entry) {
                EXPECT_EQ(entry->shape, *c.recorded);
                // count is n in every case, even for one missing, where only 39 of the 40 P nodes
                // have k, so it counts the label's nodes rather than the keys.
                EXPECT_EQ(entry->count, n);
            }
            // A fresh open now finds the entry, and its build must give the same describe text as
            // the record build.
            EXPECT_EQ(build_in_fresh_open(kind, probes), expected);
        }
    }
}

TEST_F(KeyFile, ADamagedOrForeignFileIsIgnored) {
    constexpr std::size_t n = 30;
    // Keys 100..129 are consecutive; the probes hit the first and the last key and miss with 1000.
    rewrite(keyed_graph(n, [](std::size_t i) { return Value(static_cast<std::int64_t>(100 + i)); }), path());
    const std::vector<Value> probes = {Value(std::int64_t{100}), Value(std::int64_t{129}), Value(std::int64_t{1000})};
    const std::string expected = record_build(IndexKind::BTree, probes);
    kai::StoredGraph graph;
    {
        store::LazyGraphStore s = open_ok(path());
        graph = graph_of(s);
    }
    // Files whose entry, if taken, would tell that the pair is no key, or
    // that its keys past the first go from 1001 on.
    PairKeys lie{"P", "k", Shape::NotKey, n, 0, {}};
    // Fields are label, prop, shape, count, first key and the column's keys; column_lie keeps the
    // true first key 100 and then lists 1001..1029.
    PairKeys column_lie{"P", "k", Shape::Column, n, 0, {100}};
    for (std::uint64_t i = 1; i < n; ++i) column_lie.keys.push_back(1000 + i);
    const std::vector<std::uint8_t> good = kai::encode(std::span(&lie, 1), graph);
    const std::vector<std::uint8_t> good_column = kai::encode(std::span(&column_lie, 1), graph);
    // Both are taken whole.
    for (const auto* bytes : {&good, &good_column}) {
        put_file(kai_path(), *bytes);
        EXPECT_NE(build_in_fresh_open(IndexKind::BTree, probes), expected);
    }

    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> bad;
    // Each of these cuts the NotKey file short, from empty up to one byte missing.
    for (std::size_t keep : {std::size_t{0}, std::size_t{7}, std::size_t{47}, std::size_t{48}, good.size() - 1})
        bad.emplace_back("truncated to " + std::to_string(keep), std::vector(good.begin(), good.begin() + keep));
    bad.emplace_back("column cut short", std::vector(good_column.begin(), good_column.end() - 8));
    for (std::size_t at : {std::size_t{3}, std::size_t{8}, std::size_t{16}, std::size_t{24}, std::size_t{32},
                           std::size_t{40}, std::size_t{kai::kHeaderSize + 24}, good.size() - 2}) {
        std::vector<std::uint8_t> flipped = good;
        // XOR with 0x10 changes one bit at each chosen offset, from the start of the file to two
        // bytes before its end.
        flipped[at] ^= 0x10;
        bad.emplace_back("byte " + std::to_string(at) + " flipped", std::move(flipped));
    }
    {
        std::vector<std::uint8_t> flipped = good_column;
        flipped[good_column.size() - 3] ^= 1;
        bad.emplace_back("column byte flipped", std::move(flipped));
    }
    kai::StoredGraph other = graph;
    // The same entry and counts, encoded under a graph id one higher.
    ++other.graph_id;
    bad.emplace_back("another graph id", kai::encode(std::span(&lie, 1), other));
    PairKeys counted = lie;
    counted.count = n - 1;
    bad.emplace_back("another node count", kai::encode(std::span(&counted, 1), graph));
    PairKeys overflowing{"P", "k", Shape::Consecutive, n, 0, {}};
    // Thirty consecutive keys from INT64_MAX - 3 would run past INT64_MAX, so this entry is
    // expected to be ignored.
    overflowing.from = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - 3);
    bad.emplace_back("keys past the largest", kai::encode(std::span(&overflowing, 1), graph));
    PairKeys wrong_first{"P", "k", Shape::Consecutive, n, 1000, {}};
    // Consecutive keys from 1000 do not match the stored first key 100.
    bad.emplace_back("another first key", kai::encode(std::span(&wrong_first, 1), graph));
    PairKeys wrong_first_column = column_lie;
    // The column's first key, 99, differs from the stored 100, while the rest stays unchanged.
    wrong_first_column.keys[0] = 99;
    bad.emplace_back("another first key in a column", kai::encode(std::span(&wrong_first_column, 1), graph));
    PairKeys column_short = column_lie;
    column_short.keys.pop_back();
    // One key fewer, with the count lowered to match, still disagrees with the graph's 30 P nodes.
    column_short.count = n - 1;
    bad.emplace_back("short column", kai::encode(std::span(&column_short, 1), graph));
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        put_file(kai_path(), bytes);
        // Every damaged or mismatched file must give exactly the record build.
        EXPECT_EQ(build_in_fresh_open(IndexKind::BTree, probes), expected);
    }

    // Another database with the same counts and its own key file, copied in
    // place of this one's: its graph id differs.
    const std::string other_db = path("other");
    // Keys 1000..1029 in a graph of the same shape, so node and edge counts match and only the
    // graph id tells the two key files apart once one is copied over the other.
    keyed_graph(n, [](std::size_t i) { return Value(static_cast<std::int64_t>(1000 + i)); }).write(other_db);
    {
        store::LazyGraphStore s = open_ok(other_db);
        // This build leaves the other database's key file, which is copied over this one's below.
        ASSERT_TRUE(s.build_auto_indexes_of_pair("P", "k", IndexKind::BTree));
        ASSERT_EQ(s.node_count(), graph.node_count);
        ASSERT_EQ(s.edge_count(), graph.edge_count);
        ASSERT_NE(s.graph_id(), graph.graph_id);
    }
    std::filesystem::copy_file(kai::path_for(other_db), kai_path(), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(build_in_fresh_open(IndexKind::BTree, probes), expected);
}

// A graph whose pairs (P, k) and (Q, k) are keys and (P, age) is not.
GraphBuilder two_label_graph() {
    GraphBuilder g;
    // Nodes come p0, q0, p1, p2, q2, and so on, so node 0 is p0, node 1 is q0 and node 2 is p1.
    // P's k runs 0..11 and Q's k runs 500, 498, ..., 490, each unique, while age takes only 30, 31
    // and 32 and so is not a key.
    for (std::int64_t i = 0; i < 12; ++i) {
        g.node("p" + std::to_string(i), label_set({"P"}), PropertyMap{{"k", Value(i)}, {"age", Value(30 + i % 3)}});
        if (i % 2 == 0) g.node("q" + std::to_string(i), label_set({"Q"}), PropertyMap{{"k", Value(500 - i)}});
    }
    // One directed edge from 0 to 1 labelled E, which is the edge the delete case removes as edge
    // 0.
    g.edge("e", 0, 1, true, label_set({"E"}));
    return g;
}

using Pair = std::pair<std::string, std::string>;

std::set<Pair> pairs_of(const std::optional<std::vector<PairKeys>>& entries) {
    // A missing file or entry list gives the empty set.
    std::set<Pair> out;
    if (entries)
        for (const PairKeys& e : *entries) out.emplace(e.label, e.prop);
    return out;
}

TEST_F(KeyFile, ASaveCarriesOverThePairsItKeepsAsStored) {
    const Pair pk{"P", "k"};
    const Pair page{"P", "age"};
    const Pair qk{"Q", "k"};
    // Node 0 is p0 (P), node 1 q0 (Q), node 2 p1 (P).
    struct Case {
        const char* name;
        std::function<void(store::LazyGraphStore&)> change;
        std::set<Pair> kept;
    };
    // The kept sets show the rule under test: any write of property k drops every pair of k on
    // either label, even when the value is unchanged; a change to a label's members drops that
    // label's pairs; replacing all properties or deleting a node drops everything; edge changes
    // and nodes of other labels drop nothing.
    const std::vector<Case> cases = {
        {"another property edited", [](auto& s) { s.set_node_prop(0, "age", Value(std::int64_t{99})); },
         {pk, qk}},
        {"an edge added and one deleted",
         [](auto& s) {
             s.insert_edge(0, 2, true, label_set({"E"}), {});
             s.delete_edge(0);
         },
         {pk, page, qk}},
        {"the key set on a node of the other label",
         [](auto& s) { s.set_node_prop(1, "k", Value(std::int64_t{500})); }, {page}},
        {"the key removed", [](auto& s) { s.remove_node_prop(2, "k"); }, {page}},
        {"the key set to the value it has", [](auto& s) { s.set_node_prop(0, "k", Value(std::int64_t{0})); },
         {page}},
        {"a node's properties replaced",
         [](auto& s) { s.replace_node_props(1, PropertyMap{{"k", Value(std::int64_t{500})}}); }, {}},
        {"a node of the label inserted",
         [](auto& s) { s.insert_node(label_set({"P"}), PropertyMap{{"k", Value(std::int64_t{12})}}); }, {qk}},
        {"a node of another label inserted",
         [](auto& s) { s.insert_node(label_set({"R"}), PropertyMap{{"k", Value(std::int64_t{12})}}); },
         {pk, page, qk}},
        {"a node deleted", [](auto& s) { s.detach_delete_node(1); }, {}},
        {"a label added", [](auto& s) { s.add_node_label(1, "P"); }, {qk}},
        {"a label removed", [](auto& s) { s.remove_node_label(1, "Q"); }, {pk, page}},
    };
    const std::vector<Value> probes = {Value(std::int64_t{0}), Value(std::int64_t{11}), Value(std::int64_t{500}),
                                       Value(std::int64_t{490})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewrite(two_label_graph(), path());
        store::LazyGraphStore::SavedFile saved;
        {
            store::LazyGraphStore s = open_ok(path());
            // Hash builds of all three pairs write their entries, which are checked to be present
            // before the change.
            for (const auto& [label, prop] : {pk, page, qk})
                ASSERT_TRUE(s.build_auto_indexes_of_pair(label, prop, IndexKind::Hash));
            ASSERT_EQ(pairs_of(kai::read_all(kai_path(), graph_of(s))), (std::set<Pair>{pk, page, qk}));
            c.change(s);
            ASSERT_TRUE(s.save(path(), &saved));
            // The new key file is read against the saved file's id and counts, not against the old
            // stored graph.
            const kai::StoredGraph now{saved.graph_id, saved.node_count, saved.edge_count};
            EXPECT_EQ(pairs_of(kai::read_all(kai_path(), now)), c.kept);
            // When nothing is kept, the save leaves no key file at all.
            if (c.kept.empty()) {
                EXPECT_FALSE(std::filesystem::exists(kai_path()));
            } else {
                // Otherwise the saved database and its key file are copied to snap before the
                // second save below replaces them.
                std::filesystem::copy_file(path(), path("snap"), std::filesystem::copy_options::overwrite_existing);
                std::filesystem::copy_file(kai_path(), kai::path_for(path("snap")),
                                           std::filesystem::copy_options::overwrite_existing);
            }
            // A later save of the same store has no key file of its stored
            // graph to carry.
            s.set_node_prop(0, "age", Value(std::int64_t{1}));
            ASSERT_TRUE(s.save(path(), &saved));
            EXPECT_FALSE(std::filesystem::exists(kai_path()));
        }
        // The carried entries answer as the records of the saved file do.
        for (const auto& [label, prop] : c.kept) {
            SCOPED_TRACE(label + "." + prop);
            for (const IndexKind kind : {IndexKind::Hash, IndexKind::BTree}) {
                // snap's key file is backed up to snap2 because record_build removes it, and it is
                // restored after each kind so the next kind again reads the carried entries.
                std::filesystem::copy_file(kai::path_for(path("snap")), kai::path_for(path("snap2")),
                                           std::filesystem::copy_options::overwrite_existing);
                // The carried answer is taken first, while snap's key file is still in place.
                const std::string carried = build_in_fresh_open(path("snap"), label, prop, kind, probes);
                const std::string expected = record_build(path("snap"), label, prop, kind, probes);
                EXPECT_EQ(carried, expected);
                std::filesystem::copy_file(kai::path_for(path("snap2")), kai::path_for(path("snap")),
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
    }
}

}  // namespace
}  // namespace kelvra::testing
