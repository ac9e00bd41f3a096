// The graph access concepts: a small store double satisfies both, stores that
// miss an operation or get a result type wrong satisfy neither, and generic
// users compile and run against a satisfying store.
#include "model/graph_access.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/graph.hpp"

namespace kelvra::model {
namespace {

using types::LabelType;

// Reads answered from a MemoryGraphStore; writes append inserted nodes and
// record deletions. Just enough behaviour to run generic code.
class FakeStore {
public:
    // Takes the graph by value and moves it in. Inserted nodes and deletions are kept beside it,
    // and no member here modifies g_ after construction.
    explicit FakeStore(MemoryGraphStore g) : g_(std::move(g)) {}

    // Walks every id below the base count plus the inserted count and skips ids recorded as
    // deleted.
    IdList nodes() const {
        IdList out;
        for (std::uint32_t v = 0; v < node_count(); ++v)
            if (is_node_alive(v)) out.push_back(v);
        return out;
    }
    IdList edges_directed() const { return edges_where(true); }
    IdList edges_undirected() const { return edges_where(false); }
    // Ids at or past the base node count index inserted_ by offset: with two base nodes, id 2
    // reads inserted_[0].
    LabelType node_labels(std::uint32_t n) const {
        return n < g_.num_nodes ? g_.node_label_sets[n] : inserted_[n - g_.num_nodes].first;
    }
    LabelType edge_labels(std::uint32_t e) const { return g_.edge_label_sets[e]; }
    PropertyMap node_props(std::uint32_t n) const {
        return n < g_.num_nodes ? g_.node_properties[n] : inserted_[n - g_.num_nodes].second;
    }
    PropertyMap edge_props(std::uint32_t e) const { return g_.edge_properties[e]; }
    std::uint32_t src(std::uint32_t e) const { return g_.edge_src[e]; }
    std::uint32_t tgt(std::uint32_t e) const { return g_.edge_tgt[e]; }
    bool is_directed(std::uint32_t e) const { return g_.edge_directed[e]; }
    PathValue edge_path_value(std::uint32_t e) const {
        return is_directed(e) ? PathValue::directed_edge(e) : PathValue::undirected_edge(e);
    }
    // Inserted nodes have no stored name, so one is built from the id, for example auto-n-2.
    std::string node_name(std::uint32_t n) const {
        return n < g_.num_nodes ? g_.node_names[n] : "auto-n-" + std::to_string(n);
    }
    std::string edge_name(std::uint32_t e) const { return g_.edge_names[e]; }
    // A label absent from the index yields nullopt rather than an empty list, and a found list is
    // returned by copy.
    std::optional<IdList> nodes_with_label(std::string_view l) const { return find(g_.node_label_index, l); }
    std::optional<IdList> directed_edges_with_label(std::string_view l) const {
        return find(g_.directed_edge_label_index, l);
    }
    std::optional<IdList> undirected_edges_with_label(std::string_view l) const {
        return find(g_.undirected_edge_label_index, l);
    }
    // The property lookups always answer nullopt, so callers never get an index result from this
    // store.
    std::optional<IdList> lookup_node_eq(std::string_view, std::string_view, const Value&) const { return {}; }
    std::optional<IdList> lookup_node_range(std::string_view, std::string_view, const ValueBound&,
                                            const ValueBound&) const {
        return {};
    }
    std::optional<IdList> lookup_node_ordered(std::string_view, std::string_view, bool) const { return {}; }
    // Reports no added or removed edges, together with the base edge count.
    std::optional<EdgeMutations> edge_mutations() const { return EdgeMutations{{}, {}, g_.num_edges}; }
    std::optional<IndexSidecarKey> index_sidecar_key() const { return {}; }
    std::optional<std::span<const std::uint8_t>> index_sidecar_bytes() const { return {}; }
    // No vector set is available under any name.
    const vector::VectorSet* vectors(std::string_view) const { return nullptr; }
    // Nodes past the base adjacency lists, such as inserted ones, get an empty list.
    IdList outgoing_edges(std::uint32_t n) const { return adjacency(g_.out_edges, n); }
    IdList incoming_edges(std::uint32_t n) const { return adjacency(g_.in_edges, n); }
    IdList undirected_edges_of(std::uint32_t n) const { return adjacency(g_.undirected_edges, n); }

