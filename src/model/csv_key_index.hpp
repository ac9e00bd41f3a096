// The node key index of the CSV import: from key text to node position.
//
// Endpoint lookups of large imports are bound by cache misses, so the index is
// one flat open-addressing array of 32-byte slots that hold short keys inline:
// a lookup of such a key touches one slot (plus rare probe neighbours), and the
// caller can prefetch that slot from the key's hash well before the lookup.
//
// Keys are very often small decimal numbers. A key that is the canonical form
// (no sign, no leading zero) of a number below the dense limit bypasses the
// table: it indexes a flat array of positions, a few bytes per number, which
// stays far smaller than the table and mostly in the cache. The limit grows
// with the reserved keys but never past a number already in the table, so
// each key has one home.
#pragma once

#include <cstddef>
#include "model/csv_names.hpp"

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
    // Where a key lives: its hash in the table, or, when `dense`, its number.
    // Valid until the next reserve.
    struct KeyRef {
        std::uint64_t code = 0;
        bool dense = false;
    };

    // Keys are the entries of `names`, which must outlive the index; only
    // entries passed to insert are keys.
    explicit CsvKeyIndex(const CsvNames& names);

    // Keys hash with a per-process seed, so that no fixed set of keys collides
    // in every run.
    std::uint64_t hash(std::string_view key) const;
    KeyRef locate(std::string_view key) const {
        std::uint32_t n = 0;
        if (canonical_number(key, n) && n < dense_limit_) return {n, true};
        return {hash(key), false};
    }

    // Fetches the cache line where the key's lookup starts; nearly every
    // probe ends within it.
    void prefetch(KeyRef r) const {
        if (r.dense)
            __builtin_prefetch(dense_.data() + (r.code < dense_.size() ? r.code : 0));
        else
            __builtin_prefetch(&lines_[(r.code & (size_ - 1)) >> 1]);
    }
    std::optional<std::uint32_t> find(std::string_view key, KeyRef r) const {
        if (r.dense) {
            std::uint32_t id1 = r.code < dense_.size() ? dense_[r.code] : 0;
            if (id1 == 0) return std::nullopt;
            return id1 - 1;
        }
        std::uint32_t id1 = find_hashed(key, r.code);
        if (id1 == 0) return std::nullopt;
        return id1 - 1;
    }
    std::optional<std::uint32_t> find(std::string_view key) const { return find(key, locate(key)); }

    // Makes room for `keys` keys in all without growing again; raises the
    // dense limit with it.
    void reserve(std::size_t keys);

    // Enters names[id], which must not be a key yet and must be located at r.
    void insert(std::uint32_t id, KeyRef r);
    void insert(std::uint32_t id) { insert(id, locate(names_[id])); }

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
    // Dense limit: at least kMinDense, else kDensePerKey numbers per reserved
    // key.
    static constexpr std::uint64_t kMinDense = 1 << 16;
    static constexpr std::uint64_t kDensePerKey = 4;

    // Whether a key is a canonical decimal number of at most nine digits,
    // with its value.
    static bool canonical_number(std::string_view key, std::uint32_t& value) {
        if (key.empty() || key.size() > 9 || (key.size() > 1 && key[0] == '0')) return false;
        std::uint32_t v = 0;
        for (char c : key) {
            auto d = static_cast<unsigned char>(c - '0');
            if (d > 9) return false;
            v = v * 10 + d;
        }
        value = v;
        return true;
    }
    void insert_hashed(std::uint32_t id, std::uint64_t h);
    // Position + 1 of the key in the table, or 0.
    std::uint32_t find_hashed(std::string_view key, std::uint64_t h) const;
    void grow_for(std::size_t keys);

    const CsvNames& names_;
    std::uint64_t seed_;
    std::unique_ptr<Line[]> lines_;
    std::size_t size_ = 0;  // slots, a power of two; at most half of them are used
    std::size_t count_ = 0;           // keys in the table
    std::size_t reserved_ = 0;        // keys the table is to hold, once it holds any
    std::vector<std::uint32_t> dense_;  // position + 1 by number; 0 for none
    std::uint64_t dense_limit_ = kMinDense;
    std::uint64_t least_hashed_number_ = UINT64_MAX;  // of the numbers in the table
};

}  // namespace kelvra::model::csv_loader
