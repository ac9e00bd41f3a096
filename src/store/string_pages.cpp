/*
 * Appends strings to a chain of pages of one type and counts them in appended_, which stays within
 * the u32 range. A string of up to kMaxShortLength bytes becomes a short entry: a two-byte length,
 * then the bytes. A longer string gets a head with kLongMarker, its length and its first Overflow
 * page, then its text up to kInlineEnd; the rest goes to Overflow pages. pages_ lists the pages
 * and cur_offset_ marks where the next entry goes on the last one; after buffer_writes, that page
 * lives in buffer_ until flush or start_page writes it. adopt_page and adopt_entries copy
 * ready-made short entries into the buffer; take_adopted claims them and drop_adopted removes
 * them.
 */
#include "store/string_pages.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "pager/bytes.hpp"
#include "support/unicode.hpp"

namespace kelvra::store {

using pager::Page;
using pager::PageId;
using pager::Pager;
using support::IoResult;

IoResult<StringPages> StringPages::create(Pager& pager, pager::PageType type) {
    StringPages table({}, type);
    // Starting the first page at once means pages_ is never empty afterwards, which append and
    // buffer_writes require.
    if (auto started = table.start_page(pager); !started) return std::unexpected(std::move(started.error()));
    return table;
}

IoResult<void> StringPages::start_page(Pager& pager) {
    if (auto flushed = flush(pager); !flushed) return flushed;
    auto id = pager.allocate_page();
    if (!id) return std::unexpected(std::move(id.error()));
    // In buffered mode the buffer is reused for the new page and reaches the pager at the next
    // flush; otherwise the fresh page is written at once so append_entry can read it back.
    if (buffer_) {
        *buffer_ = pager::fresh_page(type_);
        buffer_dirty_ = true;
    } else if (auto written = pager.write_page(*id, pager::fresh_page(type_)); !written) {
        return written;
    }
    pages_.push_back(*id);
    cur_offset_ = kEntriesOffset;
    return {};
}

IoResult<void> StringPages::buffer_writes(Pager& pager) {
    KELVRA_CHECK(!pages_.empty(), "buffered writes on a string table without pages");
    if (buffer_) return {};
    auto page = pager.read_page(pages_.back());
    if (!page) return std::unexpected(std::move(page.error()));
    buffer_ = std::make_unique<Page>(*page);
    buffer_dirty_ = false;
    return {};
}

IoResult<void> StringPages::flush(Pager& pager) {
    drop_adopted();
    // drop_adopted runs first, so entries that were adopted but never claimed are not written.
    if (!buffer_ || !buffer_dirty_) return {};
    if (auto written = pager.write_page(pages_.back(), *buffer_); !written) return written;
    buffer_dirty_ = false;
    return {};
}

void StringPages::put_entry(Page& page, std::span<const std::uint8_t> head, std::string_view body) const {
    std::copy(head.begin(), head.end(), page.begin() + static_cast<std::ptrdiff_t>(cur_offset_));
    std::copy(body.begin(), body.end(), page.begin() + static_cast<std::ptrdiff_t>(cur_offset_ + head.size()));
    pager::store_u16(page.data() + kCountOffset,
                     static_cast<std::uint16_t>(pager::load_u16(page.data() + kCountOffset) + 1));
}

IoResult<void> StringPages::append_entry(Pager& pager, std::span<const std::uint8_t> head, std::string_view body) {
    if (buffer_) {
        put_entry(*buffer_, head, body);
        buffer_dirty_ = true;
    } else {
        const PageId id = pages_.back();
        auto page = pager.read_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        put_entry(*page, head, body);
        if (auto written = pager.write_page(id, *page); !written) return written;
    }
    // cur_offset_ moves only after the page has been stored or buffered, so a failed write leaves
    // it in place.
    cur_offset_ += head.size() + body.size();
    return {};
}

IoResult<bool> StringPages::adopt_page(std::span<const std::uint8_t> page, Pager& pager) {
    // Adoption needs buffered mode, no unclaimed adopted entries, and a whole page.
    if (!buffer_ || adopted_left_ > 0 || page.size() != pager::kPageSize) return false;
    // The head of a fresh page of the table's type (see pager::fresh_page).
    std::array<std::uint8_t, kCountOffset> head{};
    head[0] = static_cast<std::uint8_t>(type_);
    pager::store_u16(head.data() + pager::kFreeEndOffset, static_cast<std::uint16_t>(pager::kPageSize));
    if (!std::equal(head.begin(), head.end(), page.begin())) return false;
    const std::size_t count = pager::load_u16(page.data() + kCountOffset);
    // Refuses an empty page, and one whose entries would take the string count past the u32 range.
    if (count == 0 || appended_ + count > std::numeric_limits<std::uint32_t>::max()) return false;
    // A page whose bytes are all below 0x80 (short heads and ASCII names) needs
    // no check of each entry's UTF-8.
    std::uint8_t high = 0;
    for (std::size_t at = kEntriesOffset; at < pager::kPageSize; ++at) high |= page[at];
    const bool ascii = high < 0x80;
    std::size_t offset = kEntriesOffset;
    for (std::size_t entry = 0; entry < count; ++entry) {
        if (offset + 2 > pager::kPageSize) return false;
        const std::size_t length = pager::load_u16(page.data() + offset);
        if (length > kMaxShortLength || offset + 2 + length > pager::kPageSize) return false;
        // When the last page already holds entries, the first adopted entry must not fit after
        // them; only then would append have started a new page, so the layout matches appending
        // each entry.
        if (entry == 0 && cur_offset_ != kEntriesOffset && cur_offset_ + 2 + length <= pager::kPageSize) return false;
        if (!ascii &&
            !support::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(page.data() + offset + 2), length)))
            return false;
        offset += 2 + length;
    }
    if (std::any_of(page.begin() + static_cast<std::ptrdiff_t>(offset), page.end(), [](std::uint8_t b) { return b; }))
        return false;
    // An empty last page takes the copy directly; otherwise a new page is started. Either way
    // cur_offset_ is left at kEntriesOffset for take_adopted to advance.
    if (cur_offset_ != kEntriesOffset) {
        if (auto started = start_page(pager); !started) return std::unexpected(std::move(started.error()));
    }
    std::copy(page.begin(), page.end(), buffer_->begin());
    buffer_dirty_ = true;
    // The entries are now in the buffer and in its count, but appended_ and cur_offset_ move only
    // as take_adopted claims them.
    adopted_left_ = count;
    return true;
}

