// Choosing the next cursor of the index-ordered merge.
#include "runtime/engine/index_ordered.hpp"

#include "runtime/value_compare.hpp"

namespace kelvra::runtime::engine {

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
