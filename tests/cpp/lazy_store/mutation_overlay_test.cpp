// The overlay on its own: adjacency of inserted edges, label edits, clear, and
// savepoints that take back exactly the changes made since their mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/mutation_overlay.hpp"

namespace kelvra::store {
namespace {

using model::PropertyMap;
using model::Value;
using types::LabelType;

LabelType labels(std::initializer_list<std::string> names) {
    if (names.size() == 0) return LabelType::star();
    std::vector<std::string> v(names);
    return LabelType::from_list(std::span<const std::string>(v));
}

// A canonical text of every field, independent of hash order.
std::string snapshot(const MutationOverlay& o) {
    std::string out;
    auto props_text = [](const PropertyMap& m) {
        std::map<std::string, std::string> sorted;
        for (const auto& [k, v] : m) sorted[k] = v.debug_string();
        std::string s;
        for (const auto& [k, v] : sorted) s += k + "=" + v + ";";
        return s;
    };
    auto ids_text = [](const auto& set) {
        std::set<std::uint32_t> sorted(set.begin(), set.end());
        std::string s;
        for (auto id : sorted) s += std::to_string(id) + ",";
        return s;
    };
    auto prop_mods_text = [](const PropModsMap& mods) {
        std::map<std::uint32_t, std::string> sorted;
        for (const auto& [id, m] : mods) {
            std::map<std::string, std::string> sets;
            for (const auto& [k, v] : m.sets) sets[k] = v ? v->debug_string() : "<removed>";
            std::string s = m.clear ? "clear:" : "";
            for (const auto& [k, v] : sets) s += k + "=" + v + ";";
            sorted[id] = s;
        }
        std::string s;
        for (const auto& [id, t] : sorted) s += std::to_string(id) + "{" + t + "}";
        return s;
    };
    auto label_mods_text = [](const support::HashMap<std::uint32_t, LabelMods>& mods) {
        std::map<std::uint32_t, std::string> sorted;
        for (const auto& [id, m] : mods) {
            std::set<std::string> a(m.added.begin(), m.added.end());
            std::set<std::string> r(m.removed.begin(), m.removed.end());
            std::string s = "+";
            for (const auto& x : a) s += x + ",";
            s += "-";
            for (const auto& x : r) s += x + ",";
            sorted[id] = s;
        }
        std::string s;
        for (const auto& [id, t] : sorted) s += std::to_string(id) + "{" + t + "}";
        return s;
    };
    auto lists_text = [](const IdLists& lists) {
        std::map<std::uint32_t, std::vector<std::uint32_t>> sorted(lists.begin(), lists.end());
        std::string s;
        for (const auto& [n, ids] : sorted) {
            s += std::to_string(n) + ":";
            for (auto id : ids) s += std::to_string(id) + ",";
            s += ";";
        }
        return s;
    };
    for (const auto& n : o.new_nodes()) out += "N[" + n.labels.debug_string() + "|" + props_text(n.props) + "]";
    for (const auto& e : o.new_edges()) {
        out += "E[" + e.labels.debug_string() + "|" + props_text(e.props) + "|" + std::to_string(e.src) + ">" +
               std::to_string(e.tgt) + (e.directed ? "d" : "u") + "]";
    }
    out += "\ndn:" + ids_text(o.deleted_nodes()) + "\nde:" + ids_text(o.deleted_edges());
    out += "\nnpm:" + prop_mods_text(o.node_prop_mods()) + "\nepm:" + prop_mods_text(o.edge_prop_mods());
    out += "\nnlm:" + label_mods_text(o.node_label_mods()) + "\nelm:" + label_mods_text(o.edge_label_mods());
    out += "\nout:" + lists_text(o.added_out()) + "\nin:" + lists_text(o.added_in()) +
           "\nund:" + lists_text(o.added_undirected());
    out += "\ndirty:";
    for (auto id : o.dirty_nodes()) out += std::to_string(id) + ",";
    return out;
}

TEST(MutationOverlay, InsertedEdgesJoinTheAdjacencyOfTheirEndpoints) {
    MutationOverlay o(5, 20);
    EXPECT_EQ(o.insert_edge(7, 7, true, {}, {}), 20u);   // directed self-loop
    EXPECT_EQ(o.insert_edge(8, 8, false, {}, {}), 21u);  // undirected self-loop
    o.delete_edge(20);
    EXPECT_EQ(o.insert_edge(1, 2, false, {}, {}), 22u);  // ids keep counting past a deletion
    EXPECT_EQ(o.added_out().at(7), std::vector<std::uint32_t>{20});
    EXPECT_EQ(o.added_in().at(7), std::vector<std::uint32_t>{20});
    EXPECT_EQ(o.added_undirected().at(8), std::vector<std::uint32_t>{21});
    EXPECT_EQ(o.added_undirected().at(1), std::vector<std::uint32_t>{22});
    EXPECT_EQ(o.added_undirected().at(2), std::vector<std::uint32_t>{22});
    EXPECT_EQ(o.new_edges().size(), 3u);
    EXPECT_TRUE(o.dirty_nodes().empty());  // edge changes never log
}

TEST(MutationOverlay, ClearResetsBasesAndEveryChange) {
    MutationOverlay o(3, 4);
    o.insert_node({}, {});
    o.insert_edge(0, 1, true, {}, {});
    o.set_prop(ElementKind::Node, 1, "a", Value(1));
    o.clear(10, 20);
    EXPECT_TRUE(o.is_empty());
    EXPECT_EQ(o.insert_node({}, {}), 10u);
    EXPECT_EQ(o.insert_edge(0, 1, true, {}, {}), 20u);
    EXPECT_EQ(o.dirty_nodes(), std::vector<std::uint32_t>{10});
}

TEST(MutationOverlay, ApplyLabelMods) {
    struct Case {
        std::vector<std::string> stored;
        std::vector<std::string> added;
        std::vector<std::string> removed;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"A", "B"}, {"A"}, {}, {"A", "B"}},        // an added name already held is not repeated
        {{"A", "B"}, {}, {"C"}, {"A", "B"}},        // removing a name the list lacks changes nothing
        {{"A", "B", "C"}, {"D"}, {"B"}, {"A", "C", "D"}},
        {{"A"}, {}, {"A"}, {}},
    };
    for (const Case& c : cases) {
        LabelMods mods;
        mods.added.insert(c.added.begin(), c.added.end());
        mods.removed.insert(c.removed.begin(), c.removed.end());
        std::vector<std::string> list = c.stored;
        apply_label_mods(list, &mods);
        EXPECT_EQ(list, c.expected);
    }
    std::vector<std::string> untouched = {"X"};
    apply_label_mods(untouched, nullptr);
    EXPECT_EQ(untouched, std::vector<std::string>{"X"});
}

