/*
 * Moves the graph-type catalog between its object form and a Catalog blob chain in the database
 * file. The write path serializes the catalog and hands the text to blob_chain::replace, which
 * repoints the header's catalog_root at the new chain. The read path fetches the chain's text and
 * decodes it, turning decode errors into InvalidData.
 */
#include "store/catalog_io.hpp"

#include "store/blob_chain.hpp"

namespace kelvra::store::catalog_io {

support::IoResult<pager::PageId> write_catalog(pager::Pager& pager, const store::GraphTypeCatalog& catalog,
                                               pager::PageId old_root) {
    return write_catalog_text(pager, catalog.to_json(), old_root);
}

support::IoResult<pager::PageId> write_catalog_text(pager::Pager& pager, std::string_view catalog_json,
                                                    pager::PageId old_root) {
    return blob_chain::replace(pager, pager::PageType::Catalog, catalog_json, &pager::FileHeader::catalog_root,
                               old_root);
}

support::IoResult<void> write_catalog_to_file(const std::string& path,
                                              const store::GraphTypeCatalog& catalog) {
    // Writing the catalog reads a few pages only: the header and any chain it replaces.
    constexpr std::size_t kCachePages = 16;
    auto pager = pager::Pager::open_with_cache(path, kCachePages);
    if (!pager) return std::unexpected(std::move(pager.error()));
    // Set before writing so the header page written along with the new catalog_root also carries
    // the active name.
    pager->header().active_type_name = catalog.active();
    auto root = write_catalog(*pager, catalog, pager->header().catalog_root);
    if (!root) return std::unexpected(std::move(root.error()));
    return {};
}

support::IoResult<std::string> read_catalog_text(pager::Pager& pager, pager::PageId root) {
    auto text = blob_chain::read(pager, root, pager::PageType::Catalog);
    // An empty chain reads as the empty catalog so that from_json, which requires "types", still
    // succeeds; a failed read passes through untouched.
    if (text && text->empty()) return std::string(kEmptyCatalogJson);
    return text;
}

support::IoResult<store::GraphTypeCatalog> read_catalog(pager::Pager& pager, pager::PageId root) {
    auto text = read_catalog_text(pager, root);
    if (!text) return std::unexpected(std::move(text.error()));
    auto catalog = store::GraphTypeCatalog::from_json(*text);
    // The decode error's message and position are kept after the "catalog: " prefix.
    if (!catalog) return support::io_fail(support::IoError::invalid_data("catalog: " + catalog.error().to_string()));
    return std::move(*catalog);
}

}  // namespace kelvra::store::catalog_io
