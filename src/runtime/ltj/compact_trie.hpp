// The compact form of a triple index body (`CompactTripleIndex`): each ordering
// as a three-level trie of packed values with a bit vector of group boundaries
// (`CompactTrie`, layout in compact_trie.cpp), the edge ids stored once per triple.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/ltj/edge_tuple.hpp"
#include "runtime/ltj/select_bitvec.hpp"

namespace kelvra::runtime::ltj {
using KeyTriple = std::array<std::uint32_t, 3>;

struct CompactTrie {
    SelectBitVec bits;
    IntSeq values;
    std::uint64_t leaf_base = 0;
    struct Found {
        std::uint32_t value;
        std::uint32_t pos;
    };
    // One trie from key triples sorted ascending (equal triples allowed).
    // Throws std::length_error("bitvector too large") beyond the bit vector's limit.
    static CompactTrie from_sorted(std::span<const KeyTriple> triples);
    // Within positions lo..last (inclusive, ascending, lo <= last), the first
    // whose value is at least `key`; absent when the value at `last` is below it.
    std::optional<Found> seek(std::uint32_t key, std::uint32_t lo, std::uint32_t last) const noexcept {
        if (values.get(last) < key) return std::nullopt;
        while (lo < last) {
            const std::uint32_t mid = lo + (last - lo) / 2;
            if (values.get(mid) < key) {
                lo = mid + 1;
            } else {
                last = mid;
            }
        }
        return Found{values.get(lo), lo};
    }
    // The first position of the child group of position p (p < leaf_base).
    std::uint32_t child_start(std::uint32_t p) const noexcept { return bits.select0(std::uint64_t{p} + 2); }
    // The end (exclusive) of the group that starts at position a.
    std::uint32_t group_end(std::uint32_t a) const noexcept { return bits.next_zero_after(a); }
    // The start of every first-level value's child group, then the end of the
    // last (first_level_size() + 1 entries). Built on first use, then shared
    // by every reader, across threads and copies of the trie.
    const std::vector<std::uint32_t>& first_starts() const;
    bool first_starts_built() const noexcept;
    struct FirstStarts;
    static std::shared_ptr<FirstStarts> new_first_starts();
    std::shared_ptr<FirstStarts> first_starts_cache = new_first_starts();

