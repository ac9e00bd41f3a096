/*
 * Loads a graph file's stored topology: node locations, the edge source, target and direction
 * lists, the label indexes (label text to ids) and three adjacencies (outgoing, incoming,
 * undirected) in offsets-plus-edges form, and checks each part against the node and edge counts
 * before the caller sees it. load_current_topology reads everything at once and passes the largest
 * ids noticed while reading, in SeenMaxima, to validate_topology so most checks need no second
 * scan. load_current_topology_deferred reads only the node side and fills a DeferredTopology with
 * the roots and counts that load_deferred_edges, load_deferred_edge_labels and
 * load_deferred_adjacency later use to fill the remaining parts one at a time. Each of those
 * builds and checks a part in a local value and moves it into the topology only after every check
 * passes.
 */
#include "store/lazy_topology.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "support/error.hpp"
#include "support/format.hpp"
#include "support/order_scan.hpp"

namespace kelvra::store {

using support::IoError;
using support::IoResult;

namespace {

// Ids are u32 and the id just past the stored ones is the first inserted one,
// so a stored count must leave at least one id free.
constexpr std::size_t kMaxStoredCount = std::numeric_limits<std::uint32_t>::max() - 1;

// A size_t maximum can never be a position in a span, so it marks "no such position".
constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

// The first position of `values` holding a value not below `bound`, or
// kNotFound. The common answer, none, takes one pass without a branch on the
// data, or none at all when the largest value is known (`most`).
std::size_t first_not_below(std::span<const std::uint32_t> values, std::uint64_t bound,
                            const std::uint32_t* most = nullptr) {
    // Known or computed largest value below the bound means no match. Example: values {3,7,2},
    // bound 8: the largest is 7 < 8, so kNotFound comes back without a search; with bound 5 the
    // search below runs and returns 1.
    if (values.empty() || (most != nullptr ? *most : support::order_scan::stats(values).most) < bound)
        return kNotFound;
    // Reached only when some value does match, so find_if stops before the end and the difference
    // is a valid position.
    return static_cast<std::size_t>(std::ranges::find_if(values, [&](std::uint32_t v) { return v >= bound; }) -
                                    values.begin());
}

// Whether every value is at least the one before it, in one branch-free pass.
bool non_decreasing(std::span<const std::uint32_t> values) {
    // Drops are ORed in rather than returned at the first one, so the loop has no early exit.
    // Example: {0,2,2,5} leaves drops at 0 and the answer is true; {0,3,1} sets it at i = 2.
    std::uint32_t drops = 0;
    for (std::size_t i = 1; i < values.size(); ++i) drops |= static_cast<std::uint32_t>(values[i] < values[i - 1]);
    return drops == 0;
}

// Accepts a CSR over node_count nodes only if it has node_count + 1 offsets starting at 0, never
// decreasing, ending at the number of listed edges, and every listed edge id is below edge_count.
// Example: 2 nodes, offsets {0,1,3} and 3 edge ids each below edge_count pass. A non-null
// most_edge is the largest edge id, which spares the scan of the edges.
IoResult<void> check_adjacency(const AdjCsr& csr, std::string_view what, std::uint32_t node_count,
                               std::uint32_t edge_count, const std::uint32_t* most_edge) {
    if (csr.offsets.size() != std::size_t{node_count} + 1) {
        return support::io_fail(IoError::invalid_data(support::format(
            "{} adjacency has {} offsets for {} nodes (expected {})", what, csr.offsets.size(), node_count,
            std::size_t{node_count} + 1)));
    }
    if (csr.offsets.front() != 0) {
        return support::io_fail(
            IoError::invalid_data(support::format("{} adjacency offsets start at {}, not 0", what, csr.offsets.front())));
    }
    // The branch-free test runs first; the loop below runs only when it failed, to name the first
    // node whose offset drops.
    const bool ordered = non_decreasing(csr.offsets);
    for (std::size_t v = 1; !ordered && v < csr.offsets.size(); ++v) {
        if (csr.offsets[v] < csr.offsets[v - 1]) {
            return support::io_fail(IoError::invalid_data(support::format(
                "{} adjacency offset of node {} ({}) is below that of node {} ({})", what, v, csr.offsets[v], v - 1,
                csr.offsets[v - 1])));
        }
    }
    // With the earlier checks this makes offsets[v]..offsets[v+1] a valid range into edges for
    // every node v.
    if (csr.offsets.back() != csr.edges.size()) {
        return support::io_fail(IoError::invalid_data(support::format(
            "{} adjacency offsets end at {} but it lists {} edges", what, csr.offsets.back(), csr.edges.size())));
    }
    if (const std::size_t i = first_not_below(csr.edges, edge_count, most_edge); i != kNotFound) {
        return support::io_fail(IoError::invalid_data(support::format(
            "{} adjacency entry {} names edge {}, but the file has {} edges", what, i, csr.edges[i], edge_count)));
    }
    return {};
}

// Every id listed under any label must be below count. When the largest listed id is known and
// already below count, no list is scanned; otherwise each list is searched on its own.
IoResult<void> check_label_map(const LabelMap& map, std::string_view what, std::uint32_t count,
                               const std::uint32_t* most) {
    if (most != nullptr && *most < count) return {};
    for (const auto& [label, ids] : map) {
        if (const std::size_t i = first_not_below(ids, count); i != kNotFound) {
            return support::io_fail(IoError::invalid_data(support::format(
                "{} label index of '{}' lists id {}, but the file has {}", what, label, ids[i], count)));
        }
    }
    return {};
}

// A file lists an element under a label once per occurrence of the label in
// its record; the first occurrence stays. Lists written in ascending order
// hold their repeats side by side. `order` holds the list's order statistics.
void drop_repeated_ids(std::vector<std::uint32_t>& ids, const support::order_scan::OrderStats& order) {
    // In an ascending list of unique ids no value is at or below the one before it, so not_above
    // == 0 means there is nothing to remove.
    if (order.not_above == 0) return;  // strictly ascending: nothing repeats
    // Sorted lists hold repeats side by side, so unique removes them in place. Example: {1,1,4}
    // becomes {1,4}.
    if (std::is_sorted(ids.begin(), ids.end())) {
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return;
    }
    // Unsorted lists keep the first occurrence of each id through a set of ids already met.
    // Example: {5,2,5} becomes {5,2}.
    support::HashSet<std::uint32_t> seen;
    seen.reserve(ids.size());
    std::erase_if(ids, [&](std::uint32_t id) { return !seen.insert(id).second; });
}

}  // namespace

// Builds a CSR over n nodes by counting sort: count the pairs per node, turn the counts into start
// offsets, then place each edge at its node's next free slot. Within a node the edges keep the
// order of pairs. Example: n = 3, pairs (0,a),(2,b),(0,c) give counts {0,2,0,1}, offsets {0,2,2,3}
// and edges {a,c,b}.
IoResult<AdjCsr> build_csr(std::uint32_t n, std::span<const IdPair> pairs) {
    // Offsets are u32, so the total number of entries must fit in one.
    if (pairs.size() > std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(IoError::invalid_data("adjacency holds more than 2^32 - 1 entries"));
    }
    AdjCsr csr;
    csr.offsets.assign(std::size_t{n} + 1, 0);
    for (const auto& [v, e] : pairs) {
        if (v >= n) {
            return support::io_fail(IoError::invalid_data(
                support::format("adjacency names node {} of edge {}, but the file has {} nodes", v, e, n)));
        }
        // Each node's count goes one slot to the right so that the prefix sum below leaves
        // offsets[v] at the start of node v and offsets[n] at the total.
        ++csr.offsets[std::size_t{v} + 1];
    }
    for (std::size_t i = 1; i <= n; ++i) csr.offsets[i] += csr.offsets[i - 1];
    // One write cursor per node, starting at that node's first slot; node ids were all checked
    // above, so cursor[v] is in range.
    std::vector<std::uint32_t> cursor(csr.offsets.begin(), csr.offsets.end() - 1);
    csr.edges.assign(pairs.size(), 0);
    for (const auto& [v, e] : pairs) csr.edges[cursor[v]++] = e;
    return csr;
}

namespace {

// The three adjacencies over `n` nodes from their (node, edge) pairs.
IoResult<void> build_adjacency_over(std::uint32_t n, StoredTopology& topo, std::span<const IdPair> out,
                                    std::span<const IdPair> in, std::span<const IdPair> undirected) {
    // All three are built before any is assigned, so a failure in any one leaves the adjacencies
    // of topo as they were.
    auto built_out = build_csr(n, out);
    if (!built_out) return std::unexpected(std::move(built_out.error()));
    auto built_in = build_csr(n, in);
    if (!built_in) return std::unexpected(std::move(built_in.error()));
    auto built_und = build_csr(n, undirected);
    if (!built_und) return std::unexpected(std::move(built_und.error()));
    topo.adj_out = std::move(*built_out);
    topo.adj_in = std::move(*built_in);
    topo.adj_undirected = std::move(*built_und);
    return {};
}

// The three adjacencies over `n` nodes from the older per-node chains.
IoResult<void> load_chained_adjacency_for(pager::Pager& pager, pager::PageId root, std::uint32_t n,
                                          StoredTopology& topo) {
    // The head list pairs each node with the page where its chain starts; each chain entry names
    // an edge and, by kind, which adjacency it belongs to.
    auto heads = disk_index::read_pair_list(pager, root);
    if (!heads) return std::unexpected(std::move(heads.error()));
    std::vector<IdPair> out;
    std::vector<IdPair> in;
    std::vector<IdPair> undirected;
    for (const auto& [node, chain] : *heads) {
        auto entries = disk_index::read_triple_chain(pager, chain);
        if (!entries) return std::unexpected(std::move(entries.error()));
        for (const TripleEntry& t : *entries) {
            switch (t.kind) {
                case 0: out.emplace_back(node, t.edge); break;
                case 1: in.emplace_back(node, t.edge); break;
                case 2: undirected.emplace_back(node, t.edge); break;
                // Entries of any other kind are skipped rather than rejected.
                default: break;
            }
        }
    }
    // Node ids taken from the heads are checked against n only inside build_csr.
    return build_adjacency_over(n, topo, out, in, undirected);
}

}  // namespace

IoResult<void> build_adjacency(StoredTopology& topo, std::span<const IdPair> out, std::span<const IdPair> in,
                               std::span<const IdPair> undirected) {
    return build_adjacency_over(topo.node_count(), topo, out, in, undirected);
}

// Resolves each stored label string id to its text, removes repeated ids from each list, and
// stores the list under that text; a label text met again replaces the earlier list. The largest
// id of all lists is folded into *most, so the caller must set it first. orders holds one entry
// per posting list, read in the same order.
IoResult<void> load_label_index(pager::Pager& pager, pager::PageId root, const StringTable& strings,
                                LabelMap& map, std::uint32_t count, std::uint32_t* most) {
    std::vector<support::order_scan::OrderStats> orders;
    auto postings = disk_index::read_label_index(pager, root, count, &orders);
    if (!postings) return std::unexpected(std::move(postings.error()));
    for (std::size_t i = 0; i < postings->size(); ++i) {
        LabelPostings& p = (*postings)[i];
        const std::string* label = strings.get(p.label_id);
        if (label == nullptr) {
            return support::io_fail(IoError::invalid_data(support::format(
                "label index names string {}, but the string table has {}", p.label_id, strings.size())));
        }
        // Taken before repeats are dropped; dropping repeats never changes the largest id.
        if (most != nullptr) *most = std::max(*most, orders[i].most);
        drop_repeated_ids(p.ids, orders[i]);
        map.insert_or_assign(*label, std::move(p.ids));
    }
    return {};
}

IoResult<void> load_chained_adjacency(pager::Pager& pager, pager::PageId root, StoredTopology& topo) {
    return load_chained_adjacency_for(pager, root, topo.node_count(), topo);
}

namespace {

// What every open reads: the node locations, the edge topology and the node
// label index, with the largest ids they hold in `seen`.
IoResult<void> load_topology_head(pager::Pager& pager, const StringTable& strings, const pager::FileHeader& header,
                                  StoredTopology& topo, SeenMaxima& seen, bool with_edges = true) {
    // Node locations come first because the node count they give bounds the label index and,
    // later, the edge endpoints.
    auto locs = disk_index::read_node_locs(pager, header.node_locs_root, header.node_count);
    if (!locs) return std::unexpected(std::move(locs.error()));
    topo.node_locs = std::move(*locs);
    if (topo.node_locs.size() > kMaxStoredCount) {
        return support::io_fail(IoError::invalid_data("node location list holds more nodes than ids exist"));
    }
    // When edges are deferred only the node label index follows; edge topology stays unread and
    // its count comes from the header later.
    if (!with_edges) {
        if (header.node_label_index_root == 0) return {};
        return load_label_index(pager, header.node_label_index_root, strings, topo.nodes_by_label, topo.node_count(),
                                &seen.node_label);
    }
    // The largest source or target met while reading is kept in seen.endpoint for the endpoint
    // check.
    auto edges = disk_index::read_edge_topo(pager, header.edge_topo_root, header.edge_count, &seen.endpoint);
    if (!edges) return std::unexpected(std::move(edges.error()));
    topo.edges = std::move(*edges);
    if (topo.edges.locs.size() > kMaxStoredCount) {
        return support::io_fail(IoError::invalid_data("edge topology list holds more edges than ids exist"));
    }
    if (header.node_label_index_root != 0) {
        return load_label_index(pager, header.node_label_index_root, strings, topo.nodes_by_label, topo.node_count(),
                                &seen.node_label);
    }
    return {};
}

}  // namespace

// Reads every part in turn, head first since the edge label index needs the edge count and the
// adjacencies need the node count, then runs validate_topology once over the result.
IoResult<StoredTopology> load_current_topology(pager::Pager& pager, const StringTable& strings) {
    const pager::FileHeader header = pager.header();
    StoredTopology topo;
    SeenMaxima seen;
    if (auto r = load_topology_head(pager, strings, header, topo, seen); !r)
        return std::unexpected(std::move(r.error()));
    if (header.edge_label_index_root != 0) {
        if (auto r = load_label_index(pager, header.edge_label_index_root, strings, topo.edges_by_label,
                                      topo.edge_count(), &seen.edge_label);
            !r)
            return std::unexpected(std::move(r.error()));
    }
    const std::uint32_t n = topo.node_count();
    // The CSR form has six arrays: offsets then edges for outgoing, incoming and undirected.
    // Without it the per-node chains are read, and with neither root every adjacency is empty over
    // n nodes.
    if (header.csr_root != 0) {
        std::array<support::order_scan::OrderStats, 6> orders{};
        auto arrays = disk_index::read_adjacency_csr(pager, header.csr_root, n, &orders);
        if (!arrays) return std::unexpected(std::move(arrays.error()));
        // Indexes 1, 3 and 5 are the edge arrays, so their largest values let validate_topology
        // skip scanning them.
        seen.adjacency_edge = std::array<std::uint32_t, 3>{orders[1].most, orders[3].most, orders[5].most};
        topo.adj_out = AdjCsr{std::move((*arrays)[0]), std::move((*arrays)[1])};
        topo.adj_in = AdjCsr{std::move((*arrays)[2]), std::move((*arrays)[3])};
        topo.adj_undirected = AdjCsr{std::move((*arrays)[4]), std::move((*arrays)[5])};
    } else if (header.adjacency_root != 0) {
        if (auto r = load_chained_adjacency(pager, header.adjacency_root, topo); !r)
            return std::unexpected(std::move(r.error()));
    } else {
        topo.adj_out = AdjCsr::empty(n);
        topo.adj_in = AdjCsr::empty(n);
        topo.adj_undirected = AdjCsr::empty(n);
    }
    if (auto valid = validate_topology(topo, &seen); !valid) return std::unexpected(std::move(valid.error()));
    return topo;
}

// Checks the edge lists against each other and the node count n;
// `seen_endpoint` is the largest endpoint seen while they were read.
IoResult<void> check_edge_lists(const EdgeTopology& e, std::uint32_t n, std::uint32_t* seen_endpoint) {
    const auto m = static_cast<std::uint32_t>(e.locs.size());
    if (e.src.size() != m || e.tgt.size() != m || e.directed.size() != m) {
        return support::io_fail(IoError::invalid_data("edge topology lists differ in length"));
    }
    const bool endpoints_inside =
        first_not_below(e.src, n, seen_endpoint) == kNotFound && first_not_below(e.tgt, n, seen_endpoint) == kNotFound;
    // Runs only when the fast test found an endpoint out of range, to name the first such edge.
    for (std::uint32_t i = 0; !endpoints_inside && i < m; ++i) {
        if (e.src[i] >= n || e.tgt[i] >= n) {
            return support::io_fail(IoError::invalid_data(support::format(
                "edge {} joins nodes {} and {}, but the file has {} nodes", i, e.src[i], e.tgt[i], n)));
        }
    }
    return {};
}

IoResult<StoredTopology> load_current_topology_deferred(pager::Pager& pager, const StringTable& strings,
                                                        DeferredTopology& deferred, bool defer_edges) {
    const pager::FileHeader header = pager.header();
    // Deferring needs the CSR form, since the presence of directed and undirected edges is then
    // read from the CSR chains; otherwise edges load now.
    defer_edges = defer_edges && header.csr_root != 0;
    StoredTopology topo;
    SeenMaxima seen;
    if (auto r = load_topology_head(pager, strings, header, topo, seen, !defer_edges); !r)
        return std::unexpected(std::move(r.error()));
    // Every field is reset, so nothing from an earlier use of deferred remains.
    deferred = DeferredTopology{};
    if (defer_edges) {
        // The outgoing adjacency lists every directed edge, the undirected
        // one every undirected edge.
        auto roots = disk_index::read_u32_chain(pager, header.csr_root);
        if (!roots) return std::unexpected(std::move(roots.error()));
        if (roots->size() != 6) {
            return support::io_fail(IoError::invalid_data(
                support::format("CSR adjacency root expected 6 sub-chains, got {}", roots->size())));
        }
        // Sub-chains 1 and 5 are the outgoing and undirected edge lists; only whether each is
        // empty is read here.
        auto no_directed = disk_index::u32_chain_empty(pager, (*roots)[1]);
        if (!no_directed) return std::unexpected(std::move(no_directed.error()));
        auto no_undirected = disk_index::u32_chain_empty(pager, (*roots)[5]);
        if (!no_undirected) return std::unexpected(std::move(no_undirected.error()));
        deferred.has_directed = !*no_directed;
        deferred.has_undirected = !*no_undirected;
    } else {
        // With edges loaded the flags come from the direction list: for example 3 directed out of
        // 5 edges sets both.
        const std::size_t directed = topo.edges.directed.count();
        deferred.has_directed = directed > 0;
        deferred.has_undirected = directed < topo.edges.locs.size();
    }
    deferred.edges = defer_edges;
    deferred.edge_topo_root = header.edge_topo_root;
    // Deferred edges were not read, so the header's count is the one the later loads are checked
    // against.
    deferred.edge_count = defer_edges ? header.edge_count : topo.edge_count();
    deferred.edge_label_index_root = header.edge_label_index_root;
    deferred.csr_root = header.csr_root;
    deferred.adjacency_root = header.adjacency_root;
    if (deferred.edge_count > kMaxStoredCount) {
        return support::io_fail(IoError::invalid_data("edge topology list holds more edges than ids exist"));
    }

    const std::uint32_t n = topo.node_count();
    // Edge endpoints are checked here only if the edges were read; deferred edges are checked in
    // load_deferred_edges. Edge labels are not loaded by this function at all.
    if (!defer_edges) {
        if (auto r = check_edge_lists(topo.edges, n, &seen.endpoint); !r) return std::unexpected(std::move(r.error()));
    }
    if (auto r = check_label_map(topo.nodes_by_label, "node", n, &seen.node_label); !r)
        return std::unexpected(r.error());
    // The adjacencies hold no offsets until they are loaded.
    topo.adj_out = AdjCsr{};
    topo.adj_in = AdjCsr{};
    topo.adj_undirected = AdjCsr{};
    return topo;
}

IoResult<void> load_deferred_edges(pager::Pager& pager, const DeferredTopology& deferred, StoredTopology& topo) {
    // Only valid when load_current_topology_deferred left edges unread.
    KELVRA_CHECK(deferred.edges, "edge topology read again");
    SeenMaxima seen;
    auto edges = disk_index::read_edge_topo(pager, deferred.edge_topo_root, deferred.edge_count, &seen.endpoint);
    if (!edges) return std::unexpected(std::move(edges.error()));
    // The list must hold exactly the count the header gave, since the deferred label and adjacency
    // loads check edge ids against that count.
    if (edges->locs.size() != deferred.edge_count) {
        return support::io_fail(IoError::invalid_data(support::format(
            "edge topology list holds {} edges, the file header {}", edges->locs.size(), deferred.edge_count)));
    }
    // Checked before the move, so a failure leaves topo.edges as it was.
    if (auto r = check_edge_lists(*edges, topo.node_count(), &seen.endpoint); !r) return r;
    topo.edges = std::move(*edges);
    return {};
}

IoResult<void> load_deferred_edge_labels(pager::Pager& pager, const StringTable& strings,
                                         const DeferredTopology& deferred, StoredTopology& topo) {
    // Built in a local map so a failure leaves topo.edges_by_label unchanged; with no edge label
    // root the stored map becomes empty.
    LabelMap map;
    if (deferred.edge_label_index_root != 0) {
        // Starts at 0 because load_label_index only raises it.
        std::uint32_t most = 0;
        if (auto r = load_label_index(pager, deferred.edge_label_index_root, strings, map, deferred.edge_count, &most);
            !r)
            return r;
        if (auto r = check_label_map(map, "edge", deferred.edge_count, &most); !r) return r;
    }
    topo.edges_by_label = std::move(map);
    return {};
}

// Loads adjacency which (0 outgoing, 1 incoming, 2 undirected) and returns a bit mask of the
// adjacencies it filled. The chained form is read as a whole, so that path fills all three and
// returns kAllAdjacencies; otherwise only the one asked for is filled and its bit returned, for
// example 1 << 2 = 4 for undirected.
IoResult<std::uint8_t> load_deferred_adjacency(pager::Pager& pager, const DeferredTopology& deferred,
                                               std::size_t which, StoredTopology& topo) {
    KELVRA_CHECK(which < 3, "adjacency number out of range");
    static constexpr std::array<std::string_view, 3> kWhat{"outgoing", "incoming", "undirected"};
    const std::uint32_t n = topo.node_count();
    const std::array<AdjCsr*, 3> targets{&topo.adj_out, &topo.adj_in, &topo.adj_undirected};
    // Each node's chain mixes all three kinds, so one pass yields all three adjacencies, and all
    // are checked before any is installed.
    if (deferred.csr_root == 0 && deferred.adjacency_root != 0) {
        StoredTopology built;
        if (auto r = load_chained_adjacency_for(pager, deferred.adjacency_root, n, built); !r)
            return std::unexpected(std::move(r.error()));
        const std::array<AdjCsr*, 3> sources{&built.adj_out, &built.adj_in, &built.adj_undirected};
        for (std::size_t k = 0; k < 3; ++k) {
            // No largest edge id is known from the chain read, so every edge list is scanned.
            if (auto r = check_adjacency(*sources[k], kWhat[k], n, deferred.edge_count, nullptr); !r)
                return std::unexpected(std::move(r.error()));
        }
        for (std::size_t k = 0; k < 3; ++k) *targets[k] = std::move(*sources[k]);
        return kAllAdjacencies;
    }
    // With neither root the adjacency is empty over n nodes and still passes through the check.
    AdjCsr csr = AdjCsr::empty(n);
    std::uint32_t most_edge = 0;
    if (deferred.csr_root != 0) {
        auto roots = disk_index::read_u32_chain(pager, deferred.csr_root);
        if (!roots) return std::unexpected(std::move(roots.error()));
        if (roots->size() != 6) {
            return support::io_fail(IoError::invalid_data(
                support::format("CSR adjacency root expected 6 sub-chains, got {}", roots->size())));
        }
        // n + 1 offsets are expected; check_adjacency below rejects any other count.
        auto offsets = disk_index::read_u32_chain(pager, (*roots)[2 * which], std::uint64_t{n} + 1);
        if (!offsets) return std::unexpected(std::move(offsets.error()));
        // The last offset is the number of edges the edge chain must list; with no offsets it is 0
        // and the check below rejects the offset count.
        const std::uint64_t listed = offsets->empty() ? 0 : offsets->back();
        support::order_scan::OrderStats stats;
        auto edges = disk_index::read_u32_chain(pager, (*roots)[2 * which + 1], listed, &stats);
        if (!edges) return std::unexpected(std::move(edges.error()));
        most_edge = stats.most;
        csr = AdjCsr{std::move(*offsets), std::move(*edges)};
    }
    if (auto r = check_adjacency(csr, kWhat[which], n, deferred.edge_count, &most_edge); !r)
        return std::unexpected(std::move(r.error()));
    *targets[which] = std::move(csr);
    return static_cast<std::uint8_t>(1U << which);
}

// Gives, for each entry of the outgoing and incoming adjacencies, the node at the other end of
// that edge: the target for outgoing, the source for incoming, in the same positions as csr.edges.
// Example: if adj_out lists edge 4 and tgt[4] is 9, that position holds 9. Edge ids are used as
// indexes unchecked, so the edges and both adjacencies must be loaded and validated first.
AdjacencyEnds adjacency_ends(const StoredTopology& topo) {
    const auto far_ends = [](const AdjCsr& csr, const std::vector<std::uint32_t>& end) {
        std::vector<std::uint32_t> nodes(csr.edges.size());
        for (std::size_t i = 0; i < csr.edges.size(); ++i) nodes[i] = end[csr.edges[i]];
        return nodes;
    };
    return AdjacencyEnds{far_ends(topo.adj_out, topo.edges.tgt), far_ends(topo.adj_in, topo.edges.src)};
}

// Runs every check over a fully loaded topology: count limits, edge list lengths and endpoints,
// both label indexes and all three adjacencies. With seen null, or without adjacency maxima, the
// matching checks scan their lists instead of comparing one known largest value.
IoResult<void> validate_topology(const StoredTopology& topo, const SeenMaxima* seen) {
    if (topo.node_locs.size() > kMaxStoredCount || topo.edges.locs.size() > kMaxStoredCount) {
        return support::io_fail(IoError::invalid_data("stored element count exceeds the id space"));
    }
    const std::uint32_t n = topo.node_count();
    const std::uint32_t m = topo.edge_count();
    const EdgeTopology& e = topo.edges;
    if (e.src.size() != m || e.tgt.size() != m || e.directed.size() != m) {
        return support::io_fail(IoError::invalid_data("edge topology lists differ in length"));
    }
    const std::uint32_t* most_end = seen != nullptr ? &seen->endpoint : nullptr;
    const bool endpoints_inside =
        first_not_below(e.src, n, most_end) == kNotFound && first_not_below(e.tgt, n, most_end) == kNotFound;
    // Runs only when the fast test failed, to name the first edge with an endpoint out of range.
    for (std::uint32_t i = 0; !endpoints_inside && i < m; ++i) {
        if (e.src[i] >= n || e.tgt[i] >= n) {
            return support::io_fail(IoError::invalid_data(support::format(
                "edge {} joins nodes {} and {}, but the file has {} nodes", i, e.src[i], e.tgt[i], n)));
        }
    }
    // The member pointer chooses which recorded maximum, node or edge labels, to pass on.
    const auto known_label = [&](std::uint32_t SeenMaxima::*most) -> const std::uint32_t* {
        return seen != nullptr ? &(seen->*most) : nullptr;
    };
    // adjacency_edge is set only when the adjacencies were read in CSR form; the chained form
    // leaves it empty and the edge lists are scanned.
    const auto known_edge = [&](std::size_t i) -> const std::uint32_t* {
        return seen != nullptr && seen->adjacency_edge ? &(*seen->adjacency_edge)[i] : nullptr;
    };
    if (auto r = check_label_map(topo.nodes_by_label, "node", n, known_label(&SeenMaxima::node_label)); !r) return r;
    if (auto r = check_label_map(topo.edges_by_label, "edge", m, known_label(&SeenMaxima::edge_label)); !r) return r;
    if (auto r = check_adjacency(topo.adj_out, "outgoing", n, m, known_edge(0)); !r) return r;
    if (auto r = check_adjacency(topo.adj_in, "incoming", n, m, known_edge(1)); !r) return r;
    if (auto r = check_adjacency(topo.adj_undirected, "undirected", n, m, known_edge(2)); !r) return r;
    return {};
}

}  // namespace kelvra::store