TEST(MutationOverlay, LabelsOfInsertedElements) {
    EXPECT_EQ(label_type_with_added(labels({"A", "B"}), "A"), labels({"A", "B"}));
    EXPECT_EQ(label_type_with_added(LabelType::star(), "A"), labels({"A"}));
    EXPECT_EQ(label_type_with_removed(labels({"A"}), "A"), LabelType::star());
    // A left-nested And comes back nested to the right, even when nothing is removed.
    const LabelType left = LabelType::and_(LabelType::and_(LabelType::label("A"), LabelType::label("B")),
                                           LabelType::label("C"));
    EXPECT_EQ(label_type_with_removed(left, "Z"), labels({"A", "B", "C"}));
    EXPECT_EQ(label_type_with_removed(labels({"A", "B", "A"}), "A"), labels({"B"}));
}

TEST(MutationOverlay, EditsOfStoredAndInsertedElements) {
    MutationOverlay o(5, 5);
    // A stored node: set then remove leaves one removing entry.
    o.set_prop(ElementKind::Node, 2, "a", Value(1));
    o.remove_prop(ElementKind::Node, 2, "a");
    ASSERT_EQ(o.node_prop_mods().at(2).sets.size(), 1u);
    EXPECT_FALSE(o.node_prop_mods().at(2).sets.at("a").has_value());
    // Replace drops earlier sets; later sets add to it.
    o.replace_props(ElementKind::Node, 2, PropertyMap{{"b", Value(2)}});
    o.set_prop(ElementKind::Node, 2, "c", Value(3));
    EXPECT_TRUE(o.node_prop_mods().at(2).clear);
    EXPECT_EQ(o.node_prop_mods().at(2).sets.size(), 2u);
    // Label add then remove leaves the name in removed only.
    o.add_label(ElementKind::Edge, 1, "X");
    o.remove_label(ElementKind::Edge, 1, "X");
    EXPECT_TRUE(o.edge_label_mods().at(1).added.empty());
    EXPECT_TRUE(o.edge_label_mods().at(1).removed.contains("X"));
    // An inserted node is edited in place and never gets an edit entry.
    const std::uint32_t n = o.insert_node(labels({"L"}), {});
    o.set_prop(ElementKind::Node, n, "k", Value("v"));
    o.remove_label(ElementKind::Node, n, "L");
    EXPECT_EQ(o.new_nodes()[0].labels, LabelType::star());
    EXPECT_EQ(o.new_nodes()[0].props.at("k"), Value("v"));
    EXPECT_FALSE(o.node_prop_mods().contains(n));
    // An id past the inserted ones changes nothing but is still logged.
    o.set_prop(ElementKind::Node, 99, "k", Value(1));
    EXPECT_FALSE(o.node_prop_mods().contains(99));
    EXPECT_EQ(o.dirty_nodes(), (std::vector<std::uint32_t>{2, 2, 2, 2, 5, 5, 5, 99}));
}