    // The number of distinct first-level values (D1).
    std::uint32_t first_level_size() const noexcept { return values.empty() ? 0 : group_end(0); }
    // The first break of the layout in parts read from outside; every value of
    // level l must lie below `level_bounds[l]`.
    std::optional<std::string> check(const std::array<std::uint64_t, 3>& level_bounds) const;
    // The value checks of `check` for positions first .. end - 1 alone (first a
    // multiple of 64); `level_start` as level_starts gives it.
    bool values_in_order(const std::array<std::uint64_t, 4>& level_start,
                         const std::array<std::uint64_t, 3>& level_bounds, std::uint64_t first,
                         std::uint64_t end) const noexcept;
    // {0, D1, leaf_base, total} for a trie of `total` values over `bits`, or
    // the first layout invariant that the bits and the leaf base break.
    static std::expected<std::array<std::uint64_t, 4>, std::string> level_starts(const SelectBitVec& bits,
                                                                                std::uint64_t total,
                                                                                std::uint64_t leaf_base);
};

// A part of a body read from a triple index file that broke its checks at its
// first use; nothing of it was given out.
class DamagedIndexFile : public std::runtime_error {
public:
    // `reason` the whole refusal, `detail` what the part breaks, `path` the
    // file (empty for bytes that did not come from one).
    DamagedIndexFile(const std::string& reason, std::string detail, std::string path);
    const std::string& detail() const noexcept { return detail_; }
    const std::string& path() const noexcept { return path_; }

private:
    std::string detail_;
    std::string path_;
};

// The parts of a body read from a triple index file, each checked once, when
// first asked for, from any thread; a part that broke its checks throws
// DamagedIndexFile at every ask.
class LoadedBody {
public:
    virtual ~LoadedBody() = default;
    // Trie k, checked.
    const CompactTrie& trie(std::size_t k) const {
        if (const CompactTrie* t = whole_tries_[k].load(std::memory_order_acquire)) [[likely]] return *t;
        return load_trie(k);
    }
    // Trie k with its bit vector checked; check_values checks its values.
    const CompactTrie& trie_for_search(std::size_t k) const {
        if (const CompactTrie* t = searchable_tries_[k].load(std::memory_order_acquire)) [[likely]] return *t;
        return load_bits(k);
    }
    // Checks the values at positions first..last (inclusive) of trie k.
    void check_values(std::size_t k, std::uint64_t first, std::uint64_t last) const {
        if (!values_whole_[k].load(std::memory_order_acquire)) [[unlikely]] load_value_blocks(k, first, last);
    }
    // The leaf offsets, checked at positions first..last (inclusive).
    const HeldArray<std::uint32_t>& leaf_offsets_in(std::size_t first, std::size_t last) const {
        if (!offsets_whole_.load(std::memory_order_acquire)) [[unlikely]] load_offset_blocks(first, last);
        return *leaf_offsets_;
    }
    // As CompactTripleIndex::eid_count.
    std::uint32_t eid_count(std::uint32_t first, std::uint32_t last) const {
        const HeldArray<std::uint32_t>& at = leaf_offsets_in(first - leaf_base_, last - leaf_base_);
        return at[last - leaf_base_] - at[first - leaf_base_];
    }
    // The leaf offsets, checked.
    const HeldArray<std::uint32_t>& leaf_offsets() const {
        if (!offsets_whole_.load(std::memory_order_acquire)) [[unlikely]]
            load_offset_blocks(0, leaf_offsets_->size() - 1);
        return *leaf_offsets_;
    }
    // The edge ids, checked (after the leaf offsets).
    const HeldArray<std::uint32_t>& leaf_eids() const {
        if (const HeldArray<std::uint32_t>* e = checked_eids_.load(std::memory_order_acquire)) [[likely]] return *e;
        return load_eids();
    }
    // Every key triple holds exactly one edge id.
    bool distinct_triples() const noexcept { return distinct_; }

protected:
    // Set once, before any reader: the leaf offsets (which live as long as the
    // body), trie 0's leaf base and whether every key triple holds one edge id.
    void set_lists(const HeldArray<std::uint32_t>& offsets, std::uint32_t leaf_base, bool distinct) noexcept;
    // Set by the checks as each part passes.
    mutable std::array<std::atomic<const CompactTrie*>, kOrderCount> whole_tries_{};
    mutable std::array<std::atomic<const CompactTrie*>, kOrderCount> searchable_tries_{};
    mutable std::atomic<const HeldArray<std::uint32_t>*> checked_eids_{nullptr};
    mutable std::array<std::atomic<bool>, kOrderCount> values_whole_{};
    mutable std::atomic<bool> offsets_whole_{false};

private:
    // The checks of a part's first ask (compact_trie.cpp tells which is whose).
    virtual const CompactTrie& load_trie(std::size_t k) const = 0;
    virtual const CompactTrie& load_bits(std::size_t k) const = 0;
    virtual void load_value_blocks(std::size_t k, std::uint64_t first, std::uint64_t last) const = 0;
    virtual void load_offset_blocks(std::size_t first, std::size_t last) const = 0;
    virtual const HeldArray<std::uint32_t>& load_eids() const = 0;
    const HeldArray<std::uint32_t>* leaf_offsets_ = nullptr;
    std::uint32_t leaf_base_ = 0;
    bool distinct_ = false;
};

// The key triples that hold more than one edge id, ascending, with a bit per
// source node that has one.
struct RepeatedTriples {
    std::vector<std::uint64_t> sources;
    std::vector<KeyTriple> keys;
    bool holds(const KeyTriple& key) const noexcept {
        const std::uint32_t s = key[0];
        if ((s >> 6) >= sources.size() || ((sources[s >> 6] >> (s & 63)) & 1) == 0) return false;
        return std::binary_search(keys.begin(), keys.end(), key);
    }
};

struct CompactTripleIndex {
    // Trie k holds the (source, label, target) keys permuted by ORDERS[k]; read
    // through trie(k), since a body read from a file holds them in `loaded`.
    std::array<CompactTrie, kOrderCount> tries;
    // Per distinct triple, ascending, where its edge ids start in `leaf_eids`,
    // then the length of `leaf_eids`: leaf p of trie 0 owns the entries from
    // leaf_offsets[p - leaf_base] to leaf_offsets[p - leaf_base + 1].
    HeldArray<std::uint32_t> leaf_offsets{std::vector<std::uint32_t>{0}};
    HeldArray<std::uint32_t> leaf_eids;  // in (source, label, target, edge) order
    std::uint64_t raw_len = 0;           // the number of tuples built from
    // A body read from a file, whose parts are checked as first asked for
    // (`tries` and the leaf lists then stay empty); null when built in memory.
    std::shared_ptr<const LoadedBody> loaded;
    // A body read from a file checks values and leaf offsets in blocks of this many.
    static constexpr std::size_t kBlockValues = 4096;

