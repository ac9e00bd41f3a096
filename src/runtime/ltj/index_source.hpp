// Where a runtime's triple indexes come from: the directed one read from the
// store's image or the ".ltj" file, else built (and written); the any-direction
// one always built. Switches in index_source.cpp.
#pragma once

#include <memory>

#include "model/graph_access.hpp"
#include "runtime/ltj/triple_index.hpp"

namespace kelvra::runtime::ltj {
using SharedTripleIndex = std::shared_ptr<const TripleIndex>;

struct IndexSourceSettings {
    bool build_only = false;
    bool persist = true;
    bool trace = false;
    static IndexSourceSettings from_env();
};

// The directed triple index of the store.
template <model::GraphAccess G>
SharedTripleIndex load_or_build_triple_index(const G& store);

// After a part of an index read from a file broke its checks: the file is
// removed and a fresh index built (and written). The caller drops every index
// over the refused body and runs what was interrupted again.
template <model::GraphAccess G>
SharedTripleIndex rebuild_triple_index(const G& store, const DamagedIndexFile& damaged);

// After a save wrote a new database file: writes its triple index file from
// `held` when `same_edges` (the file holds the edges of `held` under the same
// ids) and `held` is whole; true when written. Unless `replace`, a file
// already there is left as it is.
bool write_after_save(const TripleIndex* held, bool same_edges, const model::IndexSidecarKey& key,
                      bool replace = true);

// The any-direction triple index of the store's current graph.
template <model::GraphAccess G>
SharedTripleIndex build_anydir_index(const G& store);
}  // namespace kelvra::runtime::ltj