// A null property is an absent one: inserting and replacing drop null
// entries, and setting a property to null removes it, on stored and inserted
// elements alike.
TEST(MutationOverlay, NullPropertiesAreAbsent) {
    MutationOverlay o(5, 5);
    const std::uint32_t n = o.insert_node(labels({"A"}), PropertyMap{{"a", Value(1)}, {"x", Value()}});
    const std::uint32_t e = o.insert_edge(n, n, true, {}, PropertyMap{{"x", Value()}});
    EXPECT_EQ(o.new_nodes()[0].props, (PropertyMap{{"a", Value(1)}}));
    EXPECT_TRUE(o.new_edges()[0].props.empty());
    o.set_prop(ElementKind::Node, n, "a", Value());
    o.set_prop(ElementKind::Edge, e, "y", Value());
    EXPECT_TRUE(o.new_nodes()[0].props.empty());
    EXPECT_TRUE(o.new_edges()[0].props.empty());
    o.replace_props(ElementKind::Node, n, PropertyMap{{"b", Value(2)}, {"c", Value()}});
    EXPECT_EQ(o.new_nodes()[0].props, (PropertyMap{{"b", Value(2)}}));
    // A stored element records a removal, which hides the stored value.
    o.set_prop(ElementKind::Node, 2, "a", Value());
    ASSERT_TRUE(o.node_prop_mods().at(2).sets.contains("a"));
    EXPECT_FALSE(o.node_prop_mods().at(2).sets.at("a").has_value());
    o.replace_props(ElementKind::Edge, 3, PropertyMap{{"x", Value()}});
    EXPECT_TRUE(o.edge_prop_mods().at(3).clear);
    EXPECT_TRUE(o.edge_prop_mods().at(3).sets.empty());
}

TEST(MutationOverlay, RollbackWithoutSavepointDiscardsEverything) {
    MutationOverlay o(5, 5);
    o.insert_node({}, {});
    o.insert_node({}, {});
    const std::uint64_t generation = o.generation();
    o.rollback();
    EXPECT_TRUE(o.is_empty());
    EXPECT_GT(o.generation(), generation);
    EXPECT_EQ(o.insert_node({}, {}), 5u);
}

// Random change sequences: whatever happens after the mark, rolling back
// restores exactly the state at the mark, and the overlay keeps working.
TEST(MutationOverlay, RollbackRestoresTheStateAtTheMark) {
    const std::vector<std::string> keys = {"a", "b", "c"};
    const std::vector<std::string> names = {"L", "M", "N"};
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        std::mt19937 rng(seed);
        MutationOverlay o(4, 4);
        auto random_change = [&] {
            auto pick = [&](std::size_t n) { return static_cast<std::uint32_t>(rng() % n); };
            const ElementKind kind = pick(2) == 0 ? ElementKind::Node : ElementKind::Edge;
            const std::uint32_t bound = kind == ElementKind::Node ? o.node_bound() : o.edge_bound();
            const std::uint32_t id = pick(bound + 2);  // stored, inserted or past both
            const std::string& key = keys[pick(keys.size())];
            switch (pick(10)) {
                case 0: o.insert_node(labels({names[pick(3)]}), PropertyMap{{key, Value(std::int64_t{pick(5)})}}); break;
                case 1: o.insert_edge(pick(o.node_bound()), pick(o.node_bound()), pick(2) == 0, {}, {}); break;
                case 2: kind == ElementKind::Node ? o.delete_node(id) : o.delete_edge(id); break;
                case 3: o.set_prop(kind, id, key, pick(4) == 0 ? Value() : Value(std::int64_t{pick(5)})); break;
                case 4: o.remove_prop(kind, id, key); break;
                case 5: o.replace_props(kind, id, PropertyMap{{key, Value(7)}}); break;
                case 6: o.add_label(kind, id, names[pick(3)]); break;
                case 7: o.remove_label(kind, id, names[pick(3)]); break;
                case 8: {
                    // A batch of one key over a few ids, some of them twice.
                    std::vector<std::uint32_t> ids;
                    std::vector<Value> values;
                    for (std::uint32_t n = pick(5); n > 0; --n) {
                        ids.push_back(pick(bound + 2));
                        const std::uint32_t p = pick(8);
            values.push_back(p == 0 ? Value() : p == 1 ? Value(0.25) : p == 2 ? Value(true) : Value(std::int64_t{pick(5)}));
                    }
                    if (pick(3) == 0) values.clear();
                    o.edit_prop_batch(kind, key, ids, values);
                    break;
                }
                default: o.insert_node({}, {}); break;
            }
        };
        for (int i = 0; i < 15; ++i) random_change();
        o.mark_savepoint();
        const std::string at_mark = snapshot(o);
        const std::uint32_t next_node = o.node_bound();
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 25; ++i) random_change();
            o.rollback();
            ASSERT_EQ(snapshot(o), at_mark) << "seed " << seed << " round " << round;
            ASSERT_EQ(o.node_bound(), next_node);
        }
        // After release, a rollback without a mark discards everything.
        o.release_savepoint();
        o.rollback();
        ASSERT_TRUE(o.is_empty());
    }
}

