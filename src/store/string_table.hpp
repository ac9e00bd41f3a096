// StringTable: a table of strings stored in pages of one type (StringTable for
// labels, property keys and string values; NameTable for element names), ids
// dense from 0 in table order. A writable table interns: it finds a string it
// holds by its in-memory index and appends a new one through StringPages (which
// also describes the page layout); a loaded table is read only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pager/pager.hpp"
#include "store/string_hash.hpp"
#include "store/string_pages.hpp"
#include "support/ascending_offsets.hpp"
#include "support/error.hpp"
#include "support/hash_map.hpp"

namespace kelvra::store {

// The strings of a table's pages (as StringTable::load reads and checks
// them) packed one after another in one buffer, for a reader that needs only
// views of them, such as a save that copies the names of a file.
class PackedStrings {
public:
    static support::IoResult<PackedStrings> load(std::span<const pager::PageId> pages, pager::Pager& pager);

    // The strings of a table's pages that start with `prefix`, with their
    // ids, and how many strings the pages hold; the pages are read and
    // checked as load reads them, without keeping the other strings.
    struct Prefixed {
        std::vector<std::pair<std::uint32_t, std::string>> strings;
        std::size_t total = 0;
    };
    static support::IoResult<Prefixed> find_prefixed(std::span<const pager::PageId> pages, pager::Pager& pager,
                                                     std::string_view prefix);

    // Appends a string after the others.
    void push_back(std::string_view s) {
        bytes_.append(s);
        ends_.push_back(bytes_.size());
    }

    std::size_t size() const { return ends_.size(); }
    // The string of an id below size().
    std::string_view get(std::uint32_t id) const {
        const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
        return std::string_view(bytes_).substr(begin, ends_[id] - begin);
    }

private:
    std::string bytes_;
    support::AscendingOffsets ends_;  // where each string ends in bytes_
};

class StringTable {
public:
    static constexpr std::size_t kEntriesOffset = StringPages::kEntriesOffset;
    static constexpr std::size_t kMaxShortLength = StringPages::kMaxShortLength;
    static constexpr std::size_t kOverflowDataOffset = StringPages::kOverflowDataOffset;
    static constexpr std::size_t kOverflowChunk = StringPages::kOverflowChunk;

    // A new, writable table on one freshly allocated page of `type`.
    static support::IoResult<StringTable> create(pager::Pager& pager, pager::PageType type);
    // Reads the strings of the given pages, in order. The result is read-only.
    // A malformed entry, an overflow chain that loops or a string that is not
    // UTF-8 fails with InvalidData.
    static support::IoResult<StringTable> load(std::span<const pager::PageId> pages, pager::Pager& pager);

    // The id of `s`, appending it to the table (and the file) when it is new.
    support::IoResult<std::uint32_t> intern(std::string_view s, pager::Pager& pager);
    // The id of `s`, which the caller knows differs from every string it
    // appended this way before (such as the strings of another table, which
    // holds each once): appended without a search while nothing was interned
    // by text, interned otherwise. The strings appended without a search
    // enter the index at the next intern.
    support::IoResult<std::uint32_t> append_unique(std::string_view s, pager::Pager& pager);

    // Makes this new, empty writable table number the strings of `base` (a
    // table that holds each string once, such as one loaded from a file) in
    // the order of their first use: from here on intern_base(id) gives a
    // string of base by its id there, and intern(s) finds a string of base in
    // an index over base (built at the first intern and kept with base), so
    // that only the strings base lacks are searched among the ones interned
    // here. The ids and the pages are those that interning every string by
    // its text gives.
    void number_base(const StringTable& base);
    // The id here of string `base_id` of the base table, appending it at its
    // first use; InvalidData when base holds no such id.
    support::IoResult<std::uint32_t> intern_base(std::uint32_t base_id, pager::Pager& pager) {
        if (base_id < base_ids_.size() && base_ids_[base_id] != kUnused) return base_ids_[base_id];
        return first_base_use(base_id, pager);
    }

    // Starts loading the index slot where interning `s` begins its search.
    void prefetch(std::string_view s) const {
        const std::vector<std::uint64_t>& index = base_ != nullptr ? base_->lookup_.slots : index_;
        const unsigned shift = base_ != nullptr ? base_->lookup_.shift : index_shift_;
        if (!index.empty()) __builtin_prefetch(&index[static_cast<std::size_t>(hash_string(s) >> shift)]);
    }

    // Buffered writing of the table's pages (see StringPages::buffer_writes).
    support::IoResult<void> buffer_writes(pager::Pager& pager);
    // Writes the buffered page when it has changed since it was last written.
    support::IoResult<void> flush(pager::Pager& pager);

    // The string of an id below size().
    std::string_view text(std::uint32_t id) const {
        return writable_ ? written_.get(id) : std::string_view(strings_[id]);
    }
    std::size_t size() const { return writable_ ? written_.size() : strings_.size(); }
    // The string of an id of a table loaded from a file; null when the id is
    // not below size(). (A writable table keeps its strings packed: see text.)
    const std::string* get(std::uint32_t id) const { return id < strings_.size() ? &strings_[id] : nullptr; }
    // The strings of a table loaded from a file.
    const std::vector<std::string>& strings() const { return strings_; }
    const std::vector<pager::PageId>& pages() const { return pages_.pages(); }
    pager::PageType page_type() const { return pages_.page_type(); }

private:
    StringTable(StringPages pages, bool writable) : pages_(std::move(pages)), writable_(writable) {}

    static constexpr std::uint32_t kUnused = 0xFFFFFFFF;

    // The index slot holding `s`, or the empty slot where it belongs.
    std::size_t find_slot(std::string_view s, std::uint64_t hash) const;
    // intern of a table that numbers a base table.
    support::IoResult<std::uint32_t> intern_with_base(std::string_view s, pager::Pager& pager);
    support::IoResult<std::uint32_t> first_base_use(std::uint32_t base_id, pager::Pager& pager);
    // Appends a string known to be new.
    support::IoResult<std::uint32_t> append_new(std::string_view s, pager::Pager& pager);
    // Rebuilds the index with room for `n` strings.
    void grow_index(std::size_t n);
    // Adds the strings appended without a search to the index.
    void index_pending();
    // The index over this table's strings that a table numbering it as its
    // base searches, built at the first ask and kept with the table, which
    // outlives the tables that number it (a store's table, saved again and
    // again).
    struct Lookup {
        std::vector<std::uint64_t> slots;
        unsigned shift = 64;
    };
    const Lookup& lookup() const;

    // The strings of a loaded table, which readers take by address; a
    // writable table, which only compares them while interning, keeps its
    // own packed one after another instead, at a fraction of the memory.
    std::vector<std::string> strings_;
    PackedStrings written_;
    StringPages pages_;
    // The intern index of a writable table: open addressing over the ids,
    // at most half full. A slot is 0 when empty, else the top 32 bits of the
    // string's hash above the string's id + 1. A probe starts at the hash's top
    // bits (index_shift_) and walks forward.
    std::vector<std::uint64_t> index_;
    unsigned index_shift_ = 64;
    // The strings with ids below this are in the index.
    std::size_t indexed_ = 0;
    // Whether a string was interned by text.
    bool searched_ = false;
    // The table whose strings this one numbers, per base id its id here
    // (kUnused before its first use) and the strings interned here that
    // base lacks.
    const StringTable* base_ = nullptr;
    std::vector<std::uint32_t> base_ids_;
    support::HashMap<std::string, std::uint32_t> others_;
    bool writable_;
    // Empty until lookup() builds it (as index_, over every string).
    mutable Lookup lookup_;
};

}  // namespace kelvra::store
