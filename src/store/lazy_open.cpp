#include "store/lazy_open.hpp"

namespace kelvra::store {

support::IoResult<void> create_empty_database(const std::string& path) {
    return support::io_fail(support::IoError::other(path + ": the database writer is not available"));
}

support::IoResult<runtime::catalog::GraphTypeCatalog> read_stored_catalog(pager::Pager&, pager::PageId) {
    return support::io_fail(support::IoError::other("the catalog reader is not available"));
}

support::IoResult<std::vector<StoredIndexDefinition>> read_declared_specs(pager::Pager&, pager::PageId root) {
    if (root == 0) return std::vector<StoredIndexDefinition>{};
    return support::io_fail(support::IoError::other("the index definition reader is not available"));
}

}  // namespace kelvra::store
