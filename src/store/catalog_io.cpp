#include "store/catalog_io.hpp"

#include "store/blob_chain.hpp"

namespace kelvra::store::catalog_io {

support::IoResult<pager::PageId> write_catalog(pager::Pager& pager, std::string_view catalog_json,
                                               pager::PageId old_root) {
    return blob_chain::replace(pager, pager::PageType::Catalog, catalog_json, &pager::FileHeader::catalog_root,
                               old_root);
}

support::IoResult<std::string> read_catalog_text(pager::Pager& pager, pager::PageId root) {
    auto text = blob_chain::read(pager, root, pager::PageType::Catalog);
    if (text && text->empty()) return std::string(kEmptyCatalogJson);
    return text;
}

support::IoError decode_error(const json::Error& error) {
    return support::IoError::invalid_data("catalog: " + error.to_string());
}

}  // namespace kelvra::store::catalog_io
