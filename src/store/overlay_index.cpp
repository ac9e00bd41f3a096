/*
 * Keeps an equality and range index of nodes under the (label, property) pairs being indexed.
 * by_pair_ maps each pair to an ordered map from key to node ids, and by_node_ keeps each node's
 * contributions so they can be taken back. reindex retracts a node, then adds it again from the
 * labels and properties it is given. Lookups read by_pair_ only.
 */
#include "store/overlay_index.hpp"

#include <algorithm>

namespace kelvra::store {

void OverlayNodeIndex::retract(std::uint32_t node) {
    auto found = by_node_.find(node);
    if (found == by_node_.end()) return;
    // The contributions are moved out and the node's entry erased before the walk. A key left with
    // no ids is erased, while the pair's map stays.
    std::vector<Contribution> gone = std::move(found->second);
    by_node_.erase(found);
    for (const Contribution& c : gone) {
        auto pair = by_pair_.find(c.pair);
        if (pair == by_pair_.end()) continue;
        auto key = pair->second.find(c.key);
        if (key == pair->second.end()) continue;
        std::erase(key->second, node);
        if (key->second.empty()) pair->second.erase(key);
    }
}

void OverlayNodeIndex::reindex(const IndexPairSet& pairs, std::uint32_t base, std::uint32_t node,
                               std::span<const std::string> labels, const model::PropertyMap& props) {
    // Retracting first means old contributions never linger after labels or properties change. A
    // stored node (below base) goes into shadowed_ even when no pair is indexed.
    retract(node);
    if (node < base) shadowed_.insert(node);
    if (pairs.empty()) return;
    std::vector<Contribution> added;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        // A label named twice contributes once.
        if (std::find(labels.begin(), labels.begin() + static_cast<std::ptrdiff_t>(i), label) !=
            labels.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        for (const auto& [name, value] : props) {
            const IndexPairView view{label, name};
            if (!pairs.contains(view)) continue;
            auto key = IndexKey::from_value(value);
            // Values that IndexKey cannot key are left out of the index.
            if (!key) continue;
            // The lookup uses a view; an owned pair is built only when the pair is new.
            auto slot = by_pair_.find(view);
            if (slot == by_pair_.end()) slot = by_pair_.emplace(IndexPair{label, name}, KeyMap()).first;
            slot->second[*key].push_back(node);
            added.push_back({IndexPair{label, name}, std::move(*key)});
        }
    }
    // A node that contributes nothing is left without a by_node_ entry, since retract already
    // erased it.
    if (!added.empty()) by_node_.insert_or_assign(node, std::move(added));
}

const OverlayNodeIndex::KeyMap* OverlayNodeIndex::pair_map(std::string_view label, std::string_view prop) const {
    if (by_pair_.empty()) return nullptr;
    auto it = by_pair_.find(IndexPairView{label, prop});
    return it == by_pair_.end() ? nullptr : &it->second;
}

OverlayNodeIndex::Ids OverlayNodeIndex::lookup_eq(std::string_view label, std::string_view prop,
                                                  const model::Value& value) const {
    const KeyMap* map = pair_map(label, prop);
    if (map == nullptr) return {};
    const auto key = IndexKeyView::of_value(value);
    if (!key) return {};
    auto it = map->find(*key);
    // Answers a copy of the ids, in the order reindex pushed them.
    return it == map->end() ? Ids() : it->second;
}

OverlayNodeIndex::Ids OverlayNodeIndex::lookup_range(std::string_view label, std::string_view prop,
                                                     const Bound<IndexKeyView>& lower,
                                                     const Bound<IndexKeyView>& upper) const {
    const KeyMap* map = pair_map(label, prop);
    // An empty range is turned away first: with both bounds Excluded at 5, first would lie past
    // last and the loop would never meet last.
    if (map == nullptr || range_is_empty(lower, upper)) return {};
    auto first = map->begin();
    // Lower Included starts at the first key not below the value, and Excluded at the first key
    // above it. Upper Included ends past the last key not above it, and Excluded at the first key
    // not below it. Other bound kinds leave that end open. With keys 1, 2, 3, lower Excluded 1 and
    // upper Included 3 give the ids of 2, then 3.
    if (lower.kind == BoundKind::Included) first = map->lower_bound(lower.value);
    if (lower.kind == BoundKind::Excluded) first = map->upper_bound(lower.value);
    auto last = map->end();
    if (upper.kind == BoundKind::Included) last = map->upper_bound(upper.value);
    if (upper.kind == BoundKind::Excluded) last = map->lower_bound(upper.value);
    Ids out;
    for (auto it = first; it != last; ++it) out.insert(out.end(), it->second.begin(), it->second.end());
    return out;
}

OverlayNodeIndex::OrderedEntries OverlayNodeIndex::ordered_entries(std::string_view label,
                                                                   std::string_view prop) const {
    OrderedEntries out;
    if (const KeyMap* map = pair_map(label, prop)) {
        out.reserve(map->size());
        // Copies every key with its ids, in key order.
        for (const auto& [key, ids] : *map) out.emplace_back(key, ids);
    }
    return out;
}

}  // namespace kelvra::store
