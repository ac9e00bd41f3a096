// StringTable: a table of strings stored in pages of one type (StringTable for
// labels, property keys and string values; NameTable for element names), ids
// dense from 0 in table order.
//
// Table page: bytes 0..7 as a fresh page, u16 entry count at 8, entries from 10.
// Short entry (at most 4084 bytes): u16 length, bytes. Long entry: u16 0xFFFF,
// u32 total length, u32 first overflow page, then as many bytes as fit before
// offset 4086; the rest follows in Overflow pages (u32 next at 8, up to 4084
// bytes from 12), each full but the last.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store {

class StringTable {
public:
    static constexpr std::size_t kEntriesOffset = 10;
    static constexpr std::size_t kMaxShortLength = 4084;
    static constexpr std::size_t kOverflowDataOffset = 12;
    static constexpr std::size_t kOverflowChunk = pager::kPageSize - kOverflowDataOffset;

    // A new, writable table on one freshly allocated page of `type`.
    static support::IoResult<StringTable> create(pager::Pager& pager, pager::PageType type);
    // Reads the strings of the given pages, in order. The result is read-only.
    // A malformed entry, an overflow chain that loops or a string that is not
    // UTF-8 fails with InvalidData.
    static support::IoResult<StringTable> load(std::span<const pager::PageId> pages, pager::Pager& pager);

    // The id of `s`, appending it to the table (and the file) when it is new.
    support::IoResult<std::uint32_t> intern(std::string_view s, pager::Pager& pager);

    // Makes room for `n` strings in all, so that interning up to that many
    // neither moves the strings nor rebuilds the index.
    void reserve(std::size_t n);

    // Starts loading the index slot where `s` is looked up, for a caller that
    // interns a stream of strings and knows the coming ones: on a large table
    // the lookups then no longer wait for memory one after another.
    void prefetch(std::string_view s) const;

    // Buffered writing, for a writer that owns a new file: from here on the
    // table page being filled is kept in memory and written when the table
    // moves on to a new page and by flush(), instead of once per new string.
    // The bytes in the file after flush() are those of unbuffered writing.
    support::IoResult<void> buffer_writes(pager::Pager& pager);
    // Writes the buffered page when it has changed since it was last written.
    support::IoResult<void> flush(pager::Pager& pager);

    // The string of an id; null when the id is not below size().
    const std::string* get(std::uint32_t id) const { return id < strings_.size() ? &strings_[id] : nullptr; }
    std::size_t size() const { return strings_.size(); }
    const std::vector<std::string>& strings() const { return strings_; }
    const std::vector<pager::PageId>& pages() const { return pages_; }
    pager::PageType page_type() const { return page_type_; }

private:
    explicit StringTable(pager::PageType type, bool writable) : page_type_(type), writable_(writable) {}

    // The index slot holding `s`, or the empty slot where it belongs.
    std::size_t find_slot(std::string_view s, std::uint64_t hash) const;
    // Rebuilds the index with room for `n` strings.
    void grow_index(std::size_t n);
    support::IoResult<void> start_page(pager::Pager& pager);
    // Writes one entry's bytes at cur_offset_ of `page` and counts it.
    void put_entry(pager::Page& page, std::span<const std::uint8_t> head, std::string_view body) const;
    // Appends one entry's bytes at cur_offset_ of the current page and counts it.
    support::IoResult<void> append_entry(pager::Pager& pager, std::span<const std::uint8_t> head,
                                         std::string_view body);

    std::vector<std::string> strings_;
    std::vector<pager::PageId> pages_;
    // The intern index of a writable table: open addressing over the ids,
    // at most half full. A slot is 0 when empty, else the low 32 bits of the
    // string's hash above the string's id + 1. A probe starts at the hash's top
    // bits (index_shift_) and walks forward.
    std::vector<std::uint64_t> index_;
    unsigned index_shift_ = 64;
    std::size_t cur_page_ = 0;
    std::size_t cur_offset_ = kEntriesOffset;
    pager::PageType page_type_;
    bool writable_;
    // The current table page while writes are buffered, and whether it holds
    // bytes the file does not have yet.
    std::unique_ptr<pager::Page> buffer_;
    bool buffer_dirty_ = false;
};

}  // namespace kelvra::store
