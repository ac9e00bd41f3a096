/*
 * Rebuilds and upgrades files of the older layout. scan reads every node and edge data page in
 * page order, decodes each slot's record, numbers nodes and edges separately as it meets them,
 * fills the label maps through add_labels and gathers (node, edge) pairs. Once every node is
 * counted, build_adjacency turns those pairs into the three adjacencies, and the whole result must
 * pass validate_topology. upgrade_file then stores the string-table pages found by type, together
 * with scan's lists, and points the header at them.
 */
#include "store/legacy_layout.hpp"

#include <limits>

#include "pager/slotted_page.hpp"
#include "store/disk_index.hpp"
#include "store/record.hpp"
#include "support/format.hpp"

namespace kelvra::store::legacy_layout {

using support::IoError;
using support::IoResult;

namespace {

// The check before each push fails once this many records are held, so every id and the count
// itself stay below UINT32_MAX.
constexpr std::size_t kMaxRecords = std::numeric_limits<std::uint32_t>::max() - 1;

// Lists element `id` under each label its record names. A label id the string table does not
// resolve fails, and the message gives the record's page and slot.
IoResult<void> add_labels(LabelMap& map, std::span<const std::uint32_t> label_ids, std::uint32_t id,
                          const StringTable& strings, pager::PageId page, std::uint32_t slot) {
    for (const std::uint32_t label_id : label_ids) {
        const std::string* label = strings.get(label_id);
        if (label == nullptr) {
            return support::io_fail(IoError::invalid_data(support::format(
                "record in page {} slot {} names label string {}, but the string table has {}", page, slot,
                label_id, strings.size())));
        }
        // A record may name a label twice; the element is listed once.
        std::vector<std::uint32_t>& ids = map[*label];
        // scan hands out ids in ascending order, so a repeat of this id can only be the list's
        // last entry, and every list stays ascending. Labels 4, 7, 4 on element 9 put 9 once in
        // each of the two lists.
        if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    return {};
}

}  // namespace

bool is_older_layout(const pager::FileHeader& header) {
    return header.string_table_root == 0 || header.node_locs_root == 0 || header.edge_topo_root == 0;
}

IoResult<std::vector<pager::PageId>> find_string_table_pages(pager::Pager& pager) {
    std::vector<pager::PageId> pages;
    const std::uint32_t count = pager.page_count();
    for (pager::PageId id = 1; id < count; ++id) {
        auto view = pager.view_page(id);
        if (!view) return std::unexpected(std::move(view.error()));
        if (pager::page_type_of(*view) == pager::PageType::StringTable) pages.push_back(id);
    }
    return pages;
}

IoResult<StoredTopology> scan(pager::Pager& pager, const StringTable& strings) {
    StoredTopology topo;
    std::vector<IdPair> out;
    std::vector<IdPair> in;
    std::vector<IdPair> undirected;
    const std::uint32_t count = pager.page_count();
    for (pager::PageId page = 1; page < count; ++page) {
        auto view = pager.view_page(page);
        if (!view) return std::unexpected(std::move(view.error()));
        const pager::PageType type = pager::page_type_of(*view);
        if (type != pager::PageType::NodeData && type != pager::PageType::EdgeData) continue;
        const std::uint16_t slots = pager::slot_count(*view);
        for (std::uint32_t slot = 0; slot < slots; ++slot) {
            auto cell = pager::slotted_cell(*view, page, slot);
            if (!cell) return std::unexpected(std::move(cell.error()));
            const RecordLoc loc{page, static_cast<std::uint16_t>(slot)};
            if (type == pager::PageType::NodeData) {
                auto node = record::decode_node(*cell);
                if (!node) return std::unexpected(std::move(node.error()));
                // The check comes before numbering, so the largest id handed out is kMaxRecords -
                // 1.
                if (topo.node_locs.size() >= kMaxRecords)
                    return support::io_fail(IoError::invalid_data("file holds more node records than ids exist"));
                const auto id = static_cast<std::uint32_t>(topo.node_locs.size());
                if (auto r = add_labels(topo.nodes_by_label, node->label_ids, id, strings, page, slot); !r)
                    return std::unexpected(std::move(r.error()));
                topo.node_locs.push_back(loc);
            } else {
                auto edge = record::decode_edge(*cell);
                if (!edge) return std::unexpected(std::move(edge.error()));
                if (topo.edges.locs.size() >= kMaxRecords)
                    return support::io_fail(IoError::invalid_data("file holds more edge records than ids exist"));
                const auto id = static_cast<std::uint32_t>(topo.edges.locs.size());
                if (auto r = add_labels(topo.edges_by_label, edge->label_ids, id, strings, page, slot); !r)
                    return std::unexpected(std::move(r.error()));
                // Endpoints are not checked here: the node count is known only after the last
                // page, and an edge may come before the node records it names. A directed edge
                // gives an outgoing pair under its source and an incoming pair under its target.
                // An undirected edge gives a pair under each end.
                if (edge->directed) {
                    out.emplace_back(edge->src, id);
                    in.emplace_back(edge->tgt, id);
                } else {
                    undirected.emplace_back(edge->src, id);
                    undirected.emplace_back(edge->tgt, id);
                }
                topo.edges.locs.push_back(loc);
                topo.edges.src.push_back(edge->src);
                topo.edges.tgt.push_back(edge->tgt);
                topo.edges.directed.push_back(edge->directed);
            }
        }
    }
    // build_csr fails on a pair whose node is not below the final node count. validate_topology
    // then checks the endpoints in the edge lists and the ids in the label lists.
    if (auto built = build_adjacency(topo, out, in, undirected); !built)
        return std::unexpected(std::move(built.error()));
    if (auto valid = validate_topology(topo); !valid) return std::unexpected(std::move(valid.error()));
    return topo;
}

// The header is touched only after all three lists are written, so a failed write returns with
// every root as it was.
IoResult<void> upgrade_file(pager::Pager& pager, std::span<const pager::PageId> string_pages,
                            const StoredTopology& topo) {
    auto strings_root = disk_index::write_u32_list(pager, string_pages);
    if (!strings_root) return std::unexpected(std::move(strings_root.error()));
    auto locs_root = disk_index::write_node_locs(pager, topo.node_locs.list());
    if (!locs_root) return std::unexpected(std::move(locs_root.error()));
    auto topo_root = disk_index::write_edge_topo(pager, topo.edges.locs.list(), topo.edges.src, topo.edges.tgt,
                                                 topo.edges.directed.to_vector());
    if (!topo_root) return std::unexpected(std::move(topo_root.error()));
    pager::FileHeader& header = pager.header();
    header.string_table_root = *strings_root;
    header.node_locs_root = *locs_root;
    header.edge_topo_root = *topo_root;
    return pager.write_header();
}

}  // namespace kelvra::store::legacy_layout
