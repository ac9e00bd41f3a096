#include "model/csv_key_index.hpp"

#include "support/hash_map.hpp"

#include <bit>
#include <cstring>
#include <sys/mman.h>

namespace kelvra::model::csv_loader {

CsvKeyIndex::CsvKeyIndex(const CsvNames& names)
    : names_(names), seed_(support::mix64(support::process_hash_key())) {
    allocate(1024);
}

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    if (bytes < (std::size_t{4} << 20)) return;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void CsvKeyIndex::allocate(std::size_t size) {
    lines_ = std::make_unique_for_overwrite<Line[]>(size / 2);
    size_ = size;
    // Lookups are random, so with small pages nearly each would also miss the
    // TLB.
    advise_huge_pages(lines_.get(), size / 2 * sizeof(Line));
    std::memset(static_cast<void*>(lines_.get()), 0, size / 2 * sizeof(Line));
}

std::uint64_t CsvKeyIndex::hash(std::string_view key) const {
    // Eight bytes at a time, multiplied in; the final mix spreads every input
    // bit over the whole word, both the slot bits and the tag bits.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = seed_ ^ (key.size() * kMul);
    const char* p = key.data();
    std::size_t n = key.size();
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        h = std::rotl((h ^ w) * kMul, 29);
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return support::mix64((h ^ tail) * kMul);
}

namespace {

// Equality of two short texts of length n without a library call; most keys
// are a few bytes long.
bool same_bytes(const char* a, const char* b, std::size_t n) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n > 0; --n)
        if (*a++ != *b++) return false;
    return true;
}

}  // namespace

std::uint32_t CsvKeyIndex::find_hashed(std::string_view key, std::uint64_t h) const {
    if (count_ == 0) return 0;
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = size_ - 1;
    for (std::size_t i = first_slot(h, mask);; i = (i + 1) & mask) {
        const Slot& s = slot(i);
        if (s.id1 == 0) return 0;
        if (s.tag != tag) continue;
        bool equal = s.len == kLong ? names_[s.id1 - 1] == key
                                    : s.len == key.size() && same_bytes(s.text, key.data(), key.size());
        if (equal) return s.id1;
    }
}

void CsvKeyIndex::insert(std::uint32_t id, KeyRef r) {
    if (r.dense) {
        if (r.code >= dense_.size()) {
            std::uint64_t size = std::max<std::uint64_t>({r.code + 1, 2 * dense_.size(), 1024});
            // Into fresh memory, advised before it is first written.
            std::vector<std::uint32_t> grown;
            grown.reserve(static_cast<std::size_t>(std::min(size, dense_limit_)));
            advise_huge_pages(grown.data(), grown.capacity() * sizeof(std::uint32_t));
            grown.assign(dense_.begin(), dense_.end());
            grown.resize(grown.capacity());
            dense_ = std::move(grown);
        }
        dense_[r.code] = id + 1;
        return;
    }
    if (std::uint32_t n = 0; canonical_number(names_[id], n))
        least_hashed_number_ = std::min<std::uint64_t>(least_hashed_number_, n);
    if (count_ == 0 && reserved_ > 0) grow_for(reserved_);
    insert_hashed(id, r.code);
}

void CsvKeyIndex::insert_hashed(std::uint32_t id, std::uint64_t h) {
    if (kLoadFactor * (count_ + 1) > size_) rebuild(2 * size_);
    place(h, id);
    ++count_;
}

void CsvKeyIndex::place(std::uint64_t h, std::uint32_t id) {
    std::size_t mask = size_ - 1;
    std::size_t i = first_slot(h, mask);
    while (slot(i).id1 != 0) i = (i + 1) & mask;
    Slot& s = slot(i);
    s.id1 = id + 1;
    s.tag = static_cast<std::uint32_t>(h >> 32);
    const std::string_view key = names_[id];
    if (key.size() <= kInline) {
        s.len = static_cast<std::uint8_t>(key.size());
        std::memcpy(s.text, key.data(), key.size());
    } else {
        s.len = kLong;
    }
}

void CsvKeyIndex::reserve(std::size_t keys) {
    if (keys > (std::size_t{1} << 40)) return;  // beyond any real table; growth takes over
    dense_limit_ = std::max(dense_limit_, std::min<std::uint64_t>(kDensePerKey * keys, least_hashed_number_));
    // The table is sized when its first key arrives: keys that all go to the
    // dense array never make it large.
    reserved_ = std::max(reserved_, keys);
    if (count_ > 0) grow_for(keys);
}

void CsvKeyIndex::grow_for(std::size_t keys) {
    std::size_t size = size_;
    while (size < kLoadFactor * keys) size *= 2;
    if (size != size_) rebuild(size);
}

void CsvKeyIndex::rebuild(std::size_t size) {
    std::unique_ptr<Line[]> old = std::move(lines_);
    std::size_t old_lines = size_ / 2;
    allocate(size);
    for (std::size_t l = 0; l < old_lines; ++l)
        for (const Slot& s : old[l].slots)
            if (s.id1 != 0) place(hash(names_[s.id1 - 1]), s.id1 - 1);
}

}  // namespace kelvra::model::csv_loader
