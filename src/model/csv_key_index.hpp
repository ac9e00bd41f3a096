// The node key index of the CSV import: from key text to node position.
//
// Endpoint lookups of large imports are bound by cache misses, so the index is
// one flat open-addressing array of 32-byte slots that hold short keys inline:
// a lookup of such a key touches one slot (plus rare probe neighbours), and the
// caller can prefetch that slot from the key's hash well before the lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::model::csv_loader {

// Asks the kernel to back [data, data + bytes) with huge pages when it is
// large; meant for fresh memory before it is first written, where it saves
// most page faults and TLB misses of large tables and columns.
void advise_huge_pages(const void* data, std::size_t bytes);

class CsvKeyIndex {
public:
    // Keys are the entries of `names`, which must outlive the index; only
    // entries passed to insert are keys.
    explicit CsvKeyIndex(const std::vector<std::string>& names);

    // Keys hash with a per-process seed, so that no fixed set of keys collides
    // in every run.
    std::uint64_t hash(std::string_view key) const;

    // Fetches the key's first slot, and the next one too when it starts the
    // next cache line: nearly every probe ends within these two.
    void prefetch(std::uint64_t h) const {
        std::size_t i = h & (size_ - 1);
        __builtin_prefetch(&slots_[i]);
        if ((reinterpret_cast<std::uintptr_t>(&slots_[i]) & 63) != 0) __builtin_prefetch(&slots_[(i + 1) & (size_ - 1)]);
    }
    std::optional<std::uint32_t> find(std::string_view key, std::uint64_t h) const;
    std::optional<std::uint32_t> find(std::string_view key) const { return find(key, hash(key)); }

    // Enters names[id], which must not be a key yet and must hash to h.
    void insert(std::uint32_t id, std::uint64_t h);
    void insert(std::uint32_t id) { insert(id, hash(names_[id])); }

private:
    static constexpr std::uint8_t kLong = 0xFF;  // key longer than the inline text
    // All zero bytes: an empty slot.
    struct alignas(32) Slot {
        std::uint32_t id1;  // position + 1; 0 marks an empty slot
        std::uint32_t tag;  // upper 32 bits of the key's hash
        std::uint8_t len;   // key length when inline, else kLong
        char text[23];
    };
    static constexpr std::size_t kInline = sizeof(Slot::text);

    void place(std::uint64_t h, std::uint32_t id);
    void allocate(std::size_t size);
    void grow();

    const std::vector<std::string>& names_;
    std::uint64_t seed_;
    std::unique_ptr<Slot[]> slots_;
    std::size_t size_ = 0;  // a power of two; at most half the slots are used
    std::size_t count_ = 0;
};

}  // namespace kelvra::model::csv_loader
