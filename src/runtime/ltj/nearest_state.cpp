/*
 * Gives each anchor node a slot index, adding a slot the first time that node appears.
 */
#include "runtime/ltj/nearest_state.hpp"

namespace kelvra::runtime::ltj {

std::size_t NearestState::anchor_slot(std::uint32_t node) {
    // A repeated node keeps its first slot: nodes 7, 9, 7 get slots 0, 1, 0.
    const auto [it, fresh] = slot_of.try_emplace(node, slots.size());
    if (fresh) slots.push_back(Slot{node, {}});
    return it->second;
}

}  // namespace kelvra::runtime::ltj