// A batch is the edits one by one: set_prop per (id, value), or remove_prop
// per id without values; rooms give each stored id's edits measured. The
// random rollback test above mixes batches with every other change.
TEST(MutationOverlay, ABatchEqualsItsEditsOneByOne) {
    // Alike for every value of a kind, as the batch asks; none for a Float.
    auto room_of = [](const Value& v) -> std::optional<std::size_t> {
        if (v.is_float()) return std::nullopt;
        return v.is_int() ? 9 : 100;
    };
    for (std::uint32_t seed = 1; seed <= 100; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](std::size_t n) { return static_cast<std::uint32_t>(rng() % n); };
        MutationOverlay batch(6, 6), single(6, 6);
        for (MutationOverlay* o : {&batch, &single}) {
            o->insert_node({}, PropertyMap{{"a", Value(std::int64_t{1})}});
            o->insert_node({}, {});
            o->set_prop(ElementKind::Node, 1, "a", Value(std::int64_t{2}));
            o->set_prop(ElementKind::Node, 2, "b", Value(0.5));
            o->remove_prop(ElementKind::Node, 3, "a");
        }
        batch.mark_savepoint();
        single.mark_savepoint();
        const std::string at_mark = snapshot(batch);
        std::vector<std::uint32_t> ids;
        std::vector<Value> values;
        // Distinct ids, stored (below 6), inserted (6, 7) and past both (8).
        std::vector<std::uint32_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        std::shuffle(all.begin(), all.end(), rng);
        for (std::uint32_t n = 1 + pick(9); n > 0; --n) {
            ids.push_back(all[n - 1]);
            const std::uint32_t p = pick(8);
            values.push_back(p == 0 ? Value() : p == 1 ? Value(0.25) : p == 2 ? Value(true) : Value(std::int64_t{pick(5)}));
        }
        const bool removing = pick(4) == 0;
        if (removing) values.clear();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (removing)
                single.remove_prop(ElementKind::Node, ids[i], "a");
            else
                single.set_prop(ElementKind::Node, ids[i], "a", values[i]);
        }
        std::vector<std::size_t> rooms(ids.size());
        batch.edit_prop_batch(ElementKind::Node, "a", ids, values, rooms, +room_of);
        ASSERT_EQ(snapshot(batch), snapshot(single)) << "seed " << seed;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            std::size_t expected = SIZE_MAX;
            if (ids[i] < 6) {
                expected = 0;
                for (const auto& [k, v] : batch.node_prop_mods().at(ids[i]).sets) {
                    if (!v) continue;
                    const auto one = room_of(*v);
                    if (!one) {
                        expected = SIZE_MAX;
                        break;
                    }
                    expected += *one;
                }
            }
            ASSERT_EQ(rooms[i], expected) << "seed " << seed << " at " << i;
        }
        batch.rollback();
        ASSERT_EQ(snapshot(batch), at_mark) << "seed " << seed;
    }
}

}  // namespace
}  // namespace kelvra::store

