// The opened store's index lookups: the synchronisation of the overlay node
// index with the overlay's change log, and the three lookups that merge the
// secondary indexes (the graph as the store opened it) with it. Also CREATE
// and DROP INDEX, which start the overlay node index afresh.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <span>

#include "model/graph.hpp"
#include "store/auto_index.hpp"
#include "store/lazy_graph_store.hpp"
#include "store/lazy_storage_error.hpp"
#include "support/env.hpp"
#include "support/interrupt.hpp"

namespace kelvra::store {

using model::PropertyMap;
using model::Value;

namespace {

bool read_overlay_index_disabled() {
    const char* value = std::getenv("KELVRA_DISABLE_OVERLAY_INDEX");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// Parsed once and kept until the environment changes.
bool overlay_index_disabled() { return support::env_cached<&read_overlay_index_disabled>(); }

Bound<model::Value> index_bound(const model::ValueBound& b) {
    switch (b.kind) {
        case model::BoundKind::Included: return Bound<model::Value>::included(b.value);
        case model::BoundKind::Excluded: return Bound<model::Value>::excluded(b.value);
        case model::BoundKind::Unbounded: break;
    }
    return Bound<model::Value>::unbounded();
}

}  // namespace

LazyGraphStore::OverlayUse LazyGraphStore::prepare_lookup() const {
    const MutationOverlay& o = overlay_;
    if (overlay_index_disabled()) {
        const bool node_changes = !o.new_nodes().empty() || !o.deleted_nodes().empty() ||
                                  !o.node_prop_mods().empty() || !o.node_label_mods().empty();
        return node_changes ? OverlayUse::Decline : OverlayUse::BaseOnly;
    }
    OverlayNodeIndex::SyncState& sync = overlay_index_.sync_state();
    // A rollback may have taken back entries already processed, and ids
    // handed out again; the log may since have grown past its old length.
    if (sync.generation != o.generation() || o.dirty_nodes().size() < sync.synced_len) {
        overlay_index_.reset();
        overlay_index_.sync_state().generation = o.generation();
    }
    const std::size_t n = o.dirty_nodes().size();
    const OverlayNodeIndex::SyncState now{n,
                                          o.new_nodes().size(),
                                          o.deleted_nodes().size(),
                                          o.node_prop_mods().size(),
                                          o.node_label_mods().size(),
                                          o.generation()};
    if (n == sync.synced_len) {
        // The overlay changed without the log growing: the entries cannot be trusted.
        if (n > 0 && sync != now) return OverlayUse::Decline;
        sync = now;
        return n == 0 ? OverlayUse::BaseOnly : OverlayUse::Merge;
    }
    replay_dirty_nodes(sync.synced_len);
    overlay_index_.sync_state() = now;
    return OverlayUse::Merge;
}

void LazyGraphStore::replay_dirty_nodes(std::size_t from) const {
    const MutationOverlay& o = overlay_;
    const IndexPairSet pairs = indexes().indexed_pairs();
    const std::uint32_t base = o.base_node_id();
    const auto& log = o.dirty_nodes();
    for (std::size_t i = from; i < log.size(); ++i) {
        const std::uint32_t v = log[i];
        if (o.deleted_nodes().contains(v)) {
            overlay_index_.retract(v);
            if (v < base) overlay_index_.shadow(v);
        } else if (v >= base && v - base >= o.new_nodes().size()) {
            overlay_index_.retract(v);  // an id no insert handed out
        } else if (pairs.empty()) {
            // Nothing is indexed: only the superseded stored nodes matter.
            if (v < base) overlay_index_.shadow(v);
        } else {
            const std::vector<std::string> labels = model::MemoryGraphStore::label_strings(node_labels(v));
            const PropertyMap props = node_props(v);
            overlay_index_.reindex(pairs, base, v, labels, props);
        }
    }
}

LazyGraphStore::IdList LazyGraphStore::surviving_base(const IdList& ids) const {
    const auto& deleted = overlay_.deleted_nodes();
    IdList out;
    out.reserve(ids.size());
    for (const std::uint32_t v : ids) {
        if (!deleted.empty() && deleted.contains(v)) continue;
        if (overlay_index_.is_shadowed(v)) continue;
        out.push_back(v);
    }
    return out;
}

std::optional<LazyGraphStore::IdList> LazyGraphStore::lookup_node_eq(std::string_view label, std::string_view prop,
                                                                     const Value& value) const {
    const OverlayUse use = prepare_lookup();
    if (use == OverlayUse::Decline) return std::nullopt;
    auto base = indexes_for(label, prop, IndexKind::Hash).lookup_eq(label, prop, value);
    if (!base || use == OverlayUse::BaseOnly) return base;
    IdList out = surviving_base(*base);
    const IdList extra = overlay_index_.lookup_eq(label, prop, value);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::optional<LazyGraphStore::IdList> LazyGraphStore::lookup_node_range(std::string_view label,
                                                                        std::string_view prop,
                                                                        const model::ValueBound& lower,
                                                                        const model::ValueBound& upper) const {
    const OverlayUse use = prepare_lookup();
    if (use == OverlayUse::Decline) return std::nullopt;
    const Bound<Value> lo = index_bound(lower);
    const Bound<Value> hi = index_bound(upper);
    auto base = indexes_for(label, prop, IndexKind::BTree).lookup_range(label, prop, lo, hi);
    if (!base || use == OverlayUse::BaseOnly) return base;
    const auto lo_key = bound_to_key_view(lo);
    const auto hi_key = bound_to_key_view(hi);
    if (!lo_key || !hi_key) return std::nullopt;
    IdList out = surviving_base(*base);
    const IdList extra = overlay_index_.lookup_range(label, prop, *lo_key, *hi_key);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::optional<LazyGraphStore::IdList> LazyGraphStore::lookup_node_ordered(std::string_view label,
                                                                          std::string_view prop,
                                                                          bool ascending) const {
    const OverlayUse use = prepare_lookup();
    if (use == OverlayUse::Decline) return std::nullopt;
    auto base = indexes_for(label, prop, IndexKind::BTree).ordered_entries(label, prop);
    if (!base) return std::nullopt;
    // Merge by key, the stored group first on equal keys; stored groups lose
    // their deleted and superseded ids and vanish when none is left.
    OverlayNodeIndex::OrderedEntries overlay;
    if (use == OverlayUse::Merge) overlay = overlay_index_.ordered_entries(label, prop);
    std::vector<IdList> groups;
    groups.reserve(base->size() + overlay.size());
    auto take_base = [&](IdList& ids) {
        IdList kept = use == OverlayUse::Merge ? surviving_base(ids) : std::move(ids);
        if (!kept.empty()) groups.push_back(std::move(kept));
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < base->size() && j < overlay.size()) {
        if (IndexKeyView::cmp((*base)[i].first.view(), overlay[j].first.view()) > 0)
            groups.push_back(std::move(overlay[j++].second));
        else
            take_base((*base)[i++].second);
    }
    for (; i < base->size(); ++i) take_base((*base)[i].second);
    for (; j < overlay.size(); ++j) groups.push_back(std::move(overlay[j].second));
    if (!ascending) std::reverse(groups.begin(), groups.end());
    IdList out;
    for (const IdList& g : groups) out.insert(out.end(), g.begin(), g.end());
    return out;
}

// The stored nodes as the file holds them. The stored label index names the
// carriers of every stored label, so a label it lacks has none.
class LazyGraphStore::StoredImage {
public:
    explicit StoredImage(const LazyGraphStore& store) : store_(store) {}

    std::optional<std::span<const std::uint32_t>> nodes_with_label(std::string_view label) const {
        const auto found = store_.topo_.nodes_by_label.find(label);
        if (found == store_.topo_.nodes_by_label.end()) return std::span<const std::uint32_t>();
        return std::span<const std::uint32_t>(found->second);
    }
    IdList nodes() const {
        IdList out(store_.node_count_);
        std::iota(out.begin(), out.end(), 0u);
        return out;
    }
    types::LabelType node_labels(std::uint32_t id) const {
        return store_.stored_labels(store_.node_label_sets_, id, store_.node_count_, store_.topo_.node_locs,
                                    nullptr);
    }
    PropertyMap node_props(std::uint32_t id) const {
        return store_.stored_props(nullptr, value_or_throw(store_.read_node_record(id)).props);
    }

private:
    const LazyGraphStore& store_;
};

namespace {

// An index source that polls for an interrupt at every node it is asked
// about, so that CREATE INDEX over many nodes stops on Ctrl-C.
template <IndexSource G>
class PolledSource {
public:
    explicit PolledSource(const G& graph) : graph_(graph) {}
    decltype(auto) nodes_with_label(std::string_view label) const { return graph_.nodes_with_label(label); }
    decltype(auto) nodes() const { return graph_.nodes(); }
    decltype(auto) node_labels(std::uint32_t id) const {
        support::poll_interrupt();
        return graph_.node_labels(id);
    }
    decltype(auto) node_props(std::uint32_t id) const {
        support::poll_interrupt();
        return graph_.node_props(id);
    }

private:
    const G& graph_;
};

}  // namespace

std::expected<IndexSpec, std::string> LazyGraphStore::create_index(std::string name, std::string_view label,
                                                                   std::string_view prop, IndexKind kind) {
    // Postings of nodes that unsaved changes inserted or changed would stand
    // beside their entries in the overlay node index, and would outlive a
    // rollback of those changes; the overlay node index answers for them.
    SecondaryIndex& target = indexes_mut();
    const StoredImage stored(*this);
    const PolledSource<StoredImage> polled(stored);
    auto spec = !overlay_.dirty_nodes().empty()
                    ? target.build_declared(polled, PolledSource<LazyGraphStore>(*this), std::move(name), label, prop,
                                            kind)
                    : target.build_declared(polled, std::move(name), label, prop, kind);
    if (!spec) return spec;
    // All or nothing under an interrupt: the last check comes once the index
    // is built, and takes it back.
    try {
        support::throw_if_interrupted();
    } catch (...) {
        target.drop_newest();
        throw;
    }
    // Nodes processed before carry no entries for the new pair: start over.
    overlay_index_.reset();
    return spec;
}

const SecondaryIndex& LazyGraphStore::indexes_for(std::string_view label, std::string_view prop,
                                                  IndexKind needs) const {
    if (!pending_indexes_ || indexes_error_) return indexes();
    for (const DeclaredSpec& spec : pending_indexes_->declared)
        if (spec.label == label && spec.prop == prop) return indexes();
    // Without automatic indexes the pair has none until the whole build.
    if (!pending_indexes_->automatic) return indexes_;
    std::string key;
    key.append(label).push_back('\0');
    key.append(prop);
    auto found = pair_indexes_.find(key);
    if (found == pair_indexes_.end()) {
        std::optional<SecondaryIndex> built = build_auto_indexes_of_pair(label, prop, needs);
        if (!built) return indexes();
        found = pair_indexes_.emplace(std::move(key), std::move(*built)).first;
        return found->second;
    }
    // A pair holds automatic indexes only when it qualifies; an equality
    // lookup is served by either kind, a range or ordered read only by a
    // B-tree index, built at its first need where the kinds setting has it.
    SecondaryIndex& pair = found->second;
    if (needs == IndexKind::BTree && !pair.specs().empty() && !pair.has_index(label, prop, IndexKind::BTree) &&
        auto_index_kinds().btree) {
        std::optional<SecondaryIndex> built = build_auto_indexes_of_pair(label, prop, IndexKind::BTree);
        if (!built) return indexes();
        pair.adopt(std::move(*built));
    }
    return pair;
}

void LazyGraphStore::build_pending_indexes() const {
    if (indexes_error_) throw StorageError(*indexes_error_);
    if (!pending_indexes_) return;
    pair_indexes_.clear();
    const PendingIndexes pending = std::move(*pending_indexes_);
    pending_indexes_.reset();
    if (pending.automatic) {
        auto built = build_auto_indexes_bulk(pending.declared);
        if (!built) {
            indexes_error_ = std::move(built.error());
            throw StorageError(*indexes_error_);
        }
        indexes_ = std::move(*built);
    }
    // A definition that does not build is skipped; one whose pair and kind
    // also qualify for an automatic index was left to it by the build above.
    const StoredImage stored(*this);
    const bool changed = !overlay_.dirty_nodes().empty();
    for (const DeclaredSpec& spec : pending.declared) {
        if (changed) {
            (void)indexes_.build_declared(stored, *this, spec.name, spec.label, spec.prop, spec.kind);
        } else {
            (void)indexes_.build_declared(stored, spec.name, spec.label, spec.prop, spec.kind);
        }
    }
    // The overlay node index has seen the changes so far without these pairs.
    overlay_index_.reset();
}

bool LazyGraphStore::drop_index(std::string_view name) {
    const bool dropped = indexes_mut().drop_named(name);
    if (dropped) overlay_index_.reset();
    return dropped;
}

}  // namespace kelvra::store
