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
#include "runtime/ltj/index_source.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>

#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "store/lazy_graph_store.hpp"
#include "support/env.hpp"
#include "support/format.hpp"
#include "support/text_form.hpp"

namespace kelvra::runtime::ltj {

namespace {

void trace_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

IndexSourceSettings IndexSourceSettings::from_env() {
    IndexSourceSettings s;
    const std::optional<std::string_view> source = support::env_text("KELVRA_LTJ_SOURCE");
    s.build_only = source && *source == "build";
    const std::optional<std::string_view> persist = support::env_text("KELVRA_LTJ_PERSIST");
    s.persist = !(persist && *persist == "0");
    s.trace = support::env_switch_set("KELVRA_TRACE_OPEN");
    return s;
}

namespace {

// The index of the store's image or of the file, when one matches; traces the
// rejections that are worth a line.
std::optional<TripleIndex> load_stored(const model::IndexSidecarKey& key,
                                       std::optional<std::span<const std::uint8_t>> image, bool want_compact,
                                       bool trace) {
    if (image) {
        auto decoded = persist::decode(*image, key, want_compact);
        if (decoded) return std::move(*decoded);
        if (trace) trace_line(support::format("  LTJ sidecar bytes not used: {}", decoded.error().to_string()));
    }
    auto read = persist::read_for(key, want_compact);
    if (read) return std::move(*read);
    if (trace && read.error().kind != persist::Reject::Kind::NoSidecar)
        trace_line(support::format("  LTJ sidecar not used: {}", read.error().to_string()));
    return std::nullopt;
}

// Writes a freshly built index and traces the outcome.
void persist_built(const TripleIndex& index, const model::IndexSidecarKey& key, bool trace) {
    // A failed write changes nothing but the trace.
    const support::IoResult<void> written = persist::write_for(index, key);
    if (!trace) return;
    if (written) {
        trace_line(support::format("  LTJ sidecar written: {}", persist::path_for(key.path)));
    } else {
        trace_line(support::format("  LTJ sidecar not written: {}", written.error().message));
    }
}

// Traces why a part of a file's index was refused at its first use, and
// removes the file.
void drop_damaged(const DamagedIndexFile& damaged, bool trace) {
    if (trace) trace_line(support::format("  LTJ sidecar not used: {}", damaged.what()));
    if (!damaged.path().empty()) (void)::unlink(damaged.path().c_str());
}

// Traces the successor-table time spent since `nanos_before`.
void trace_succ_tables(std::uint64_t nanos_before) {
    std::string line = "  LTJ succ0 tables: ";
    support::append_float_text(line, static_cast<double>(succ_table_nanos() - nanos_before) / 1e6);
    line += " ms";
    trace_line(line);
}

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

}  // namespace

// `held` is whole when it has no delta and no baseline of removed edges. A
// file that cannot be vouched for (also one from `held` when a part of it read
// from a file breaks its checks) is not written; the next open builds it. A
// save that rewrote nothing passes `replace` false.
bool write_after_save(const TripleIndex* held, bool same_edges, const model::IndexSidecarKey& key, bool replace) {
    if (held == nullptr || !same_edges || held->any_direction || held->delta.in_effect() ||
        !held->base_removed.empty())
        return false;
    std::error_code ec;
    if (!replace && std::filesystem::exists(persist::path_for(key.path), ec)) return false;
    const IndexSourceSettings settings = IndexSourceSettings::from_env();
    if (!settings.persist) return false;
    support::IoResult<void> written;
    try {
        written = persist::write_for(*held, key);
    } catch (const DamagedIndexFile& damaged) {
        if (settings.trace) trace_line(support::format("  LTJ sidecar not written after save: {}", damaged.what()));
        return false;
    }
    if (settings.trace) {
        trace_line(written ? support::format("  LTJ sidecar written after save: {}", persist::path_for(key.path))
                           : support::format("  LTJ sidecar not written after save: {}", written.error().message));
    }
    return written.has_value();
}

template <model::GraphAccess G>
SharedTripleIndex load_or_build_triple_index(const G& store) {
    const IndexSourceSettings settings = IndexSourceSettings::from_env();
    const std::uint64_t nanos_before = succ_table_nanos();
    const std::optional<model::IndexSidecarKey> key = store.index_sidecar_key();
    const bool want_compact = TripleIndex::compact_selected();
    std::optional<TripleIndex> index;
    if (!settings.build_only && key) {
        index = load_stored(*key, store.index_sidecar_bytes(), want_compact, settings.trace);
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
            index = load_stored(store.stored_edges_key(), store.index_sidecar_bytes(), want_compact,
                                        settings.trace);
            if (index) index = stored_brought_up(std::move(*index), store);
        }
    }
    if (!index) {
        index = TripleIndex::from_graph_impl(store, false);
        if (key && settings.persist) persist_built(*index, *key, settings.trace);
    }
    if (settings.trace) trace_succ_tables(nanos_before);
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
    drop_damaged(damaged, settings.trace);
    TripleIndex index = TripleIndex::from_graph_impl(store, false);
    if (const std::optional<model::IndexSidecarKey> key = store.index_sidecar_key(); key && settings.persist)
        persist_built(index, *key, settings.trace);
    if (settings.trace) trace_succ_tables(nanos_before);
    return std::make_shared<const TripleIndex>(std::move(index));
}

// The any-direction triple index of the store's current graph.
template <model::GraphAccess G>
SharedTripleIndex build_anydir_index(const G& store) {
    return std::make_shared<const TripleIndex>(TripleIndex::from_graph_impl(store, true));
}

using Store = store::LazyGraphStore;
template SharedTripleIndex load_or_build_triple_index(const Store&);
template SharedTripleIndex rebuild_triple_index(const Store&, const DamagedIndexFile&);
template SharedTripleIndex build_anydir_index(const Store&);

}  // namespace kelvra::runtime::ltj