namespace kelvra::store {
namespace {

// The property edits of stored nodes against a plain model, over statements
// of single edits, replacements and batches, on a store with many nodes:
// the edits start on the hash index and cross to the flat one inside a
// statement that may be rolled back, keys keep their numbers from one
// statement to the next, and no cell is lost to a rollback, to the undo
// record of a replacement, or to a clear.
TEST(MutationOverlay, PooledEditsAgreeWithAModelAcrossIndexesRollbacksAndClears) {
    using Sets = std::map<std::string, std::optional<Value>>;
    struct Model {
        bool clear = false;
        Sets sets;
    };
    using State = std::map<std::uint32_t, Model>;
    auto text_of = [](const State& state) {
        std::string s;
        for (const auto& [id, m] : state) {
            s += std::to_string(id) + (m.clear ? "{clear:" : "{");
            for (const auto& [k, v] : m.sets) s += k + "=" + (v ? v->debug_string() : "<removed>") + ";";
            s += "}";
        }
        return s;
    };
    auto overlay_text = [&](const MutationOverlay& o) {
        State state;
        for (const auto& [id, mods] : o.node_prop_mods()) {
            Model& m = state[id];
            m.clear = mods.clear;
            for (const auto& [k, v] : mods.sets) EXPECT_TRUE(m.sets.emplace(k, v).second) << "key twice: " << k;
        }
        return text_of(state);
    };
    constexpr std::uint32_t kStored = 4000;
    const std::vector<std::string> keys = {"a", "b", "c", "d"};
    std::mt19937 rng(7);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto value = [&]() { return pick(5) == 0 ? Value() : Value(std::int64_t(pick(50))); };
    auto cells = [](const MutationOverlay& o) { return o.node_prop_mods().live_cells(); };
    MutationOverlay o(kStored, 10);
    State model;
    for (int statement = 0; statement < 120; ++statement) {
        o.mark_savepoint();
        const State at_mark = model;
        const std::string at_mark_text = overlay_text(o);
        const std::size_t at_mark_cells = cells(o);
        for (std::size_t op = 1 + pick(4); op > 0; --op) {
            const std::string& key = keys[pick(keys.size())];
            switch (pick(4)) {
                case 0: {
                    const auto id = static_cast<std::uint32_t>(pick(kStored));
                    const Value v = value();
                    o.set_prop(ElementKind::Node, id, key, v);
                    model[id].sets[key] = v.is_null() ? std::nullopt : std::optional<Value>(v);
                    break;
                }
                case 1: {
                    const auto id = static_cast<std::uint32_t>(pick(kStored));
                    o.remove_prop(ElementKind::Node, id, key);
                    model[id].sets[key] = std::nullopt;
                    break;
                }
                case 2: {
                    const auto id = static_cast<std::uint32_t>(pick(kStored));
                    PropertyMap props{{keys[pick(keys.size())], value()}, {keys[pick(keys.size())], value()}};
                    o.replace_props(ElementKind::Node, id, props);
                    Model& m = model[id];
                    m.clear = true;
                    m.sets.clear();
                    for (const auto& [k, v] : props) {
                        if (!v.is_null()) m.sets[k] = v;
                    }
                    break;
                }
                default: {
                    // Mostly a few ids, now and then enough to cross to the flat index.
                    std::vector<std::uint32_t> ids;
                    const std::size_t count = pick(6) == 0 ? 200 + pick(800) : 1 + pick(20);
                    for (std::size_t i = 0; i < count; ++i) ids.push_back(static_cast<std::uint32_t>(pick(kStored)));
                    std::sort(ids.begin(), ids.end());
                    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
                    std::shuffle(ids.begin(), ids.end(), rng);
                    std::vector<Value> values;
                    const bool removing = pick(5) == 0;
                    for (std::size_t i = 0; !removing && i < ids.size(); ++i) values.push_back(value());
                    for (std::size_t i = 0; i < ids.size(); ++i) {
                        const bool absent = removing || values[i].is_null();
                        model[ids[i]].sets[key] = absent ? std::nullopt : std::optional<Value>(values[i]);
                    }
                    o.edit_prop_batch(ElementKind::Node, key, ids, values);
                    break;
                }
            }
        }
        ASSERT_EQ(overlay_text(o), text_of(model)) << "statement " << statement;
        if (pick(3) == 0) {
            o.rollback();
            model = at_mark;
            ASSERT_EQ(overlay_text(o), at_mark_text) << "statement " << statement;
            ASSERT_EQ(cells(o), at_mark_cells) << "statement " << statement;
        } else {
            o.release_savepoint();
        }
        if (pick(40) == 0) {
            // As a save does.
            o.clear(kStored, 10);
            model.clear();
            ASSERT_EQ(cells(o), 0u);
        }
    }
    // The cells in use are those the entries hold, once the undo log's are let go.
    o.mark_savepoint();
    std::size_t held = 0;
    for (const auto& [id, mods] : o.node_prop_mods()) held += mods.sets.size();
    EXPECT_EQ(cells(o), held);
}

}  // namespace
}  // namespace kelvra::store
