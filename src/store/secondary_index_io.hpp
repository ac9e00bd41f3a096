// The declared secondary-index definitions' place in the database file: a JSON
// array of PersistedSpec objects kept in a SecondaryIndex blob chain named by
// the header's index_spec_root. Only definitions are stored; index contents are
// rebuilt at every open.
//
// Text form, compact: [{"name":"P_a_btree","label":"P","prop":"a","kind":1}],
// keys in that order, kind 0 = Hash and 1 = BTree.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "pager/pager.hpp"
#include "store/secondary_index.hpp"
#include "support/error.hpp"

namespace kelvra::store {

// The stored form of one declared index.
struct PersistedSpec {
    std::string name;
    std::string label;
    std::string prop;
    std::uint8_t kind = 0;

    // Name, label and property copied, the kind as its number.
    static PersistedSpec from(const IndexSpec& spec);
    friend bool operator==(const PersistedSpec&, const PersistedSpec&) = default;
};

// One stored definition as opening replays it: kind 0 is Hash, any other BTree.
struct DeclaredSpec {
    std::string name;
    std::string label;
    std::string prop;
    IndexKind kind = IndexKind::Hash;
    friend bool operator==(const DeclaredSpec&, const DeclaredSpec&) = default;
};

namespace secondary_index_io {

// The compact JSON array of the definitions, in the order given.
std::string to_json(std::span<const PersistedSpec> specs);

// Decodes a stored definition text: a JSON array of objects with the string
// keys "name", "label", "prop" and the integer "kind" (0 to 255), each required
// once; other keys are skipped. Errors carry serde-style messages naming
// "struct PersistedSpec" and the position where decoding stopped.
std::expected<std::vector<PersistedSpec>, json::Error> parse(std::string_view text);

// Stores the definitions as a new chain and sets the header's index_spec_root
// to it (0 and no chain when `specs` is empty), header page written; then
// frees the chain at `old_root` (0 = none). Answers the new root.
support::IoResult<pager::PageId> write_persisted(pager::Pager& pager, std::span<const PersistedSpec> specs,
                                                 pager::PageId old_root);

// The definitions stored at `root`, in stored order; none for root 0 or an
// empty chain. A root page of another type is InvalidData "secondary-index root
// page {} has type {}, expected SecondaryIndex"; a text that does not decode
// is InvalidData "ddl-index: {}" with the decoder's message and position.
support::IoResult<std::vector<PersistedSpec>> read_persisted(pager::Pager& pager, pager::PageId root);

// The declared definitions of an index set, in list order, leaving out the
// automatic indexes (which are rebuilt at open and never stored).
std::vector<PersistedSpec> declared_only(std::span<const IndexSpec> specs);

// write_persisted of the declared definitions among `specs`.
support::IoResult<pager::PageId> write_specs(pager::Pager& pager, std::span<const IndexSpec> specs,
                                             pager::PageId old_root);

// read_persisted, each definition with its kind decided.
support::IoResult<std::vector<DeclaredSpec>> read_specs(pager::Pager& pager, pager::PageId root);

}  // namespace secondary_index_io

}  // namespace kelvra::store
