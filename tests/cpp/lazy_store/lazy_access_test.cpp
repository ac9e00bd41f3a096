// Graph access and mutation through the opened store: what the stored graph
// answers, how each kind of unsaved change shows in every reader, and the
// statement savepoint.
#include <gtest/gtest.h>

#include <algorithm>

#include "lazy_fixture.hpp"

namespace kelvra::testing {
namespace {

using store::LazyGraphStore;

std::vector<std::uint32_t> sorted(std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(LazyStoreTest, StoredGraphAsWritten) {
    LazyGraphStore s = open_small();
    EXPECT_EQ(s.node_count(), 5u);
    EXPECT_EQ(s.edge_count(), 6u);
    EXPECT_EQ(s.nodes(), ids({0, 1, 2, 3, 4}));
    EXPECT_EQ(s.edges_directed(), ids({0, 3, 4}));
    EXPECT_EQ(s.edges_undirected(), ids({1, 2, 5}));

    EXPECT_EQ(s.node_labels(1), label_set({"Person", "Admin"}));
    EXPECT_EQ(s.node_labels(3), LabelType::star());
    EXPECT_EQ(s.edge_labels(0), label_set({"KNOWS"}));
    EXPECT_EQ(s.node_props(0), (PropertyMap{{"name", Value("Ann")}, {"age", Value(30)}}));
    EXPECT_TRUE(s.node_props(2).empty());
    EXPECT_EQ(s.edge_props(0), (PropertyMap{{"since", Value(2020)}}));
    EXPECT_EQ(s.node_name(4), "e");
    EXPECT_EQ(s.edge_name(5), "e5");

    EXPECT_EQ(s.src(1), 1u);
    EXPECT_EQ(s.tgt(1), 2u);
    EXPECT_FALSE(s.is_directed(1));
    EXPECT_EQ(s.edge_path_value(0), model::PathValue::directed_edge(0));
    EXPECT_EQ(s.edge_path_value(5), model::PathValue::undirected_edge(5));

    EXPECT_EQ(s.outgoing_edges(0), ids({0, 4}));
    EXPECT_EQ(s.incoming_edges(2), ids({4}));
    EXPECT_EQ(s.outgoing_edges(3), ids({3}));
    EXPECT_EQ(s.incoming_edges(3), ids({3}));
    // A stored undirected self-loop stands twice in its node's list.
    EXPECT_EQ(s.undirected_edges_of(2), ids({1, 2, 2}));
    EXPECT_TRUE(s.outgoing_edges(99).empty());

    // Label scans: stored index order; directions never mix; unknown labels absent.
    EXPECT_EQ(s.nodes_with_label("Person"), ids({0, 1, 4}));
    EXPECT_EQ(s.directed_edges_with_label("KNOWS"), ids({0}));
    EXPECT_EQ(s.undirected_edges_with_label("KNOWS"), ids({5}));
    EXPECT_EQ(s.directed_edges_with_label("NEAR"), ids({}));
    EXPECT_EQ(s.nodes_with_label("Nobody"), std::nullopt);
    EXPECT_EQ(s.undirected_edges_with_label("Nobody"), std::nullopt);
}

TEST_F(LazyStoreTest, InsertsNumberFromTheStoredCountsAndRollBack) {
    LazyGraphStore s = open_small();
    EXPECT_EQ(s.insert_node(label_set({"Person"}), {}), 5u);
    EXPECT_EQ(s.insert_node({}, {}), 6u);
    EXPECT_EQ(s.insert_edge(5, 6, true, label_set({"KNOWS"}), {}), 6u);
    EXPECT_EQ(s.node_name(5), "auto-n-5");
    EXPECT_EQ(s.edge_name(6), "auto-e-6");
    EXPECT_EQ(s.nodes(), ids({0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(s.nodes_with_label("Person"), ids({0, 1, 4, 5}));
    EXPECT_EQ(s.outgoing_edges(5), ids({6}));  // an inserted node has only inserted edges
    EXPECT_EQ(s.incoming_edges(6), ids({6}));

    s.rollback_session();
    EXPECT_EQ(s.nodes(), ids({0, 1, 2, 3, 4}));
    EXPECT_TRUE(s.outgoing_edges(5).empty());
    EXPECT_EQ(s.insert_node({}, {}), 5u);
    EXPECT_FALSE(s.is_node_alive(6));
    EXPECT_TRUE(s.is_node_alive(5));
}

// The label list read in place lists what nodes_with_label lists, the stored
// part without a copy, while nodes are only inserted; a deletion or a label
// change ends it.
TEST_F(LazyStoreTest, LabelListReadInPlaceWhileNodesAreOnlyInserted) {
    LazyGraphStore s = open_small();
    const auto listed = [&](std::string_view label) -> std::optional<std::vector<std::uint32_t>> {
        const LazyGraphStore::LabelNodes view = s.nodes_with_label_in_place(label);
        EXPECT_TRUE(view.in_place) << label;
        if (!view.known) return std::nullopt;
        std::vector<std::uint32_t> out(view.stored.begin(), view.stored.end());
        out.insert(out.end(), view.inserted.begin(), view.inserted.end());
        return out;
    };
    const std::uint32_t* stored = s.nodes_with_label_in_place("Person").stored.data();
    const std::uint32_t n = s.insert_node(label_set({"Person", "New"}), {});
    s.insert_node(label_set({"City"}), {});
    EXPECT_EQ(s.nodes_with_label_in_place("Person").stored.data(), stored);  // the same list, not a copy
    for (const char* label : {"Person", "New", "City", "Admin", "Nobody"})
        EXPECT_EQ(listed(label), s.nodes_with_label(label)) << label;
    EXPECT_EQ(listed("Person"), ids({0, 1, 4, n}));
    EXPECT_EQ(s.count_nodes_with_label("Person"), 4u);

    s.add_node_label(3, "Person");
    EXPECT_FALSE(s.nodes_with_label_in_place("Person").in_place);
    s.rollback_session();
    s.detach_delete_node(4);
    EXPECT_FALSE(s.nodes_with_label_in_place("Person").in_place);
    EXPECT_EQ(s.nodes_with_label("Person"), ids({0, 1}));
}

TEST_F(LazyStoreTest, DeletedElementsLeaveListsButKeepTheirLastState) {
    LazyGraphStore s = open_small();
    s.delete_edge(4);
    EXPECT_EQ(s.edges_directed(), ids({0, 3}));
    EXPECT_EQ(s.outgoing_edges(0), ids({0}));
    EXPECT_EQ(s.incoming_edges(2), ids({}));
    EXPECT_EQ(s.src(4), 0u);
    EXPECT_EQ(s.edge_labels(4), label_set({"LIVES"}));

    // A deleted inserted node keeps its id; the next insert gets the following one.
    const std::uint32_t n = s.insert_node(label_set({"Temp"}), PropertyMap{{"k", Value(1)}});
    s.detach_delete_node(n);
    EXPECT_EQ(s.insert_node({}, {}), n + 1);
    EXPECT_EQ(s.node_labels(n), label_set({"Temp"}));
    EXPECT_EQ(s.node_props(n), (PropertyMap{{"k", Value(1)}}));
    EXPECT_EQ(s.nodes_with_label("Temp"), std::nullopt);  // no stored list and no live carrier

    // Every stored carrier of a label deleted: an empty list, not absent.
    s.detach_delete_node(2);
    EXPECT_EQ(s.nodes_with_label("City"), ids({}));
    EXPECT_EQ(s.undirected_edges_with_label("LOOP"), ids({}));
    EXPECT_EQ(s.undirected_edges_of(1), ids({}));
    EXPECT_FALSE(s.is_node_alive(2));
    EXPECT_EQ(s.node_name(2), "c");
}

// Whether an edge of a direction exists, told without listing, agrees with
// the lists through deletes of stored and inserted edges and inserts.
TEST_F(LazyStoreTest, EdgeDirectionPresenceFollowsChanges) {
    LazyGraphStore s = open_small();
    const auto agrees = [&] {
        EXPECT_EQ(s.has_edges_with_direction(true), !s.edges_directed().empty());
        EXPECT_EQ(s.has_edges_with_direction(false), !s.edges_undirected().empty());
    };
    agrees();
    for (const std::uint32_t e : {1u, 2u}) s.delete_edge(e);
    agrees();
    s.delete_edge(5);  // the last stored undirected edge
    EXPECT_FALSE(s.has_edges_with_direction(false));
    agrees();
    const std::uint32_t e = s.insert_edge(0, 1, false, {}, {});
    EXPECT_TRUE(s.has_edges_with_direction(false));
    s.delete_edge(e);
    EXPECT_FALSE(s.has_edges_with_direction(false));
    for (const std::uint32_t d : {0u, 3u, 4u}) s.delete_edge(d);
    EXPECT_FALSE(s.has_edges_with_direction(true));
    agrees();
    s.insert_edge(1, 1, true, {}, {});
    EXPECT_TRUE(s.has_edges_with_direction(true));
    agrees();
}

// The label tests that read the cached sets in place answer as a test of
// the copied set does, for every node and edge, stored or inserted, edited or not.
void expect_label_tests_agree(const LazyGraphStore& s) {
    const LabelType exprs[] = {LabelType::label("Person"), LabelType::label("City"), LabelType::label("ROAD"),
                               LabelType::neg(LabelType::label("Person")), LabelType::top()};
    for (const LabelType& expr : exprs) {
        for (std::uint32_t n : s.nodes())
            EXPECT_EQ(s.node_labels_satisfy(n, expr), types::labels_satisfy(s.node_labels(n), expr)) << "node " << n;
        for (const auto& edges : {s.edges_directed(), s.edges_undirected()})
            for (std::uint32_t e : edges)
                EXPECT_EQ(s.edge_labels_satisfy(e, expr), types::labels_satisfy(s.edge_labels(e), expr)) << "edge " << e;
    }
}

TEST_F(LazyStoreTest, LabelEditsOfStoredAndInsertedElements) {
    LazyGraphStore s = open_small();
    expect_label_tests_agree(s);
    // Read before any edit, so the edits below start from remembered sets.
    EXPECT_EQ(s.node_labels(2), label_set({"City"}));
    EXPECT_EQ(s.node_labels(1), label_set({"Person", "Admin"}));
    EXPECT_EQ(s.node_labels(0), label_set({"Person"}));
    s.add_node_label(2, "City");  // already held: one copy
    s.add_node_label(2, "Capital");
    EXPECT_EQ(s.node_labels(2), label_set({"City", "Capital"}));
    s.remove_node_label(1, "Person");
    s.remove_node_label(1, "Admin");
    EXPECT_EQ(s.node_labels(1), LabelType::star());
    s.add_node_label(0, "X");
    s.add_node_label(0, "X");
    s.remove_node_label(0, "X");
    EXPECT_EQ(s.node_labels(0), label_set({"Person"}));
    s.remove_node_label(0, "Nope");  // a label it lacks: no change
    EXPECT_EQ(s.node_labels(0), label_set({"Person"}));

    const std::uint32_t n = s.insert_node(label_set({"Person"}), {});
    EXPECT_EQ(s.nodes_with_label("Person"), ids({0, 4, n}));  // 1 lost the label
    EXPECT_EQ(s.nodes_with_label("Capital"), ids({2}));       // gained it, no stored list
    s.remove_node_label(n, "Person");
    EXPECT_EQ(s.node_labels(n), LabelType::star());

    // A stored node given back a label it lost is listed once.
    s.add_node_label(1, "Person");
    EXPECT_EQ(s.nodes_with_label("Person"), ids({0, 1, 4}));

    s.add_edge_label(1, "ROAD");
    EXPECT_EQ(s.undirected_edges_with_label("ROAD"), ids({1}));
    EXPECT_EQ(s.directed_edges_with_label("ROAD"), std::nullopt);
    expect_label_tests_agree(s);

    // Undoing the edits gives the stored sets back.
    s.rollback_session();
    EXPECT_EQ(s.node_labels(2), label_set({"City"}));
    EXPECT_EQ(s.node_labels(1), label_set({"Person", "Admin"}));
    EXPECT_EQ(s.node_labels(4), label_set({"Person"}));
    expect_label_tests_agree(s);
}

// A column read of one property over `ids` (in that order, repeats allowed)
// gives the single reads in the cells it owns and leaves every other cell
// alone; a cell it owns is overwritten even where the answer is null.
void expect_column_agrees(const LazyGraphStore& s, std::span<const std::uint32_t> ids, std::string_view name) {
    constexpr std::size_t stride = 3;
    std::vector<Value> cells(ids.size() * stride, Value("stale"));
    s.node_property_column(ids, name, cells, stride);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::optional<Value> want = s.node_property(ids[i], name);
        EXPECT_EQ(cells[i * stride], want ? *want : Value()) << "node " << ids[i] << " " << name;
        EXPECT_EQ(cells[i * stride + 1], Value("stale"));
        EXPECT_EQ(cells[i * stride + 2], Value("stale"));
    }
}

// A single property read gives what the element's whole map holds under
// that name, for every node and edge, stored or inserted, changed or not;
// so does a column read of the nodes, backwards with a node repeated.
void expect_single_reads_agree(const LazyGraphStore& s) {
    const char* names[] = {"name", "age", "b", "c", "since", "w", "x", "f", "t", "l", "absent"};
    std::vector<std::uint32_t> column = s.nodes();
    std::reverse(column.begin(), column.end());
    if (!column.empty()) column.push_back(column.front());
    for (const char* name : names) expect_column_agrees(s, column, name);
    auto agree = [&](bool edge, std::uint32_t id) {
        const PropertyMap props = edge ? s.edge_props(id) : s.node_props(id);
        for (const char* name : names) {
            const auto it = props.find(name);
            const std::optional<Value> want = it == props.end() ? std::nullopt : std::optional<Value>(it->second);
            EXPECT_EQ(edge ? s.edge_property(id, name) : s.node_property(id, name), want)
                << (edge ? "edge " : "node ") << id << " " << name;
        }
    };
    for (std::uint32_t n : s.nodes()) agree(false, n);
    for (std::uint32_t e : s.edges_directed()) agree(true, e);
    for (std::uint32_t e : s.edges_undirected()) agree(true, e);
}

TEST_F(LazyStoreTest, PropertyEditsApplyClearThenSets) {
    LazyGraphStore s = open_small();
    expect_single_reads_agree(s);
    s.remove_node_prop(0, "age");
    s.set_node_prop(0, "age", Value(5));
    EXPECT_EQ(s.node_props(0), (PropertyMap{{"name", Value("Ann")}, {"age", Value(5)}}));
    s.set_node_prop(0, "name", Value("Anna"));
    s.remove_node_prop(0, "name");
    EXPECT_EQ(s.node_props(0), (PropertyMap{{"age", Value(5)}}));

    s.replace_node_props(1, PropertyMap{{"b", Value(2)}});
    s.set_node_prop(1, "c", Value(3));
    EXPECT_EQ(s.node_props(1), (PropertyMap{{"b", Value(2)}, {"c", Value(3)}}));

    s.set_edge_prop(0, "since", Value(1999));
    EXPECT_EQ(s.edge_props(0), (PropertyMap{{"since", Value(1999)}}));

    const std::uint32_t e = s.insert_edge(0, 1, true, {}, PropertyMap{{"w", Value(1)}});
    s.set_edge_prop(e, "x", Value(2));
    s.remove_edge_prop(e, "w");
    EXPECT_EQ(s.edge_props(e), (PropertyMap{{"x", Value(2)}}));
    expect_single_reads_agree(s);
    s.replace_edge_props(e, {});
    EXPECT_TRUE(s.edge_props(e).empty());

    // An id past the inserted ones changes nothing.
    s.set_node_prop(1000, "k", Value(1));
    EXPECT_TRUE(s.node_props(1000).empty());
    EXPECT_EQ(s.node_property(1000, "k"), std::nullopt);
    expect_single_reads_agree(s);
}

TEST_F(LazyStoreTest, SingleReadsOfEveryStoredValueKind) {
    GraphBuilder g = small_graph();
    g.node("f", label_set({}),
           PropertyMap{{"f", Value(-0.5)}, {"t", Value(true)}, {"name", Value("")}, {"age", Value(-7)}});
    g.node("g", label_set({}), PropertyMap{{"t", Value(false)}, {"l", Value(model::List{Value(1), Value("x")})},
                                           {"name", Value("z")}});
    g.edge("e6", 5, 6, true, label_set({}), PropertyMap{{"f", Value(2.25)}, {"l", Value(model::List{})}});
    g.write(path());
    const LazyGraphStore s = open_ok(path());
    expect_single_reads_agree(s);
    EXPECT_EQ(s.node_property(5, "f"), std::optional<Value>(Value(-0.5)));
    EXPECT_EQ(s.node_property(6, "t"), std::optional<Value>(Value(false)));
}

TEST_F(LazyStoreTest, ColumnReadsOverManyPagesInAnyOrder) {
    // Records of every scalar kind, lists (read whole) and missing values,
    // across many pages, read in a shuffled order, before and after unsaved
    // changes and an inserted node.
    GraphBuilder g;
    constexpr std::uint32_t n = 3000;
    for (std::uint32_t i = 0; i < n; ++i) {
        PropertyMap props{{"name", Value("node " + std::to_string(i))}};
        switch (i % 6) {
            case 0: props.insert_or_assign("v", Value(static_cast<std::int64_t>(i))); break;
            case 1: props.insert_or_assign("v", Value(i * 0.5)); break;
            case 2: props.insert_or_assign("v", Value(std::string(i % 50, 'x'))); break;
            case 3: props.insert_or_assign("v", Value(i % 4 == 1)); break;
            case 4: props.insert_or_assign("v", Value(model::List{Value(1), Value("x")})); break;
            default: break;
        }
        g.node("n" + std::to_string(i), label_set({"N"}), std::move(props));
    }
    g.write(path());
    LazyGraphStore s = open_ok(path());
    std::vector<std::uint32_t> order = s.nodes();
    std::uint64_t state = 7;
    for (std::size_t i = order.size(); i > 1; --i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        std::swap(order[i - 1], order[(state >> 33) % i]);
    }
    for (const char* name : {"v", "name", "absent"}) expect_column_agrees(s, order, name);

    s.set_node_prop(10, "v", Value("changed"));
    s.remove_node_prop(12, "v");
    s.replace_node_props(13, PropertyMap{{"w", Value(1)}});
    s.detach_delete_node(14);
    order.push_back(s.insert_node(label_set({"N"}), PropertyMap{{"v", Value(2.5)}}));
    std::swap(order.front(), order.back());
    for (const char* name : {"v", "name", "w"}) expect_column_agrees(s, order, name);
}

TEST_F(LazyStoreTest, ChangeRecordsAndSidecarKey) {
    LazyGraphStore s = open_small();
    auto key = s.index_sidecar_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->path, path());
    EXPECT_EQ(key->node_count, 5u);
    EXPECT_EQ(key->edge_count, 6u);
    EXPECT_EQ(key->graph_id, s.graph_id());
    EXPECT_EQ(s.index_sidecar_bytes(), std::nullopt);

    s.set_node_prop(0, "k", Value(1));
    s.add_node_label(0, "L");
    s.set_edge_prop(0, "k", Value(1));
    EXPECT_TRUE(s.index_sidecar_key().has_value());  // property and node-label changes do not count

    const std::uint32_t e = s.insert_edge(0, 1, false, {}, {});
    s.insert_edge(0, 1, true, {}, {});
    s.delete_edge(e + 1);
    s.delete_edge(3);
    s.add_edge_label(e, "L");  // an inserted edge: still expressible
    EXPECT_EQ(s.index_sidecar_key(), std::nullopt);
    auto m = s.edge_mutations();
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(m->added.size(), 1u);
    EXPECT_EQ(m->added[0], (model::AddedEdge{e, false}));
    EXPECT_EQ(m->removed, (support::HashSet<std::uint32_t>{e + 1, 3}));
    EXPECT_EQ(m->edge_bound, 8u);
    // From an id on: only the added edges at or above it, the rest as before.
    for (const std::uint32_t from : {0u, e, e + 1, 100u}) {
        auto since = s.edge_mutations_since(from);
        ASSERT_TRUE(since.has_value());
        EXPECT_EQ(since->added.size(), from <= e ? 1u : 0u) << from;
        EXPECT_EQ(since->removed, m->removed);
        EXPECT_EQ(since->edge_bound, 8u);
    }

    s.remove_edge_label(2, "LOOP");  // a stored edge's label: no longer expressible
    EXPECT_EQ(s.edge_mutations(), std::nullopt);
    s.rollback_session();
    EXPECT_TRUE(s.edge_mutations().has_value());
    EXPECT_TRUE(s.index_sidecar_key().has_value());
    EXPECT_EQ(s.vectors("v"), nullptr);
}

TEST_F(LazyStoreTest, IncidenceOfInsertedEdges) {
    LazyGraphStore s = open_small();
    const std::uint32_t loop = s.insert_edge(0, 0, false, {}, {});
    const std::uint32_t out = s.insert_edge(0, 1, true, {}, {});
    EXPECT_EQ(s.undirected_edges_of(0), ids({5, loop}));  // an inserted undirected loop once
    EXPECT_EQ(s.outgoing_edges(0), ids({0, 4, out}));
    EXPECT_EQ(s.incoming_edges(1), ids({0, out}));
    // An untouched node still answers its stored slice.
    EXPECT_EQ(s.undirected_edges_of(2), ids({1, 2, 2}));
    s.delete_edge(out);
    EXPECT_EQ(s.outgoing_edges(0), ids({0, 4}));
    EXPECT_EQ(s.incoming_edges(1), ids({0}));
}

// Every node's far ends are its edges' ends, one per edge in list order.
void expect_far_ends_match(const LazyGraphStore& s, std::uint32_t node_bound) {
    model::IdList a, b;
    for (std::uint32_t v = 0; v < node_bound; ++v) {
        std::vector<std::uint32_t> want_sources, want_targets;
        for (std::uint32_t e : s.incoming_edges(v)) want_sources.push_back(s.src(e));
        for (std::uint32_t e : s.outgoing_edges(v)) want_targets.push_back(s.tgt(e));
        const auto sources = s.incoming_sources_view(v, a);
        const auto targets = s.outgoing_targets_view(v, b);
        EXPECT_EQ(std::vector<std::uint32_t>(sources.begin(), sources.end()), want_sources) << "node " << v;
        EXPECT_EQ(std::vector<std::uint32_t>(targets.begin(), targets.end()), want_targets) << "node " << v;
    }
}

TEST_F(LazyStoreTest, FarEndsFollowTheEdgeListsThroughChanges) {
    GraphBuilder g = small_graph();
    g.edge("e6", 0, 1, true, label_set({"KNOWS"}));  // parallel to e0
    g.edge("e7", 3, 3, true, label_set({"SELF"}));   // a second directed loop
    g.edge("e8", 4, 0, true, label_set({}));
    g.write(path());
    LazyGraphStore s = open_ok(path());
    expect_far_ends_match(s, 6);
    model::IdList scratch;
    const auto stored = s.outgoing_targets_view(0, scratch);  // e0, e4, e6, borrowed from the store
    EXPECT_EQ(std::vector<std::uint32_t>(stored.begin(), stored.end()), ids({1, 2, 1}));
    EXPECT_TRUE(scratch.empty());

    s.mark_savepoint();
    s.delete_edge(0);
    const std::uint32_t n = s.insert_node({}, {});
    s.insert_edge(n, 1, true, {}, {});
    s.insert_edge(1, n, true, {}, {});
    s.insert_edge(n, n, true, {}, {});
    s.insert_edge(2, 4, false, {}, {});  // undirected: in neither list
    expect_far_ends_match(s, n + 1);
    s.detach_delete_node(3);
    expect_far_ends_match(s, n + 1);
    s.rollback_session();
    expect_far_ends_match(s, 6);
}

TEST_F(LazyStoreTest, DeleteWithoutDetachListsEachIncidentEdgeOnce) {
    LazyGraphStore s = open_small();
    struct Case {
        std::uint32_t node;
        std::vector<std::uint32_t> edges;
    };
    const std::vector<Case> cases = {
        {3, {3}},     // only a directed self-loop
        {2, {4, 1, 2}},  // incoming, then undirected with a stored undirected loop
        {0, {0, 4, 5}},  // outgoing before undirected
    };
    for (const Case& c : cases) {
        auto result = s.delete_node_no_detach(c.node);
        ASSERT_FALSE(result.has_value()) << c.node;
        EXPECT_EQ(result.error().node, c.node);
        EXPECT_EQ(result.error().edges, c.edges) << c.node;
        EXPECT_TRUE(s.is_node_alive(c.node));
    }
    const std::uint32_t loop = s.insert_edge(4, 4, true, {}, {});
    auto refused = s.delete_node_no_detach(4);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().edges, ids({loop, 5}));

    // Once the only edge is gone the node goes alone.
    s.delete_edge(3);
    EXPECT_TRUE(s.delete_node_no_detach(3).has_value());
    EXPECT_FALSE(s.is_node_alive(3));

    s.detach_delete_node(0);
    EXPECT_EQ(s.edges_directed(), ids({loop}));
    EXPECT_EQ(s.edges_undirected(), ids({1, 2}));
    EXPECT_EQ(s.incoming_edges(1), ids({}));
    EXPECT_FALSE(s.is_node_alive(0));
    EXPECT_FALSE(s.is_node_alive(1000));
}

// A failing statement takes back its own changes and nothing older.
TEST_F(LazyStoreTest, RollbackReturnsToTheStatementMark) {
    LazyGraphStore s = open_small();
    // Statement 1 succeeds.
    s.mark_savepoint();
    const std::uint32_t kept = s.insert_node(label_set({"Person"}), PropertyMap{{"name", Value("Kim")}});
    s.set_node_prop(0, "age", Value(31));
    s.release_savepoint();
    // Statement 2 fails halfway.
    s.mark_savepoint();
    const std::uint32_t dropped = s.insert_node(label_set({"Person"}), {});
    s.insert_edge(kept, 0, true, {}, {});
    s.set_node_prop(kept, "name", Value("Lee"));
    s.set_node_prop(0, "age", Value(99));
    s.remove_node_label(1, "Person");
    s.detach_delete_node(4);
    s.rollback_session();

    EXPECT_EQ(s.nodes(), ids({0, 1, 2, 3, 4, kept}));
    EXPECT_EQ(s.nodes_with_label("Person"), ids({0, 1, 4, kept}));
    EXPECT_EQ(s.node_props(kept), (PropertyMap{{"name", Value("Kim")}}));
    EXPECT_EQ(s.node_props(0).at("age"), Value(31));
    EXPECT_EQ(s.undirected_edges_of(4), ids({5}));
    EXPECT_TRUE(s.outgoing_edges(kept).empty());
    EXPECT_EQ(s.insert_node({}, {}), dropped);  // the undone id is handed out again
    EXPECT_EQ(sorted(s.overlay().dirty_nodes()), sorted({kept, 0, dropped}));
}

}  // namespace
}  // namespace kelvra::testing
