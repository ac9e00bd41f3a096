// Chained lists of fixed-size entries in the database file: the page lists of
// the string tables, record locations, edge topology, label indexes and the
// compressed adjacency arrays, with the older per-node adjacency chains.
//
// List page: u8 type 4 (LabelIndex), u8 0, u16 entry count, u32 next page
// (0 = last), entries from offset 8. An empty list is one page of 0 entries; a
// root of 0 reads as an empty list.
//
// Page order: u32, pair and node-location lists are written last chunk first,
// so in a file growing at its end their ids descend along the chain; the edge
// topology allocates its pages first and chains them in ascending order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pager/pager.hpp"
#include "store/edge_directions.hpp"
#include "store/record.hpp"
#include "store/record_locs.hpp"
#include "support/error.hpp"
#include "support/order_scan.hpp"

namespace kelvra::store {

using IdPair = std::pair<std::uint32_t, std::uint32_t>;

// Every stored edge's record location, endpoints and direction, by edge id.
struct EdgeTopology {
    RecordLocs locs;
    std::vector<std::uint32_t> src;
    std::vector<std::uint32_t> tgt;
    EdgeDirections directed;
};

// One entry of an older-layout adjacency chain. Kind 0: the edge leaves the
// node; 1: it enters the node; 2: undirected. The second value is unused.
struct TripleEntry {
    std::uint32_t edge = 0;
    std::uint32_t second = 0;
    std::uint8_t kind = 0;
    bool operator==(const TripleEntry&) const = default;
};

// The elements carrying one label (label id in the main string table).
struct LabelPostings {
    std::uint32_t label_id = 0;
    std::vector<std::uint32_t> ids;
    bool operator==(const LabelPostings&) const = default;
};

// The three compressed adjacencies, in stored order: outgoing offsets,
// outgoing edge ids, incoming offsets, incoming edge ids, undirected offsets,
// undirected edge ids.
using AdjacencyArrays = std::array<std::vector<std::uint32_t>, 6>;

namespace disk_index {

inline constexpr std::size_t kListHeadSize = 8;
inline constexpr std::size_t kU32PerPage = 1022;
inline constexpr std::size_t kPairsPerPage = 511;
inline constexpr std::size_t kNodeLocsPerPage = 681;
inline constexpr std::size_t kEdgeTopoPerPage = 272;
inline constexpr std::size_t kTriplesPerPage = 454;

support::IoResult<pager::PageId> write_u32_list(pager::Pager& pager, std::span<const std::uint32_t> values);
support::IoResult<pager::PageId> write_pair_list(pager::Pager& pager, std::span<const IdPair> pairs);
support::IoResult<pager::PageId> write_node_locs(pager::Pager& pager, std::span<const RecordLoc> locs);
// The four lists have one entry per edge (a precondition of the caller).
support::IoResult<pager::PageId> write_edge_topo(pager::Pager& pager, std::span<const RecordLoc> locs,
                                                  std::span<const std::uint32_t> src,
                                                  std::span<const std::uint32_t> tgt,
                                                  const std::vector<bool>& directed);

// The locations of records stored one after another, each page's slots
// filled from 0: record i lies on pages[p] at slot i - first[p], p being the
// last page whose first record is at most i. `first` ascends from 0.
struct RecordRuns {
    std::span<const pager::PageId> pages;
    std::span<const std::uint32_t> first;
    std::size_t count = 0;  // records in all
};
support::IoResult<pager::PageId> write_edge_topo(pager::Pager& pager, const RecordRuns& locs,
                                                  std::span<const std::uint32_t> src,
                                                  std::span<const std::uint32_t> tgt,
                                                  const std::vector<bool>& directed);
// One u32 list per label (an empty one still gets its page), then a pair list
// of (label id, that list's root) in the order given.
support::IoResult<pager::PageId> write_label_index(pager::Pager& pager, std::span<const LabelPostings> labels);
// The six arrays as u32 lists in stored order, then a u32 list of their roots.
support::IoResult<pager::PageId> write_adjacency_csr(pager::Pager& pager, const AdjacencyArrays& arrays);

// Readers follow the chain from `root` and fail with InvalidData on a page
// whose entry count exceeds its capacity or a chain that loops or leaves the
// file. `expected` counts are hints from the header (or from lists read
// before) that size the first allocation; the chain decides the length.
// Where a reader takes `stats`, it also gives the order statistics of each
// list it read (support::order_scan::stats of the whole list), gathered
// while each page's values are still in the processor's cache.
support::IoResult<std::vector<std::uint32_t>> read_u32_chain(pager::Pager& pager, pager::PageId root,
                                                             std::uint64_t expected = 0,
                                                             support::order_scan::OrderStats* stats = nullptr);
// Whether the u32 list at `root` holds no value; reads its pages up to the
// first that holds one.
support::IoResult<bool> u32_chain_empty(pager::Pager& pager, pager::PageId root);
support::IoResult<std::vector<IdPair>> read_pair_list(pager::Pager& pager, pager::PageId root);
support::IoResult<RecordLocs> read_node_locs(pager::Pager& pager, pager::PageId root, std::uint32_t expected);
// `most_end`, when given, becomes the largest source or target (0 for no edges).
support::IoResult<EdgeTopology> read_edge_topo(pager::Pager& pager, pager::PageId root, std::uint32_t expected,
                                               std::uint32_t* most_end = nullptr);
support::IoResult<std::vector<TripleEntry>> read_triple_chain(pager::Pager& pager, pager::PageId root);
// The pair list at `root` and the u32 list of each pair, in stored order.
support::IoResult<std::vector<LabelPostings>> read_label_index(
    pager::Pager& pager, pager::PageId root, std::uint64_t expected = 0,
    std::vector<support::order_scan::OrderStats>* stats = nullptr);
// Fails with InvalidData "CSR adjacency root expected 6 sub-chains, got {}"
// unless the root list holds exactly six roots.
support::IoResult<AdjacencyArrays> read_adjacency_csr(
    pager::Pager& pager, pager::PageId root, std::uint32_t node_count = 0,
    std::array<support::order_scan::OrderStats, 6>* stats = nullptr);

}  // namespace disk_index

}  // namespace kelvra::store
