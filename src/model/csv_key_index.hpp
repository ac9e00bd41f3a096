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

    // Fetches the cache line where the key's probe starts; nearly every
    // probe ends within it.
    void prefetch(std::uint64_t h) const { __builtin_prefetch(&lines_[(h & (size_ - 1)) >> 1]); }
    std::optional<std::uint32_t> find(std::string_view key, std::uint64_t h) const;
    std::optional<std::uint32_t> find(std::string_view key) const { return find(key, hash(key)); }

    // Makes room for `keys` keys in all without growing again.
    void reserve(std::size_t keys);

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
    // Slots 2k and 2k + 1 share a cache line, and a key's probe starts at the
    // even slot of its line, so that it looks at two slots before it leaves
    // the line.
    struct alignas(64) Line {
        Slot slots[2];
    };

    static std::size_t first_slot(std::uint64_t h, std::size_t mask) { return h & mask & ~std::size_t{1}; }
    Slot& slot(std::size_t i) { return lines_[i >> 1].slots[i & 1]; }
    const Slot& slot(std::size_t i) const { return lines_[i >> 1].slots[i & 1]; }

    void place(std::uint64_t h, std::uint32_t id);
    void allocate(std::size_t size);
    void rebuild(std::size_t size);
    static constexpr std::size_t kLoadFactor = 2;  // slots per key at least

    const std::vector<std::string>& names_;
    std::uint64_t seed_;
    std::unique_ptr<Line[]> lines_;
    std::size_t size_ = 0;  // slots, a power of two; at most half of them are used
    std::size_t count_ = 0;
};

}  // namespace kelvra::model::csv_loader
