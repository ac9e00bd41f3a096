#include "store/lazy_open.hpp"

#include "model/graph.hpp"
#include "model/graph_save.hpp"

namespace kelvra::store {

support::IoResult<void> create_empty_database(const std::string& path) {
    const model::MemoryGraphStore empty;
    return io::save_graph(empty, path);
}

support::IoResult<runtime::catalog::GraphTypeCatalog> read_stored_catalog(pager::Pager&, pager::PageId) {
    return support::io_fail(support::IoError::other("the catalog reader is not available"));
}

support::IoResult<std::vector<StoredIndexDefinition>> read_declared_specs(pager::Pager&, pager::PageId root) {
    if (root == 0) return std::vector<StoredIndexDefinition>{};
    return support::io_fail(support::IoError::other("the index definition reader is not available"));
}

}  // namespace kelvra::store
