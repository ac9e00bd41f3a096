// StringPages: the writing side of a string table, which appends entries to
// the table's pages of one type (StringTable or NameTable) in id order,
// starting a new page when an entry does not fit and putting the part of a long
// string beyond its page into overflow pages. It keeps no strings: deciding
// which strings are new is the caller's (StringTable's index, or the writer's
// element-name deduplication).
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
#include <string_view>
#include <vector>

#include "pager/pager.hpp"
#include "support/error.hpp"

namespace kelvra::store {

class StringPages {
public:
    static constexpr std::size_t kCountOffset = 8;
    static constexpr std::size_t kEntriesOffset = 10;
    static constexpr std::size_t kMaxShortLength = 4084;
    static constexpr std::size_t kOverflowNextOffset = 8;
    static constexpr std::size_t kOverflowDataOffset = 12;
    static constexpr std::size_t kOverflowChunk = pager::kPageSize - kOverflowDataOffset;
    static constexpr std::uint16_t kLongMarker = 0xFFFF;
    static constexpr std::size_t kLongHeadSize = 10;
    // Inline bytes of a long entry end here: the offset at which a 10-byte head still fits.
    static constexpr std::size_t kInlineEnd = pager::kPageSize - kLongHeadSize;

    // Pages of an existing table, for reading only.
    StringPages(std::vector<pager::PageId> pages, pager::PageType type) : pages_(std::move(pages)), type_(type) {}

    // A new table on one freshly allocated page of `type`.
    static support::IoResult<StringPages> create(pager::Pager& pager, pager::PageType type);

    // Appends `s` as the table's next entry (id: the number of entries before
    // it). Fails with Other "string table has no ids left" after 2^32 - 1
    // entries and "string too long for the string table" beyond 2^32 - 1 bytes.
    support::IoResult<void> append(std::string_view s, pager::Pager& pager);

    // Buffered writing, for a writer that owns a new file: from here on the
    // table page being filled is kept in memory and written when the table
    // moves on to a new page and by flush(), instead of once per new string.
    // The bytes in the file after flush() are those of unbuffered writing.
    support::IoResult<void> buffer_writes(pager::Pager& pager);
    // Writes the buffered page when it has changed since it was last written.
    support::IoResult<void> flush(pager::Pager& pager);

    // Takes a stored table page as the next page of buffered writing, when
    // appending its entries one by one would write it byte for byte: a page
    // of this table's type holding only short, valid UTF-8 entries packed
    // from the start, zeros after them, whose first entry would start the
    // next page here (or that fills the table's first page, still empty).
    // False, with nothing changed, for any other page. Its entries then count
    // as appended only as take_adopted() takes them in order; those not
    // taken when the next entry is appended, or on flush(), leave the page.
    support::IoResult<bool> adopt_page(std::span<const std::uint8_t> page, pager::Pager& pager);
    // Takes entries of a stored table page from byte `offset` on (the
    // first of them at least 2 bytes into the page's entries) as adopted
    // entries of buffered writing, as adopt_page takes a whole page: the
    // short, valid UTF-8 entries that appending them one by one would put on
    // the page being filled, or on a new page when the first does not fit
    // there; at most `count`. Adopted entries not taken are dropped first.
    // False, with nothing changed, when the first entry is not such an entry.
    support::IoResult<bool> adopt_entries(std::span<const std::uint8_t> page, std::size_t offset, std::size_t count,
                                          pager::Pager& pager);
    // Appends the adopted page's next entry; false when none is left.
    bool take_adopted();

    // Entries appended by this writer.
    std::uint64_t appended() const { return appended_; }
    const std::vector<pager::PageId>& pages() const { return pages_; }
    pager::PageType page_type() const { return type_; }

private:
    support::IoResult<void> start_page(pager::Pager& pager);
    // Writes one entry's bytes at cur_offset_ of `page` and counts it.
    void put_entry(pager::Page& page, std::span<const std::uint8_t> head, std::string_view body) const;
    // Appends one entry's bytes at cur_offset_ of the current page and counts it.
    support::IoResult<void> append_entry(pager::Pager& pager, std::span<const std::uint8_t> head,
                                         std::string_view body);

    // Drops the adopted entries not taken from the buffered page.
    void drop_adopted();

    std::vector<pager::PageId> pages_;
    pager::PageType type_;
    // Entries of an adopted page not taken yet.
    std::size_t adopted_left_ = 0;
    std::size_t cur_offset_ = kEntriesOffset;
    std::uint64_t appended_ = 0;
    // The current table page while writes are buffered, and whether it holds
    // bytes the file does not have yet.
    std::unique_ptr<pager::Page> buffer_;
    bool buffer_dirty_ = false;
};

}  // namespace kelvra::store
