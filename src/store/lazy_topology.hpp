// The stored topology an opened database keeps in memory: record locations,
// edge endpoints and direction, the label maps and the three compressed
// adjacencies; how it is loaded from a current-layout file, and the check that
// every id and offset in it stays inside its bounds before any reader uses it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pager/pager.hpp"
#include "store/disk_index.hpp"
#include "store/record.hpp"
#include "store/string_table.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::store {

// Compressed adjacency over the stored nodes: the edges of node v are
// edges[offsets[v] .. offsets[v + 1]). Once validated: offsets has one entry
// more than there are nodes, starts at 0, never decreases and ends at
// edges.size().
struct AdjCsr {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> edges;

    // n + 1 zero offsets and no edges.
    static AdjCsr empty(std::uint32_t n) { return AdjCsr{std::vector<std::uint32_t>(std::size_t{n} + 1, 0), {}}; }

    // The stored edges of v; empty for a node past the stored ones.
    std::span<const std::uint32_t> slice(std::uint32_t v) const {
        if (std::size_t{v} + 1 >= offsets.size()) return {};
        return std::span<const std::uint32_t>(edges).subspan(offsets[v], offsets[v + 1] - offsets[v]);
    }
    bool operator==(const AdjCsr&) const = default;
};

// A counting sort of (node, edge) pairs by node that keeps the input order
// within each node. A pair whose node is not below n is InvalidData.
support::IoResult<AdjCsr> build_csr(std::uint32_t n, std::span<const IdPair> pairs);

// Label name to the stored element ids that carry it, in stored order.
using LabelMap = support::HashMap<std::string, std::vector<std::uint32_t>>;

struct StoredTopology {
    RecordLocs node_locs;
    EdgeTopology edges;  // locs, src, tgt and directed, one entry per stored edge
    LabelMap nodes_by_label;
    LabelMap edges_by_label;
    AdjCsr adj_out;
    AdjCsr adj_in;
    AdjCsr adj_undirected;

    std::uint32_t node_count() const { return static_cast<std::uint32_t>(node_locs.size()); }
    std::uint32_t edge_count() const { return static_cast<std::uint32_t>(edges.locs.size()); }
};

// Beside the edge ids of adj_out and adj_in, the node at each edge's far
// end: out_targets[i] is the target of adj_out.edges[i], in_sources[i] the
// source of adj_in.edges[i]. A search that only tests the far ends reads them
// in order instead of looking each edge up.
struct AdjacencyEnds {
    std::vector<std::uint32_t> out_targets;
    std::vector<std::uint32_t> in_sources;
};

// The far ends of a validated topology's adjacencies.
AdjacencyEnds adjacency_ends(const StoredTopology& topo);

// Sets the three adjacencies of `topo` from (node, edge) pairs with build_csr
// over its node count.
support::IoResult<void> build_adjacency(StoredTopology& topo, std::span<const IdPair> out,
                                        std::span<const IdPair> in, std::span<const IdPair> undirected);

// Adds the label index at `root` (a pair list of label string id and id list)
// to `map`; a label listed twice keeps its later list. A label id not below
// strings.size() is InvalidData. `count` (the elements in all) sizes the
// first allocation of a list. `most`, when given, becomes the largest id
// listed under any label (0 for none).
support::IoResult<void> load_label_index(pager::Pager& pager, pager::PageId root, const StringTable& strings,
                                         LabelMap& map, std::uint32_t count = 0, std::uint32_t* most = nullptr);

// The three adjacencies from the older per-node chains at `root`: kind 0 is
// outgoing, 1 incoming, 2 undirected, other kinds ignored; chain order is kept
// per node.
support::IoResult<void> load_chained_adjacency(pager::Pager& pager, pager::PageId root, StoredTopology& topo);

// The topology of a current-layout file (node_locs_root and edge_topo_root
// set), read through the header roots, with the adjacency from csr_root, else
// from the older chains at adjacency_root, else empty. Validated.
support::IoResult<StoredTopology> load_current_topology(pager::Pager& pager, const StringTable& strings);

// Where the parts of a current-layout topology lie that open leaves on disk
// until their first use: the edge topology list (when deferred), the edge
// label index and the adjacencies (roots as in the file header; 0 for none).
struct DeferredTopology {
    // Set when the edge topology list waits too; its entries then number
    // `edge_count`, which is otherwise the length of the list read at open.
    bool edges = false;
    pager::PageId edge_topo_root = 0;
    std::uint32_t edge_count = 0;
    // Whether some stored edge is directed, and some undirected: from the
    // edge lists, or, while they wait, from the adjacencies of each kind.
    bool has_directed = false;
    bool has_undirected = false;
    pager::PageId edge_label_index_root = 0;
    pager::PageId csr_root = 0;
    // The older per-node chains, read only when there is no csr_root.
    pager::PageId adjacency_root = 0;
};

// The adjacencies a deferred load can give: one bit per adjacency, 1 << 0
// outgoing, 1 << 1 incoming, 1 << 2 undirected.
inline constexpr std::uint8_t kAllAdjacencies = 0b111;

// load_current_topology less the edge label map and the adjacencies, which
// stay empty (the adjacencies without offsets) and whose roots go to
// `deferred`; with `defer_edges`, in a file with compressed adjacencies, the
// edge topology list too, whose length is then taken from the header (for a
// file whose writer sets it there) and checked when the list is read. What is loaded is validated as
// validate_topology does.
support::IoResult<StoredTopology> load_current_topology_deferred(pager::Pager& pager, const StringTable& strings,
                                                                 DeferredTopology& deferred, bool defer_edges = false);

// The deferred edge topology list into topo.edges: as many entries as
// deferred.edge_count, every endpoint below topo's node count.
support::IoResult<void> load_deferred_edges(pager::Pager& pager, const DeferredTopology& deferred,
                                            StoredTopology& topo);

// The deferred edge label map into topo.edges_by_label, its ids checked
// against deferred.edge_count.
support::IoResult<void> load_deferred_edge_labels(pager::Pager& pager, const StringTable& strings,
                                                  const DeferredTopology& deferred, StoredTopology& topo);

// Adjacency `which` (0 outgoing, 1 incoming, 2 undirected) of a deferred
// load into topo, checked as validate_topology checks it; from the older
// chains all three come at once. Answers the bits of the adjacencies set.
support::IoResult<std::uint8_t> load_deferred_adjacency(pager::Pager& pager, const DeferredTopology& deferred,
                                                        std::size_t which, StoredTopology& topo);

// The largest values of the lists of a topology, as seen while they were
// read: a list whose largest value lies below its bound need not be looked
// at again.
struct SeenMaxima {
    std::uint32_t endpoint = 0;    // source or target
    std::uint32_t node_label = 0;  // node id under any label
    std::uint32_t edge_label = 0;  // edge id under any label
    // Edge id of the outgoing, incoming and undirected adjacency, when they
    // were read as stored (absent for an adjacency built while opening).
    std::optional<std::array<std::uint32_t, 3>> adjacency_edge;
};

// Checks everything readers index with: the counts fit the id space, the edge
// lists have one entry per edge, endpoints and label-list ids lie below their
// counts, and each adjacency has node_count + 1 non-decreasing offsets from 0
// to the length of its edge list, whose ids lie below the edge count.
// InvalidData naming what is wrong otherwise. With `seen`, the lists it
// bounds are searched only when their maxima reach their bounds.
support::IoResult<void> validate_topology(const StoredTopology& topo, const SeenMaxima* seen = nullptr);

}  // namespace kelvra::store
