// The cursors of the index-ordered ORDER BY path, instantiated for the stored
// graph, and the choice of the cursor whose node comes next when several
// labels are merged. The scan that runs the pattern node by node is the
// runtime's (`Runtime::index_ordered`).
#include "runtime/engine/index_ordered.hpp"

#include <utility>

#include "model/property_map.hpp"
#include "runtime/value_compare.hpp"
#include "store/lazy_graph_store.hpp"

namespace kelvra::runtime::engine {

namespace {

// The sort key of the cursor's current node.
template <model::GraphAccess G>
void read_key(BtreeMergeCursor& c, const G& store, std::string_view attr) {
    c.current_key.reset();
    if (!c.live()) return;
    const model::PropertyMap props = store.node_props(c.ids[c.position]);
    const auto it = props.find(attr);
    if (it != props.end()) c.current_key = it->second;
}

}  // namespace

template <model::GraphAccess G>
BtreeMergeCursor BtreeMergeCursor::create(const G& store, std::string label, std::vector<std::uint32_t> ids,
                                          std::string_view attr) {
    BtreeMergeCursor cursor{std::move(label), std::move(ids), std::nullopt, 0};
    read_key(cursor, store, attr);
    return cursor;
}

template <model::GraphAccess G>
void BtreeMergeCursor::advance(const G& store, std::string_view attr) {
    ++position;
    read_key(*this, store, attr);
}

template BtreeMergeCursor BtreeMergeCursor::create(const store::LazyGraphStore&, std::string,
                                                   std::vector<std::uint32_t>, std::string_view);
template void BtreeMergeCursor::advance(const store::LazyGraphStore&, std::string_view);

// Among live cursors in list order, a later one replaces the candidate when
// the candidate has no key and it has one, or when both have keys and the
// later key sorts strictly before (ascending) or after (descending) the
// candidate's by the filter comparison.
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