IoResult<bool> StringPages::adopt_entries(std::span<const std::uint8_t> page, std::size_t offset, std::size_t count,
                                          Pager& pager) {
    if (!buffer_ || page.size() != pager::kPageSize || count == 0 || offset < kEntriesOffset) return false;
    if (appended_ + count > std::numeric_limits<std::uint32_t>::max()) return false;
    // The length of the short entry at `at`, when one lies within the page.
    const auto short_entry = [&](std::size_t at) -> std::optional<std::size_t> {
        if (at + 2 > pager::kPageSize) return std::nullopt;
        const std::size_t length = pager::load_u16(page.data() + at);
        if (length > kMaxShortLength || at + 2 + length > pager::kPageSize) return std::nullopt;
        return length;
    };
    const std::optional<std::size_t> first = short_entry(offset);
    if (!first) return false;
    // Where the entries go: after the page's entries, or on a new page when the first does not fit.
    const bool new_page = cur_offset_ + 2 + *first > pager::kPageSize;
    const std::size_t room = pager::kPageSize - (new_page ? std::size_t{kEntriesOffset} : cur_offset_);
    std::size_t end = offset;
    std::size_t taken = 0;
    // The loop stops at `count` entries, at the first offset without a valid short entry, or at
    // the first entry that would exceed the room.
    for (std::optional<std::size_t> length = first; taken < count && length && end - offset + 2 + *length <= room;
         length = short_entry(end)) {
        end += 2 + *length;
        ++taken;
    }
    // Entries whose bytes are all below 0x80 (ASCII text, lengths below 128) need no check of their UTF-8.
    std::uint8_t high = 0;
    for (std::size_t at = offset; at < end; ++at) high |= page[at];
    if (high >= 0x80) {
        std::size_t at = offset;
        // Keeps only the entries before the first one with invalid UTF-8; if that one is the
        // first, nothing is adopted.
        for (std::size_t k = 0; k < taken; ++k) {
            const std::size_t length = pager::load_u16(page.data() + at);
            if (!support::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(page.data() + at + 2), length))) {
                taken = k;
                end = at;
                break;
            }
            at += 2 + length;
        }
        if (taken == 0) return false;
    }
    // Unclaimed entries from an earlier adoption sit at cur_offset_ and are in the count, so they
    // are removed before the new run is copied over them.
    drop_adopted();
    if (new_page) {
        if (auto started = start_page(pager); !started) return std::unexpected(std::move(started.error()));
    }
    std::copy(page.begin() + static_cast<std::ptrdiff_t>(offset), page.begin() + static_cast<std::ptrdiff_t>(end),
              buffer_->begin() + static_cast<std::ptrdiff_t>(cur_offset_));
    pager::store_u16(buffer_->data() + kCountOffset,
                     static_cast<std::uint16_t>(pager::load_u16(buffer_->data() + kCountOffset) + taken));
    buffer_dirty_ = true;
    adopted_left_ = taken;
    return true;
}

