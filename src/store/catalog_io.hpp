// The graph-type catalog's place in the database file: its JSON text kept in a
// Catalog blob chain named by the header's catalog_root.
//
// The catalog object owns its JSON form; this layer stores and fetches the
// text and words the errors of doing so.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/error.hpp"
#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store::catalog_io {

// The text of the empty catalog, which a file without a stored catalog holds.
inline constexpr std::string_view kEmptyCatalogJson = R"({"version":1,"types":{},"active":null,"validations":{}})";

// Stores `catalog_json` as a new chain and sets the header's catalog_root to it
// (header page written), then frees the chain at `old_root` (0 = none). The
// header names a complete chain at every step, so a failure or crash never
// leaves it naming freed pages; successive rewrites reuse the pages freed by
// the one before. Answers the new root.
support::IoResult<pager::PageId> write_catalog(pager::Pager& pager, std::string_view catalog_json,
                                               pager::PageId old_root);

// The stored catalog text; kEmptyCatalogJson when `root` is 0 or the chain
// holds no bytes. A root page of another type is InvalidData "catalog root
// page {} has type {}, expected Catalog".
support::IoResult<std::string> read_catalog_text(pager::Pager& pager, pager::PageId root);

// The error of a stored text that does not decode: InvalidData "catalog: {}"
// with the JSON reader's message and position.
support::IoError decode_error(const json::Error& error);

// The stored catalog decoded by `decode`, a callable from the text to
// std::expected<Catalog, json::Error> (the catalog's own JSON reader).
template <class Decode>
auto read_catalog(pager::Pager& pager, pager::PageId root, Decode&& decode)
    -> support::IoResult<typename std::invoke_result_t<Decode&, std::string_view>::value_type> {
    auto text = read_catalog_text(pager, root);
    if (!text) return std::unexpected(std::move(text.error()));
    auto catalog = decode(std::string_view(*text));
    if (!catalog) return std::unexpected(decode_error(catalog.error()));
    return std::move(*catalog);
}

}  // namespace kelvra::store::catalog_io
