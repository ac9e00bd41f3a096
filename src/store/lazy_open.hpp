// What opening reads and writes through the storage writer's formats: the
// empty database written where no file exists, the stored catalog, and the
// stored declared-index definitions.
#pragma once

#include <string>
#include <vector>

#include "pager/pager.hpp"
#include "runtime/catalog.hpp"
#include "store/secondary_index.hpp"
#include "support/error.hpp"

namespace kelvra::store {

// One stored declared-index definition, as opening replays it.
struct StoredIndexDefinition {
    std::string name;
    std::string label;
    std::string prop;
    IndexKind kind = IndexKind::Hash;
};

// Writes a complete database of no nodes, no edges and no strings at `path`,
// created exclusively.
support::IoResult<void> create_empty_database(const std::string& path);

// The catalog stored in the chain at `root` (not 0), decoded.
support::IoResult<runtime::catalog::GraphTypeCatalog> read_stored_catalog(pager::Pager& pager, pager::PageId root);

// The declared-index definitions at `root` in stored order; none for root 0.
support::IoResult<std::vector<StoredIndexDefinition>> read_declared_specs(pager::Pager& pager, pager::PageId root);

}  // namespace kelvra::store
