// The cursors of the index-ordered merge, instantiated for the stored graph,
// and the choice of the next cursor.
#include "runtime/engine/index_ordered.hpp"

#include <utility>

#include "model/property_map.hpp"
#include "runtime/value_compare.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::engine {

template <model::GraphAccess G>
BtreeMergeCursor BtreeMergeCursor::create(const G& store, std::string label, std::vector<std::uint32_t> ids,
                                          std::string_view attr) {
    BtreeMergeCursor cursor{std::move(label), std::move(ids), std::nullopt, 0};
    cursor.read_key(store, attr);
    return cursor;
}

template <model::GraphAccess G>
void BtreeMergeCursor::advance(const G& store, std::string_view attr) {
    ++position;
    read_key(store, attr);
}

template <model::GraphAccess G>
void BtreeMergeCursor::read_key(const G& store, std::string_view attr) {
    current_key.reset();
    if (!live()) return;
    const model::PropertyMap props = store.node_props(ids[position]);
    const auto it = props.find(attr);
    if (it != props.end()) current_key = it->second;
}

template BtreeMergeCursor BtreeMergeCursor::create(const store::LazyGraphStore&, std::string,
                                                   std::vector<std::uint32_t>, std::string_view);
template void BtreeMergeCursor::advance(const store::LazyGraphStore&, std::string_view);

std::optional<std::size_t> pick_best_cursor(std::span<const BtreeMergeCursor> cursors, bool ascending) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < cursors.size(); ++i) {
        const BtreeMergeCursor& c = cursors[i];
        if (!c.live()) continue;
        if (!best) {
            best = i;
            continue;
        }
        const std::optional<model::Value>& candidate = cursors[*best].current_key;
        if (!c.current_key) continue;
        if (!candidate || cmp_values(*c.current_key, ascending ? CmpOp::Lt : CmpOp::Gt, *candidate)) best = i;
    }
    return best;
}

}  // namespace kelvra::runtime::engine