    // The node is appended first, so node_count() - 1 is its id.
    std::uint32_t insert_node(LabelType labels, PropertyMap props) {
        inserted_.emplace_back(std::move(labels), std::move(props));
        return node_count() - 1;
    }
    // Stores nothing and answers the base edge count as the new id.
    std::uint32_t insert_edge(std::uint32_t, std::uint32_t, bool, LabelType, PropertyMap) { return g_.num_edges; }
    void delete_edge(std::uint32_t) {}
    // Only records the id; the node's edges stay listed in the adjacency.
    void detach_delete_node(std::uint32_t n) { deleted_.push_back(n); }
    // Gathers outgoing, then incoming, then undirected edges. Any edge refuses the delete, and the
    // error carries the gathered list and the node id.
    std::expected<void, NodeHasEdges> delete_node_no_detach(std::uint32_t n) {
        IdList edges = outgoing_edges(n);
        for (auto e : incoming_edges(n)) edges.push_back(e);
        for (auto e : undirected_edges_of(n)) edges.push_back(e);
        if (!edges.empty()) return std::unexpected(NodeHasEdges{std::move(edges), n});
        deleted_.push_back(n);
        return {};
    }
    // Ids past the current count and any id in deleted_ count as dead; the check is a linear scan.
    bool is_node_alive(std::uint32_t n) const {
        return n < node_count() && std::find(deleted_.begin(), deleted_.end(), n) == deleted_.end();
    }
    // Clears every insert and deletion of the session, leaving only the base graph.
    void rollback_session() {
        inserted_.clear();
        deleted_.clear();
    }
    // This and the following property and label writes have empty bodies, and no test here
    // observes their effects.
    void set_node_prop(std::uint32_t, std::string_view, Value) {}
    void set_edge_prop(std::uint32_t, std::string_view, Value) {}
    void replace_node_props(std::uint32_t, PropertyMap) {}
    void replace_edge_props(std::uint32_t, PropertyMap) {}
    void remove_node_prop(std::uint32_t, std::string_view) {}
    void remove_edge_prop(std::uint32_t, std::string_view) {}
    void add_node_label(std::uint32_t, std::string_view) {}
    void add_edge_label(std::uint32_t, std::string_view) {}
    void remove_node_label(std::uint32_t, std::string_view) {}
    void remove_edge_label(std::uint32_t, std::string_view) {}

private:
    // The base node count plus the inserted nodes.
    std::uint32_t node_count() const { return g_.num_nodes + static_cast<std::uint32_t>(inserted_.size()); }
    IdList edges_where(bool directed) const {
        IdList out;
        for (std::uint32_t e = 0; e < g_.num_edges; ++e)
            if (g_.edge_directed[e] == directed) out.push_back(e);
        return out;
    }
    static std::optional<IdList> find(const LabelIndex& index, std::string_view l) {
        auto it = index.find(l);
        if (it == index.end()) return std::nullopt;
        return it->second;
    }
    // Bounds-checks the node against the list vector and copies that node's list.
    IdList adjacency(const std::vector<std::vector<std::uint32_t>>& lists, std::uint32_t n) const {
        return n < lists.size() ? lists[n] : IdList{};
    }

    MemoryGraphStore g_;
    // Labels and properties of inserted nodes, in id order after the base nodes.
    std::vector<std::pair<LabelType, PropertyMap>> inserted_;
    // Ids deleted this session in call order; duplicates are not filtered.
    IdList deleted_;
};

static_assert(GraphAccess<FakeStore>);
static_assert(GraphAccessMut<FakeStore>);
// Writes need a mutable store; reads work through a const one.
static_assert(GraphAccess<const FakeStore>);
// The write members are non-const, so a const store cannot call them.
static_assert(!GraphAccessMut<const FakeStore>);
// The in-memory graph is not a graph store.
static_assert(!GraphAccess<MemoryGraphStore>);

// A store whose adjacency answers a span instead of an owned list.
struct BorrowingAdjacency : FakeStore {
    using FakeStore::FakeStore;
    // Hides the inherited method with one returning a span. The concept then fails, so it checks
    // the result type as well as the name.
    std::span<const std::uint32_t> outgoing_edges(std::uint32_t) const { return {}; }
};
static_assert(!GraphAccess<BorrowingAdjacency>);

// A store with every read but no writes.
struct ReadOnly : FakeStore {
    using FakeStore::FakeStore;
    // Deleting this one write member is enough to lose GraphAccessMut, while the reads still
    // satisfy GraphAccess.
    void rollback_session() = delete;
};
static_assert(GraphAccess<ReadOnly>);
static_assert(!GraphAccessMut<ReadOnly>);

// Generic users, as later subsystems write them.
template <GraphAccess G>
std::size_t directed_degree_sum(const G& g) {
    std::size_t sum = 0;
    // Undirected edges are not counted. Each directed edge adds one at its source and one at its
    // target.
    for (std::uint32_t v : g.nodes()) sum += g.outgoing_edges(v).size() + g.incoming_edges(v).size();
    return sum;
}

template <GraphAccessMut G>
std::uint32_t insert_person(G& g, std::string name) {
    PropertyMap props{{"name", Value(std::move(name))}};
    return g.insert_node(LabelType::label("Person"), std::move(props));
}

TEST(GraphAccessConcepts, GenericUsersRunAgainstAConformingStore) {
    // Nodes a and b get ids 0 and 1, and edges e and f get ids 0 and 1, with f undirected.
    auto g = MemoryGraphStore::from_json_str(R"({
        "nodes": [{"id": "a", "labels": ["Person"]}, {"id": "b", "labels": ["Person"]}],
        "edges": [{"id": "e", "labels": ["KNOWS"], "endpoints": ["a", "b"], "directionality": "->"},
                  {"id": "f", "labels": ["NEAR"], "endpoints": ["a", "b"], "directionality": "~~"}]})");
    ASSERT_TRUE(g) << g.error().to_string();
    FakeStore store(std::move(*g));
    // Only e is directed: one outgoing at a plus one incoming at b gives 2.
    EXPECT_EQ(directed_degree_sum(store), 2u);
    EXPECT_EQ(store.edge_path_value(1), PathValue::undirected_edge(1));

    // Two base nodes exist, so the first insert is id 2.
    std::uint32_t id = insert_person(store, "Cy");
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(store.node_name(id), "auto-n-2");
    EXPECT_EQ(store.node_props(id).at("name"), Value("Cy"));

    auto refused = store.delete_node_no_detach(0);
    ASSERT_FALSE(refused);
    // Outgoing e (0) comes before undirected f (1) in the gathered order.
    EXPECT_EQ(refused.error().edges, (IdList{0, 1}));
    EXPECT_EQ(refused.error().node, 0u);
    // The inserted node has no adjacency entry and hence no edges, so the delete succeeds.
    EXPECT_TRUE(store.delete_node_no_detach(2));
    EXPECT_FALSE(store.is_node_alive(2));
    // 99 is past the node count.
    EXPECT_FALSE(store.is_node_alive(99));
}

}  // namespace
}  // namespace kelvra::model
