#include "store/string_table.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "pager/bytes.hpp"
#include "pager/chain_guard.hpp"
#include "store/string_hash.hpp"
#include "support/format.hpp"
#include "support/unicode.hpp"

namespace kelvra::store {

namespace {

using pager::Page;
using pager::PageId;
using pager::Pager;
using support::IoResult;

constexpr std::size_t kCountOffset = StringPages::kCountOffset;
constexpr std::size_t kOverflowNextOffset = StringPages::kOverflowNextOffset;
constexpr std::uint16_t kLongMarker = StringPages::kLongMarker;
constexpr std::size_t kLongHeadSize = StringPages::kLongHeadSize;
constexpr std::size_t kInlineEnd = StringPages::kInlineEnd;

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

std::uint64_t hash_of(std::string_view s) { return hash_string(s); }

// An intern index: open addressing over string ids, at most half full. A slot
// is 0 when empty, else the top 32 bits of the string's hash above the
// string's id + 1; a probe starts at the hash's top bits and walks forward.
std::uint64_t index_slot(std::uint64_t hash, std::size_t id) { return ((hash >> 32) << 32) | (std::uint64_t{id} + 1); }

// The number of position bits of an index with room for `n` strings.
unsigned index_bits(std::size_t n) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < 2 * n) ++bits;
    return bits;
}

// The position in `index` of the slot holding `s`, or of the empty slot where
// it belongs.
std::size_t probe(const std::vector<std::uint64_t>& index, unsigned shift, const StringTable& strings,
                  std::string_view s, std::uint64_t hash) {
    const std::size_t mask = index.size() - 1;
    const std::uint64_t tag = hash >> 32;
    for (std::size_t pos = static_cast<std::size_t>(hash >> shift);; pos = (pos + 1) & mask) {
        const std::uint64_t slot = index[pos];
        if (slot == 0) return pos;
        if ((slot >> 32) == tag && strings.text(static_cast<std::uint32_t>(slot) - 1) == s) return pos;
    }
}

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

// Decodes every entry of table page `id`, read into `page`, and hands each
// string to add(view).
template <class Add>
IoResult<void> load_entries(Pager& pager, PageId id, const Page& page, Add&& add) {
    const std::size_t count = pager::load_u16(page.data() + kCountOffset);
    std::size_t offset = StringTable::kEntriesOffset;
    std::string s;
    for (std::size_t entry = 0; entry < count; ++entry) {
        if (offset + 2 > pager::kPageSize) return corrupt(id, entry, "entry head runs past the end of the page");
        const std::uint16_t length = pager::load_u16(page.data() + offset);
        std::string_view view;
        if (length != kLongMarker) {
            if (offset + 2 + length > pager::kPageSize) return corrupt(id, entry, "string runs past the end of the page");
            view = std::string_view(reinterpret_cast<const char*>(page.data() + offset + 2), length);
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
            s.clear();
            s.reserve(total);
            s.assign(reinterpret_cast<const char*>(page.data() + offset + kLongHeadSize), inline_len);
            if (auto rest = read_overflow(pager, first, total, s); !rest) return std::unexpected(std::move(rest.error()));
            offset += kLongHeadSize + inline_len;
            view = s;
        }
        if (!support::is_valid_utf8(view)) {
            const std::size_t bad = first_invalid_utf8(view);
            return corrupt(id, entry,
                           support::format("invalid UTF-8 byte {} at index {}",
                                           hex_byte(static_cast<std::uint8_t>(view[bad])), bad));
        }
        add(view);
    }
    return {};
}

// load_entries of a page read through the pager's cache.
template <class Add>
IoResult<void> load_page(Pager& pager, PageId id, Add&& add) {
    auto copy = pager.read_page(id);  // a copy: overflow reads may evict the page
    if (!copy) return std::unexpected(std::move(copy.error()));
    return load_entries(pager, id, *copy, add);
}

