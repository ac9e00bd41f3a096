// OverlayNodeIndex: the index lookups' view of unsaved node changes. For every
// indexed (label, property) pair it holds the current keys of the nodes that
// the overlay has inserted or changed, and it remembers which stored nodes
// those changes supersede, so that their entries in the secondary indexes
// (built from the graph as it was) are ignored.
//
// Invariant: for every node processed since the last reset, by_node holds
// exactly what the node contributes to by_pair, one entry per (label it
// carries, indexed property it has with an indexable value). Within a key,
// ids keep the order in which they were added; a key whose list empties is
// removed.
//
// The store drives it from the overlay's change log (LazyGraphStore::
// sync_overlay_index); the sync state below records how far it got, under
// which overlay generation and index revision.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/property_map.hpp"
#include "model/value.hpp"
#include "store/index_key.hpp"
#include "store/secondary_index.hpp"
#include "support/hash_map.hpp"

namespace kelvra::store {

class OverlayNodeIndex {
public:
    using Ids = std::vector<std::uint32_t>;
    using KeyMap = std::map<IndexKey, Ids, IndexKeyLess>;
    using OrderedEntries = SecondaryIndex::OrderedEntries;

    // Withdraws everything the node contributed.
    void retract(std::uint32_t node);
    // Re-enters one node from its current label names and properties; a
    // stored node (below `base`) becomes superseded even when it contributes
    // nothing.
    void reindex(const IndexPairSet& pairs, std::uint32_t base, std::uint32_t node,
                 std::span<const std::string> labels, const model::PropertyMap& props);
    // Marks a stored node as superseded without entries (a deleted node).
    void shadow(std::uint32_t node) { shadowed_.insert(node); }
    bool is_shadowed(std::uint32_t node) const { return !shadowed_.empty() && shadowed_.contains(node); }

    // The ids under the value's key; empty when the value cannot be indexed
    // or the pair or key is absent.
    Ids lookup_eq(std::string_view label, std::string_view prop, const model::Value& value) const;
    // The ids of the keys inside the bounds, ascending by key; empty when the
    // pair is absent or the bounds admit no key.
    Ids lookup_range(std::string_view label, std::string_view prop, const Bound<IndexKeyView>& lower,
                     const Bound<IndexKeyView>& upper) const;
    // Every key of the pair with a copy of its ids, ascending.
    OrderedEntries ordered_entries(std::string_view label, std::string_view prop) const;

    // Forgets every entry and the sync state.
    void reset() { *this = OverlayNodeIndex(); }

    // How far the change log has been processed.
    struct SyncState {
        std::size_t synced_len = 0;
        std::size_t seen_new_nodes = 0;
        std::size_t seen_deleted_nodes = 0;
        std::size_t seen_node_prop_mods = 0;
        std::size_t seen_node_label_mods = 0;
        // The overlay's rollback generation the entries belong to.
        std::uint64_t generation = 0;
        friend bool operator==(const SyncState&, const SyncState&) = default;
    };
    SyncState& sync_state() { return sync_; }
    const SyncState& sync_state() const { return sync_; }

private:
    struct Contribution {
        IndexPair pair;
        IndexKey key;
    };
    const KeyMap* pair_map(std::string_view label, std::string_view prop) const;

    support::HashMap<IndexPair, KeyMap, IndexPairHash, IndexPairEq> by_pair_;
    support::HashMap<std::uint32_t, std::vector<Contribution>> by_node_;
    support::HashSet<std::uint32_t> shadowed_;
    SyncState sync_;
};

}  // namespace kelvra::store
