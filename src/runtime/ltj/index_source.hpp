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

#include <memory>

#include "model/graph_access.hpp"
#include "runtime/ltj/persist.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {

using SharedTripleIndex = std::shared_ptr<const TripleIndex>;

struct IndexSourceSettings {
    bool build_only = false;
    bool persist = true;
    bool trace = false;

    static IndexSourceSettings from_env();
};

// The directed triple index of the store, read or built as the top of this
// file describes.
template <model::GraphAccess G>
SharedTripleIndex load_or_build_triple_index(const G& store);

// After a part of an index read from a file broke its checks at its first
// use (`damaged`): the file is removed, and a fresh index is built from the
// store's graph and written for the next open as load_or_build_triple_index
// does. The caller drops every index over the refused one's body and runs
// what was interrupted again over this one.
template <model::GraphAccess G>
SharedTripleIndex rebuild_triple_index(const G& store, const DamagedIndexFile& damaged);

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
SharedTripleIndex build_anydir_index(const G& store);

}  // namespace kelvra::runtime::ltj