    // Trie k, checked.
    const CompactTrie& trie(std::size_t k) const { return loaded ? loaded->trie(k) : tries[k]; }
    // Trie k with only its bit vector checked; values_in checks what is read.
    const CompactTrie& trie_for_search(std::size_t k) const {
        return loaded ? loaded->trie_for_search(k) : tries[k];
    }
    // Checks the values at positions first..last (inclusive) of trie k.
    void values_in(std::size_t k, std::uint64_t first, std::uint64_t last) const {
        if (loaded && first <= last) loaded->check_values(k, first, last);
    }
    // The leaf offsets, checked at positions first..last (inclusive).
    const HeldArray<std::uint32_t>& offsets_in(std::size_t first, std::size_t last) const {
        return loaded ? loaded->leaf_offsets_in(first, last) : leaf_offsets;
    }
    // The leaf offsets and the edge ids, checked.
    const HeldArray<std::uint32_t>& offsets() const { return loaded ? loaded->leaf_offsets() : leaf_offsets; }
    const HeldArray<std::uint32_t>& eids() const { return loaded ? loaded->leaf_eids() : leaf_eids; }

    // The compact form of raw (source, label, target, edge) tuples, duplicates
    // included. Throws std::length_error("bitvector too large") past the limit.
    static CompactTripleIndex from_raw(std::vector<EdgeTuple> tuples);
    // Every key triple holds exactly one edge id.
    bool distinct_triples() const noexcept {
        return loaded ? loaded->distinct_triples() : leaf_offsets.size() == leaf_eids.size() + 1;
    }
    // The number of edge ids held by the trie 0 leaves at positions first..last - 1.
    std::uint32_t eid_count(std::uint32_t first, std::uint32_t last) const {
        if (loaded) return loaded->eid_count(first, last);
        const auto base = static_cast<std::uint32_t>(tries[0].leaf_base);
        return leaf_offsets[last - base] - leaf_offsets[first - base];
    }
    // The key triples with more than one edge id; built on first use, then
    // shared by every reader, across threads and copies.
    const RepeatedTriples& repeated() const;
    struct RepeatedCache;
    std::shared_ptr<RepeatedCache> repeated_cache = new_repeated_cache();
    static std::shared_ptr<RepeatedCache> new_repeated_cache();
    // The edge ids of the triple, ascending; empty when it is not present.
    std::span<const std::uint32_t> eids_for(std::uint32_t source, std::uint32_t label, std::uint32_t target) const;
    // The edge ids of the trie 0 leaf at position `pos`, ascending.
    std::span<const std::uint32_t> eids_at_leaf(std::uint32_t pos) const {
        const auto leaf = static_cast<std::size_t>(pos - trie_for_search(0).leaf_base);
        const HeldArray<std::uint32_t>& at = offsets_in(leaf, leaf + 1);
        return eids().span().subspan(at[leaf], at[leaf + 1] - at[leaf]);
    }
    // The first invariant the searches rely on that a body built in memory
    // breaks, with ids bounded by the counts given.
    std::optional<std::string> check(std::uint64_t label_count, std::uint64_t node_count,
                                     std::uint64_t edge_count) const;
    // The checks of `check` a part at a time: edge ids below `edge_count` and
    // ascending per key triple of `offsets` (which passed its own check) ...
    static std::optional<std::string> check_eids(std::span<const std::uint32_t> offsets,
                                                 std::span<const std::uint32_t> eids, std::uint64_t edge_count);
    // ... and the counts the tries (`leaves[k]`: trie k's third-level values)
    // and the leaf lists must agree on.
    static std::optional<std::string> check_counts(const std::array<std::uint64_t, kOrderCount>& leaves,
                                                   std::size_t offset_count, std::size_t eid_count,
                                                   std::uint64_t raw_len);
    // The bounds of trie k's three levels: node, label or node count.
    static std::array<std::uint64_t, 3> level_bounds(std::size_t k, std::uint64_t label_count,
                                                     std::uint64_t node_count) noexcept;
};
}  // namespace kelvra::runtime::ltj
