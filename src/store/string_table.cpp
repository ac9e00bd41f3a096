#include "store/string_table.hpp"

#include <algorithm>
#include <limits>

#include "pager/bytes.hpp"
#include "pager/chain_guard.hpp"
#include "support/format.hpp"
#include "support/hash_map.hpp"
#include "support/unicode.hpp"

namespace kelvra::store {

namespace {

using pager::Page;
using pager::PageId;
using pager::Pager;
using support::IoResult;

constexpr std::size_t kCountOffset = 8;
constexpr std::size_t kOverflowNextOffset = 8;
constexpr std::uint16_t kLongMarker = 0xFFFF;
constexpr std::size_t kLongHeadSize = 10;
// Inline bytes of a long entry end here: the offset at which a 10-byte head still fits.
constexpr std::size_t kInlineEnd = pager::kPageSize - kLongHeadSize;

std::unexpected<support::IoError> corrupt(PageId page, std::size_t entry, std::string_view what) {
    return support::io_fail(support::IoError::invalid_data(
        support::format("string table page {} entry {}: {}", page, entry, what)));
}

// The index of the first byte at which `s` stops being well-formed UTF-8.
std::size_t first_invalid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t len = 0;
        const char32_t c = support::decode_utf8(s, pos, len);
        if (c == U'\uFFFD' && len == 1) return pos;
        pos += len;
    }
    return pos;
}

std::uint64_t hash_of(std::string_view s) { return support::Hash<std::string_view>{}(s); }

std::string hex_byte(std::uint8_t b) {
    constexpr char digits[] = "0123456789abcdef";
    return {'0', 'x', digits[b >> 4], digits[b & 15]};
}

// Appends the overflow part of a long string: at most `total` bytes in all,
// following links until the total is reached or a link is 0.
IoResult<void> read_overflow(Pager& pager, PageId first, std::size_t total, std::string& out) {
    pager::ChainGuard guard("string overflow chain", pager.page_count());
    for (PageId id = first; out.size() < total && id != 0;) {
        if (auto ok = guard.enter(id); !ok) return ok;
        auto page = pager.view_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        const std::size_t n = std::min(total - out.size(), StringTable::kOverflowChunk);
        const auto* data = page->data() + StringTable::kOverflowDataOffset;
        out.append(reinterpret_cast<const char*>(data), n);
        id = pager::load_u32(page->data() + kOverflowNextOffset);
    }
    return {};
}

// Decodes every entry of one table page into `out`.
IoResult<void> load_page(Pager& pager, PageId id, std::vector<std::string>& out) {
    auto copy = pager.read_page(id);  // a copy: overflow reads below may evict the page
    if (!copy) return std::unexpected(std::move(copy.error()));
    const Page& page = *copy;
    const std::size_t count = pager::load_u16(page.data() + kCountOffset);
    std::size_t offset = StringTable::kEntriesOffset;
    for (std::size_t entry = 0; entry < count; ++entry) {
        if (offset + 2 > pager::kPageSize) return corrupt(id, entry, "entry head runs past the end of the page");
        const std::uint16_t length = pager::load_u16(page.data() + offset);
        std::string s;
        if (length != kLongMarker) {
            if (offset + 2 + length > pager::kPageSize) return corrupt(id, entry, "string runs past the end of the page");
            s.assign(reinterpret_cast<const char*>(page.data() + offset + 2), length);
            offset += 2 + length;
        } else {
            if (offset + kLongHeadSize > pager::kPageSize) {
                return corrupt(id, entry, "long entry head runs past the end of the page");
            }
            const std::size_t total = pager::load_u32(page.data() + offset + 2);
            const PageId first = pager::load_u32(page.data() + offset + 6);
            const std::size_t inline_len = std::min(total, kInlineEnd - offset);
            // Never trust the stored length beyond what the file's pages can carry.
            const std::size_t carried =
                inline_len + static_cast<std::size_t>(pager.page_count()) * StringTable::kOverflowChunk;
            if (total > carried) {
                return corrupt(id, entry, support::format("length {} exceeds what the file can hold", total));
            }
            s.reserve(total);
            s.assign(reinterpret_cast<const char*>(page.data() + offset + kLongHeadSize), inline_len);
            if (auto rest = read_overflow(pager, first, total, s); !rest) return std::unexpected(std::move(rest.error()));
            offset += kLongHeadSize + inline_len;
        }
        if (!support::is_valid_utf8(s)) {
            const std::size_t bad = first_invalid_utf8(s);
            return corrupt(id, entry,
                           support::format("invalid UTF-8 byte {} at index {}",
                                           hex_byte(static_cast<std::uint8_t>(s[bad])), bad));
        }
        out.push_back(std::move(s));
    }
    return {};
}

}  // namespace

IoResult<StringTable> StringTable::create(Pager& pager, pager::PageType type) {
    StringTable table(type, true);
    if (auto started = table.start_page(pager); !started) return std::unexpected(std::move(started.error()));
    return table;
}

IoResult<StringTable> StringTable::load(std::span<const PageId> pages, Pager& pager) {
    StringTable table(pager::PageType::StringTable, false);
    table.pages_.assign(pages.begin(), pages.end());
    for (PageId id : pages) {
        if (auto loaded = load_page(pager, id, table.strings_); !loaded) return std::unexpected(std::move(loaded.error()));
    }
    return table;
}

