// Files of the older layout, which lack the string-table page list, the node
// location list and the edge topology list: finding the string-table pages by
// page type, rebuilding the stored topology by one scan of every record page,
// and writing the three missing lists into the file so that later opens take
// the current path.
#pragma once

#include <span>
#include <vector>

#include "pager/pager.hpp"
#include "store/lazy_topology.hpp"
#include "store/string_table.hpp"
#include "support/error.hpp"

namespace kelvra::store::legacy_layout {

// True when any of string_table_root, node_locs_root and edge_topo_root is 0.
bool is_older_layout(const pager::FileHeader& header);

// Every page from 1 to page_count - 1 whose type is StringTable, ascending.
support::IoResult<std::vector<pager::PageId>> find_string_table_pages(pager::Pager& pager);

// The topology rebuilt from the record pages in page order, slots in slot
// order (nodes and edges numbered separately as met): locations, endpoints,
// direction, label maps from the records' labels, and the adjacency from the
// records' endpoints (an undirected edge under its source, then its target).
// Slots, cells, records and label ids that do not hold are InvalidData. The
// result is validated.
support::IoResult<StoredTopology> scan(pager::Pager& pager, const StringTable& strings);

// Writes the string-table page list, the node locations and the edge topology
// as new lists, sets the three header roots to them and writes the header.
support::IoResult<void> upgrade_file(pager::Pager& pager, std::span<const pager::PageId> string_pages,
                                     const StoredTopology& topo);

}  // namespace kelvra::store::legacy_layout
