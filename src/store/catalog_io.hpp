// The graph-type catalog's place in the database file: its JSON text kept in a
// Catalog blob chain named by the header's catalog_root.
//
// The catalog object owns its JSON form; this layer stores and fetches the
// text and words the errors of doing so.
#pragma once

#include <string>
#include <string_view>

#include "pager/pager.hpp"
#include "store/catalog.hpp"
#include "support/error.hpp"

namespace kelvra::store::catalog_io {

// The text of the empty catalog, which a file without a stored catalog holds.
inline constexpr std::string_view kEmptyCatalogJson = R"({"version":1,"types":{},"active":null,"validations":{}})";

// Stores the catalog's JSON text as a new chain and sets the header's
// catalog_root to it (header page written), then frees the chain at
// `old_root` (0 = none). The header names a complete chain at every step, so a
// failure or crash never leaves it naming freed pages; successive rewrites
// reuse the pages freed by the one before. Answers the new root.
support::IoResult<pager::PageId> write_catalog(pager::Pager& pager, const store::GraphTypeCatalog& catalog,
                                               pager::PageId old_root);
// The same for a catalog already in its JSON form.
support::IoResult<pager::PageId> write_catalog_text(pager::Pager& pager, std::string_view catalog_json,
                                                    pager::PageId old_root);

// Writes the catalog, as write_catalog does, into the database file at `path`,
// which no store has open, and names its active type in the header: what a
// store opened on the file writes in place.
support::IoResult<void> write_catalog_to_file(const std::string& path,
                                              const store::GraphTypeCatalog& catalog);

// The stored catalog text; kEmptyCatalogJson when `root` is 0 or the chain
// holds no bytes. A root page of another type is InvalidData "catalog root
// page {} has type {}, expected Catalog".
support::IoResult<std::string> read_catalog_text(pager::Pager& pager, pager::PageId root);

// The stored catalog; the empty catalog when none is stored. A text that does
// not decode is InvalidData "catalog: {}" with the reader's message and position.
support::IoResult<store::GraphTypeCatalog> read_catalog(pager::Pager& pager, pager::PageId root);

}  // namespace kelvra::store::catalog_io