// The number of entries the pages of a table count, each page's at most
// what a page can hold (an entry takes at least 2 bytes).
IoResult<std::size_t> count_entries(std::span<const PageId> pages, Pager& pager) {
    std::size_t entries = 0;
    for (PageId id : pages) {
        auto page = pager.view_page(id);
        if (!page) return std::unexpected(std::move(page.error()));
        entries += std::min<std::size_t>(pager::load_u16(page->data() + kCountOffset), pager::kPageSize / 2);
    }
    return entries;
}

}  // namespace

IoResult<StringTable> StringTable::create(Pager& pager, pager::PageType type) {
    auto pages = StringPages::create(pager, type);
    if (!pages) return std::unexpected(std::move(pages.error()));
    return StringTable(std::move(*pages), true);
}

IoResult<StringTable> StringTable::load(std::span<const PageId> pages, Pager& pager) {
    StringTable table(StringPages({pages.begin(), pages.end()}, pager::PageType::StringTable), false);
    // Room for every entry, so the list never moves its strings while it grows.
    auto entries = count_entries(pages, pager);
    if (!entries) return std::unexpected(std::move(entries.error()));
    table.strings_.reserve(*entries);
    const auto add = [&](std::string_view s) { table.strings_.emplace_back(s); };
    for (PageId id : pages) {
        if (auto loaded = load_page(pager, id, add); !loaded) return std::unexpected(std::move(loaded.error()));
    }
    return table;
}

IoResult<PackedStrings> PackedStrings::load(std::span<const PageId> pages, Pager& pager) {
    PackedStrings packed;
    packed.bytes_.reserve(pages.size() * pager::kPageSize);
    const auto add = [&](std::string_view s) { packed.push_back(s); };
    // Each page is read once, past the cache, which a table read once would only churn.
    Page page;
    for (PageId id : pages) {
        if (auto read = pager.read_run(id, 1, page); !read) return std::unexpected(std::move(read.error()));
        if (auto loaded = load_entries(pager, id, page, add); !loaded) return std::unexpected(std::move(loaded.error()));
    }
    return packed;
}

IoResult<PackedStrings::Prefixed> PackedStrings::find_prefixed(std::span<const PageId> pages, Pager& pager,
                                                                std::string_view prefix) {
    Prefixed found;
    const auto add = [&](std::string_view s) {
        if (s.starts_with(prefix)) found.strings.emplace_back(static_cast<std::uint32_t>(found.total), s);
        ++found.total;
    };
    Page page;
    for (PageId id : pages) {
        if (auto read = pager.read_run(id, 1, page); !read) return std::unexpected(std::move(read.error()));
        if (auto loaded = load_entries(pager, id, page, add); !loaded) return std::unexpected(std::move(loaded.error()));
    }
    return found;
}

IoResult<void> StringTable::buffer_writes(Pager& pager) {
    KELVRA_CHECK(writable_, "buffered writes on a string table loaded from a file");
    return pages_.buffer_writes(pager);
}

IoResult<void> StringTable::flush(Pager& pager) { return pages_.flush(pager); }

std::size_t StringTable::find_slot(std::string_view s, std::uint64_t hash) const {
    return probe(index_, index_shift_, *this, s, hash);
}

void StringTable::grow_index(std::size_t n) {
    const unsigned bits = index_bits(n);
    // The new index is filled from the strings themselves, so that the old
    // one goes before the new one is made: both at once would take half as
    // much memory again as the new one alone, at the writer's peak.
    std::vector<std::uint64_t>().swap(index_);
    index_.assign(std::size_t{1} << bits, 0);
    index_shift_ = 64 - bits;
    for (std::size_t id = 0; id < indexed_; ++id) {
        const std::string_view s = text(static_cast<std::uint32_t>(id));
        const std::uint64_t hash = hash_of(s);
        index_[find_slot(s, hash)] = index_slot(hash, id);
    }
}

void StringTable::index_pending() {
    if (2 * (size() + 1) > index_.size()) grow_index(size() + 1);
    for (; indexed_ < size(); ++indexed_) {
        const std::string_view s = text(static_cast<std::uint32_t>(indexed_));
        const std::uint64_t hash = hash_of(s);
        index_[find_slot(s, hash)] = index_slot(hash, indexed_);
    }
}