IoResult<void> StringTable::start_page(Pager& pager) {
    if (auto flushed = flush(pager); !flushed) return flushed;
    auto id = pager.allocate_page();
    if (!id) return std::unexpected(std::move(id.error()));
    if (buffer_) {
        *buffer_ = pager::fresh_page(page_type_);
        buffer_dirty_ = true;
    } else if (auto written = pager.write_page(*id, pager::fresh_page(page_type_)); !written) {
        return written;
    }
    pages_.push_back(*id);
    cur_page_ = pages_.size() - 1;
    cur_offset_ = kEntriesOffset;
    return {};
}

IoResult<void> StringTable::buffer_writes(Pager& pager) {
    KELVRA_CHECK(writable_, "buffered writes on a string table loaded from a file");
    if (buffer_) return {};
    auto page = pager.read_page(pages_[cur_page_]);
    if (!page) return std::unexpected(std::move(page.error()));
    buffer_ = std::make_unique<Page>(*page);
    buffer_dirty_ = false;
    return {};
}

IoResult<void> StringTable::flush(Pager& pager) {
    if (!buffer_ || !buffer_dirty_) return {};
    if (auto written = pager.write_page(pages_[cur_page_], *buffer_); !written) return written;
    buffer_dirty_ = false;
    return {};
}

void StringTable::put_entry(Page& page, std::span<const std::uint8_t> head, std::string_view body) const {
    std::copy(head.begin(), head.end(), page.begin() + static_cast<std::ptrdiff_t>(cur_offset_));
    std::copy(body.begin(), body.end(), page.begin() + static_cast<std::ptrdiff_t>(cur_offset_ + head.size()));
    pager::store_u16(page.data() + kCountOffset,
                     static_cast<std::uint16_t>(pager::load_u16(page.data() + kCountOffset) + 1));
}

IoResult<void> StringTable::append_entry(Pager& pager, std::span<const std::uint8_t> head, std::string_view body) {
    if (buffer_) {
        put_entry(*buffer_, head, body);
        buffer_dirty_ = true;
    } else {
        const PageId id = pages_[cur_page_];
        auto page = pager.read_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        put_entry(*page, head, body);
        if (auto written = pager.write_page(id, *page); !written) return written;
    }
    cur_offset_ += head.size() + body.size();
    return {};
}

std::size_t StringTable::find_slot(std::string_view s, std::uint64_t hash) const {
    const std::size_t mask = index_.size() - 1;
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t pos = static_cast<std::size_t>(hash >> index_shift_);; pos = (pos + 1) & mask) {
        const std::uint64_t slot = index_[pos];
        if (slot == 0) return pos;
        if (static_cast<std::uint32_t>(slot >> 32) == tag && strings_[static_cast<std::uint32_t>(slot) - 1] == s) {
            return pos;
        }
    }
}

void StringTable::grow_index(std::size_t n) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < 2 * n) ++bits;
    index_.assign(std::size_t{1} << bits, 0);
    index_shift_ = 64 - bits;
    for (std::size_t id = 0; id < strings_.size(); ++id) {
        const std::uint64_t hash = hash_of(strings_[id]);
        index_[find_slot(strings_[id], hash)] = (hash << 32) | (id + 1);
    }
}

void StringTable::prefetch(std::string_view s) const {
    if (!index_.empty()) __builtin_prefetch(&index_[static_cast<std::size_t>(hash_of(s) >> index_shift_)]);
}

void StringTable::reserve(std::size_t n) {
    strings_.reserve(n);
    if (2 * n > index_.size()) grow_index(n);
}

IoResult<std::uint32_t> StringTable::intern(std::string_view s, Pager& pager) {
    KELVRA_CHECK(writable_, "intern on a string table loaded from a file");
    if (2 * (strings_.size() + 1) > index_.size()) grow_index(strings_.size() + 1);
    const std::uint64_t hash = hash_of(s);
    const std::size_t slot = find_slot(s, hash);
    if (index_[slot] != 0) return static_cast<std::uint32_t>(index_[slot]) - 1;
    if (strings_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        return support::io_fail(support::IoError::other("string table has no ids left"));
    }
    const auto id = static_cast<std::uint32_t>(strings_.size());
    if (s.size() <= kMaxShortLength) {
        if (cur_offset_ + 2 + s.size() > pager::kPageSize) {
            if (auto started = start_page(pager); !started) return std::unexpected(std::move(started.error()));
        }
        std::uint8_t head[2];
        pager::store_u16(head, static_cast<std::uint16_t>(s.size()));
        if (auto appended = append_entry(pager, head, s); !appended) return std::unexpected(std::move(appended.error()));
    } else {
        if (s.size() > std::numeric_limits<std::uint32_t>::max()) {
            return support::io_fail(support::IoError::other("string too long for the string table"));
        }
        if (cur_offset_ > kInlineEnd) {
            if (auto started = start_page(pager); !started) return std::unexpected(std::move(started.error()));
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
            if (auto written = pager.write_page(chunks[i], page); !written) {
                return std::unexpected(std::move(written.error()));
            }
        }
        std::uint8_t head[kLongHeadSize];
        pager::store_u16(head, kLongMarker);
        pager::store_u32(head + 2, static_cast<std::uint32_t>(s.size()));
        pager::store_u32(head + 6, chunks.empty() ? 0 : chunks.front());
        if (auto appended = append_entry(pager, head, s.substr(0, inline_len)); !appended) {
            return std::unexpected(std::move(appended.error()));
        }
    }
    strings_.emplace_back(s);
    index_[slot] = (hash << 32) | (std::uint64_t{id} + 1);
    return id;
}

}  // namespace kelvra::store