// Claims adopted entries in order: an entry of length 5 at cur_offset_ moves it on by 7 and adds
// one to appended_.
bool StringPages::take_adopted() {
    if (adopted_left_ == 0) return false;
    cur_offset_ += 2 + std::size_t{pager::load_u16(buffer_->data() + cur_offset_)};
    --adopted_left_;
    ++appended_;
    return true;
}

void StringPages::drop_adopted() {
    if (adopted_left_ == 0) return;
    Page& page = *buffer_;
    pager::store_u16(page.data() + kCountOffset,
                     static_cast<std::uint16_t>(pager::load_u16(page.data() + kCountOffset) - adopted_left_));
    std::fill(page.begin() + static_cast<std::ptrdiff_t>(cur_offset_), page.end(), std::uint8_t{0});
    adopted_left_ = 0;
}

IoResult<void> StringPages::append(std::string_view s, Pager& pager) {
    KELVRA_CHECK(!pages_.empty(), "append to a string table without pages");
    // The new entry is written at cur_offset_, where any pending adopted entries begin.
    drop_adopted();
    if (appended_ >= std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(support::IoError::other("string table has no ids left"));
    }
    if (s.size() <= kMaxShortLength) {
        // Short entries are never split: one that does not fit goes whole onto a new page.
        if (cur_offset_ + 2 + s.size() > pager::kPageSize) {
            if (auto started = start_page(pager); !started) return started;
        }
        std::uint8_t head[2];
        pager::store_u16(head, static_cast<std::uint16_t>(s.size()));
        if (auto appended = append_entry(pager, head, s); !appended) return appended;
        ++appended_;
        return {};
    }
    if (s.size() > std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(support::IoError::other("string too long for the string table"));
    }
    // Past kInlineEnd there is no room for the inline part, so a new page is started; exactly at
    // kInlineEnd the inline part is empty.
    if (cur_offset_ > kInlineEnd) {
        if (auto started = start_page(pager); !started) return started;
    }
    const std::size_t inline_len = std::min(s.size(), kInlineEnd - cur_offset_);
    const std::string_view rest = s.substr(inline_len);
    // Every overflow page is allocated before any is written, so the chain ascends.
    std::vector<PageId> chunks((rest.size() + kOverflowChunk - 1) / kOverflowChunk);
    for (auto& chunk : chunks) {
        auto allocated = pager.allocate_page();
        if (!allocated) return std::unexpected(std::move(allocated.error()));
        chunk = *allocated;
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        Page page = pager::fresh_page(pager::PageType::Overflow);
        pager::store_u32(page.data() + kOverflowNextOffset, i + 1 < chunks.size() ? chunks[i + 1] : 0);
        const auto part = rest.substr(i * kOverflowChunk, kOverflowChunk);
        std::copy(part.begin(), part.end(), page.begin() + kOverflowDataOffset);
        if (auto written = pager.write_page(chunks[i], page); !written) return written;
    }
    std::uint8_t head[kLongHeadSize];
    pager::store_u16(head, kLongMarker);
    pager::store_u32(head + 2, static_cast<std::uint32_t>(s.size()));
    // With no overflow, the first-page field is 0. The head is appended only after every Overflow
    // page is written, so a failure leaves no entry pointing at a partial chain.
    pager::store_u32(head + 6, chunks.empty() ? 0 : chunks.front());
    if (auto appended = append_entry(pager, head, s.substr(0, inline_len)); !appended) return appended;
    ++appended_;
    return {};
}

}  // namespace kelvra::store
