// Where a runtime's triple indexes come from. The directed index
// (`load_or_build_triple_index`): the image the store holds or the ".ltj" file
// when either matches the stored graph, else a build from the graph, written
// to the file for the next open. The any-direction index
// (`build_anydir_index`): always built from the graph, never stored.
// Environment switches, read at every call:
//   KELVRA_LTJ_SOURCE exactly "build"   neither image nor file is read
//   KELVRA_LTJ_PERSIST exactly "0"      a build is not written
//   KELVRA_TRACE_OPEN set               why an image or file was not used, the
//                                       outcome of the write and the time spent
//                                       on successor tables, on standard error
// While the store holds unsaved additions, deletions or edge-label changes it
// offers no key. A store that names the file of its stored edges
// (`stored_edges_key`) then has that file's index read and brought up to its
// change log as a refresh does; where that fails, the index is built. Such
// an index is never written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "model/graph_access.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/refresh.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {

using SharedTripleIndex = std::shared_ptr<const TripleIndex>;

struct IndexSourceSettings {
    bool build_only = false;
    bool persist = true;
    bool trace = false;

    static IndexSourceSettings from_env();
};

namespace detail {

// The index of the store's image or of the file, when one matches; traces the
// rejections that are worth a line.
std::optional<TripleIndex> load_stored(const model::IndexSidecarKey& key,
                                       std::optional<std::span<const std::uint8_t>> image, bool want_compact,
                                       bool trace);
// Writes a freshly built index and traces the outcome.
void persist_built(const TripleIndex& index, const model::IndexSidecarKey& key, bool trace);
// Traces why a part of a file's index was refused at its first use, and
// removes the file.
void drop_damaged(const DamagedIndexFile& damaged, bool trace);
// Traces the successor-table time spent since `nanos_before`.
void trace_succ_tables(std::uint64_t nanos_before);

}  // namespace detail

namespace detail {

// `stored`, the index of the file of the store's stored edges, with the
// store's change log since that file applied as a delta; absent when the
// log cannot be applied (see refresh).
template <model::GraphAccess G>
std::optional<TripleIndex> stored_brought_up(TripleIndex stored, const G& store) {
    // The file holds every stored edge and nothing the log lists: its
    // baseline is the log as it stood at open, empty up to the stored count.
    stored.base_removed.clear();
    stored.base_edge_bound = static_cast<std::uint32_t>(store.stored_edges_key().edge_count);
    return refresh(stored, store);
}

}  // namespace detail

template <model::GraphAccess G>
SharedTripleIndex load_or_build_triple_index(const G& store) {
    const IndexSourceSettings settings = IndexSourceSettings::from_env();
    const std::uint64_t nanos_before = succ_table_nanos();
    const std::optional<model::IndexSidecarKey> key = store.index_sidecar_key();
    const bool want_compact = TripleIndex::compact_selected();
    std::optional<TripleIndex> index;
    if (!settings.build_only && key) {
        index = detail::load_stored(*key, store.index_sidecar_bytes(), want_compact, settings.trace);
        // A loaded index takes the store's change log as its refresh baseline,
        // as a build does.
        if (index) {
            if (std::optional<model::EdgeMutations> log = store.edge_mutations()) {
                index->base_removed = std::move(log->removed);
                index->base_edge_bound = log->edge_bound;
            }
        }
    }
    if constexpr (requires { store.stored_edges_key(); }) {
        if (!index && !key && !settings.build_only && !delta_disabled()) {
            index = detail::load_stored(store.stored_edges_key(), store.index_sidecar_bytes(), want_compact,
                                        settings.trace);
            if (index) index = detail::stored_brought_up(std::move(*index), store);
        }
    }
    if (!index) {
        index = TripleIndex::from_graph_impl(store, false);
        if (key && settings.persist) detail::persist_built(*index, *key, settings.trace);
    }
    if (settings.trace) detail::trace_succ_tables(nanos_before);
    return std::make_shared<const TripleIndex>(std::move(*index));
}

// After a part of an index read from a file broke its checks at its first
// use (`damaged`): the file is removed, and a fresh index is built from the
// store's graph and written for the next open as load_or_build_triple_index
// does. The caller drops every index over the refused one's body and runs
// what was interrupted again over this one.
template <model::GraphAccess G>
SharedTripleIndex rebuild_triple_index(const G& store, const DamagedIndexFile& damaged) {
    const IndexSourceSettings settings = IndexSourceSettings::from_env();
    const std::uint64_t nanos_before = succ_table_nanos();
    detail::drop_damaged(damaged, settings.trace);
    TripleIndex index = TripleIndex::from_graph_impl(store, false);
    if (const std::optional<model::IndexSidecarKey> key = store.index_sidecar_key(); key && settings.persist)
        detail::persist_built(index, *key, settings.trace);
    if (settings.trace) detail::trace_succ_tables(nanos_before);
    return std::make_shared<const TripleIndex>(std::move(index));
}

// After a save wrote a new database file: writes the triple index file of
// the file named by `key` from `held`, the directed index the caller keeps,
// when `same_edges` (the file holds the edges `held` was made of, under the
// same ids) and `held` is a whole index of them (no delta, no baseline of
// removed edges). True when the file was written. A file that cannot be
// vouched for (also one from `held` when a part of it read from a file
// breaks its checks) is not written; the next open builds it. Unless `replace`, a
// file already there is left as it is (a save that rewrote nothing).
bool write_after_save(const TripleIndex* held, bool same_edges, const model::IndexSidecarKey& key,
                      bool replace = true);

// The any-direction triple index of the store's current graph.
template <model::GraphAccess G>
SharedTripleIndex build_anydir_index(const G& store) {
    return std::make_shared<const TripleIndex>(TripleIndex::from_graph_impl(store, true));
}

}  // namespace kelvra::runtime::ltj