void StringTable::number_base(const StringTable& base) {
    KELVRA_CHECK(writable_ && size() == 0 && base_ == nullptr, "a base for a table in use");
    base_ = &base;
    base_ids_.assign(base.size(), kUnused);
}

IoResult<std::uint32_t> StringTable::first_base_use(std::uint32_t base_id, Pager& pager) {
    KELVRA_CHECK(base_ != nullptr, "a base string id without a base table");
    if (base_id >= base_ids_.size()) {
        return support::io_fail(support::IoError::invalid_data(
            support::format("string id {} out of range (string table holds {})", base_id, base_ids_.size())));
    }
    // A string of base is new here at its first use: base holds it once, and
    // intern finds it in base before it would append it as one base lacks.
    auto id = append_new(base_->text(base_id), pager);
    if (id) base_ids_[base_id] = *id;
    return id;
}

const StringTable::Lookup& StringTable::lookup() const {
    if (!lookup_.slots.empty() || size() == 0) return lookup_;
    const unsigned bits = index_bits(size());
    lookup_.slots.assign(std::size_t{1} << bits, 0);
    lookup_.shift = 64 - bits;
    for (std::size_t id = 0; id < size(); ++id) {
        const std::string_view s = text(static_cast<std::uint32_t>(id));
        const std::uint64_t h = hash_of(s);
        // A repeated string keeps its first id, as interning it would.
        const std::size_t pos = probe(lookup_.slots, lookup_.shift, *this, s, h);
        if (lookup_.slots[pos] == 0) lookup_.slots[pos] = index_slot(h, id);
    }
    return lookup_;
}

IoResult<std::uint32_t> StringTable::intern_with_base(std::string_view s, Pager& pager) {
    const std::uint64_t hash = hash_of(s);
    if (const Lookup& index = base_->lookup(); !index.slots.empty()) {
        const std::uint64_t slot = index.slots[probe(index.slots, index.shift, *base_, s, hash)];
        if (slot != 0) return intern_base(static_cast<std::uint32_t>(slot) - 1, pager);
    }
    if (const auto it = others_.find(s); it != others_.end()) return it->second;
    auto id = append_new(s, pager);
    if (id) others_.emplace(std::string(s), *id);
    return id;
}

IoResult<std::uint32_t> StringTable::append_new(std::string_view s, Pager& pager) {
    const auto id = static_cast<std::uint32_t>(size());
    if (auto appended = pages_.append(s, pager); !appended) return std::unexpected(std::move(appended.error()));
    written_.push_back(s);
    return id;
}

IoResult<std::uint32_t> StringTable::append_unique(std::string_view s, Pager& pager) {
    if (searched_) return intern(s, pager);
    KELVRA_CHECK(writable_, "append on a string table loaded from a file");
    const auto id = static_cast<std::uint32_t>(size());
    if (auto appended = pages_.append(s, pager); !appended) return std::unexpected(std::move(appended.error()));
    written_.push_back(s);
    return id;
}

IoResult<std::uint32_t> StringTable::intern(std::string_view s, Pager& pager) {
    KELVRA_CHECK(writable_, "intern on a string table loaded from a file");
    if (base_ != nullptr) return intern_with_base(s, pager);
    searched_ = true;
    if (indexed_ < size()) index_pending();
    if (2 * (size() + 1) > index_.size()) grow_index(size() + 1);
    const std::uint64_t hash = hash_of(s);
    const std::size_t slot = find_slot(s, hash);
    if (index_[slot] != 0) return static_cast<std::uint32_t>(index_[slot]) - 1;
    const auto id = static_cast<std::uint32_t>(size());
    if (auto appended = pages_.append(s, pager); !appended) return std::unexpected(std::move(appended.error()));
    written_.push_back(s);
    index_[slot] = index_slot(hash, id);
    ++indexed_;
    return id;
}

}  // namespace kelvra::store
