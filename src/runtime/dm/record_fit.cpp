// The page-fit check of changed elements: made after each change that can
// make a record larger, so that such a change never stands in the way of a
// later save.
#include "runtime/dm/column_match.hpp"

#include "store/graph_writer.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::dm {

std::expected<void, std::string> record_fits_page(const store::LazyGraphStore& store, bool edge, std::uint32_t id) {
    // A stored element is mostly known to fit without reading it whole.
    if (const auto bound = store.stored_record_bound(edge, id); bound && *bound <= pager::kMaxCellSize) return {};
    auto size = edge ? store::io::record_size(store.edge_labels(id), store.edge_props(id), true)
                     : store::io::record_size(store.node_labels(id), store.node_props(id), false);
    if (!size || *size <= pager::kMaxCellSize) return {};
    const std::string name = edge ? store.edge_name(id) : store.node_name(id);
    return std::unexpected(store::io::record_too_large(edge ? "edge" : "node", name, *size).message);
}

}  // namespace kelvra::runtime::dm
