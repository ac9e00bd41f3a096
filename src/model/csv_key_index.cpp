#include "model/csv_key_index.hpp"

#include "support/hash_map.hpp"

#include <cstring>
#include <sys/mman.h>

namespace kelvra::model::csv_loader {

CsvKeyIndex::CsvKeyIndex(const std::vector<std::string>& names) : names_(names) { allocate(1024); }

void advise_huge_pages(const void* data, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    if (bytes < (std::size_t{4} << 20)) return;
    auto begin = reinterpret_cast<std::uintptr_t>(data);
    std::uintptr_t first = (begin + kPage - 1) & ~(kPage - 1);
    std::uintptr_t last = (begin + bytes) & ~(kPage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void CsvKeyIndex::allocate(std::size_t size) {
    slots_ = std::make_unique_for_overwrite<Slot[]>(size);
    size_ = size;
    // Lookups are random, so with small pages nearly each would also miss the
    // TLB.
    advise_huge_pages(slots_.get(), size * sizeof(Slot));
    std::memset(static_cast<void*>(slots_.get()), 0, size * sizeof(Slot));
}

std::uint64_t CsvKeyIndex::hash(std::string_view key) { return support::Hash<std::string_view>{}(key); }

std::optional<std::uint32_t> CsvKeyIndex::find(std::string_view key, std::uint64_t h) const {
    const auto tag = static_cast<std::uint32_t>(h >> 32);
    std::size_t mask = size_ - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.id1 == 0) return std::nullopt;
        if (s.tag != tag) continue;
        bool equal = s.len == kLong ? names_[s.id1 - 1] == key
                                    : s.len == key.size() && std::memcmp(s.text, key.data(), key.size()) == 0;
        if (equal) return s.id1 - 1;
    }
}

void CsvKeyIndex::insert(std::uint32_t id, std::uint64_t h) {
    if (2 * (count_ + 1) > size_) grow();
    place(h, id);
    ++count_;
}

void CsvKeyIndex::place(std::uint64_t h, std::uint32_t id) {
    std::size_t mask = size_ - 1;
    std::size_t i = h & mask;
    while (slots_[i].id1 != 0) i = (i + 1) & mask;
    Slot& s = slots_[i];
    s.id1 = id + 1;
    s.tag = static_cast<std::uint32_t>(h >> 32);
    const std::string& key = names_[id];
    if (key.size() <= kInline) {
        s.len = static_cast<std::uint8_t>(key.size());
        std::memcpy(s.text, key.data(), key.size());
    } else {
        s.len = kLong;
    }
}

void CsvKeyIndex::grow() {
    std::unique_ptr<Slot[]> old = std::move(slots_);
    std::size_t old_size = size_;
    allocate(size_ * 2);
    for (std::size_t i = 0; i < old_size; ++i)
        if (old[i].id1 != 0) place(hash(names_[old[i].id1 - 1]), old[i].id1 - 1);
}

}  // namespace kelvra::model::csv_loader
