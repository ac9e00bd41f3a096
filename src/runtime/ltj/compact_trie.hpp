// The compact form of a triple index body (`CompactTripleIndex`): each of the
// six orderings as a three-level trie (`CompactTrie`) of packed values with a
// bit vector of group boundaries, and the edge ids stored once, grouped by
// distinct (source, label, target) triple.
//
// Trie layout, for a sorted list of key triples (x, y, z) with D1 distinct x,
// D2 distinct (x, y) and D3 distinct (x, y, z):
// - `values` lists D1 + D2 + D3 values in level order: the distinct x; then
//   per x its distinct y; then per (x, y) its distinct z; each ascending.
// - Group 0 is the first level; group g >= 1 holds the children of the value
//   at position g - 1. Groups are non-empty; group g is [B(g), B(g + 1)).
// - `bits` has one bit per value plus one, with zeros exactly at B(0) = 0,
//   B(1), ..., B(1 + D1 + D2) = D1 + D2 + D3. Bit i is 0 exactly when value i
//   starts its group.
// - `leaf_base` = D1 + D2, the position of the first third-level value.
// - No triples: no values, one bit (a zero at 0), `leaf_base` 0.
// Structures loaded from a file pass `check` before any search touches them
// (a trie when it is first asked for, see LoadedBody), so every select and
// group bound stays inside the arrays.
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
#include <utility>
#include <vector>

#include "runtime/ltj/edge_tuple.hpp"
#include "runtime/ltj/held_array.hpp"
#include "runtime/ltj/int_seq.hpp"
#include "runtime/ltj/select_bitvec.hpp"
#include "support/order_scan.hpp"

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

    // Within positions lo..last (inclusive, ascending values, lo <= last), the
    // first position whose value is at least `key`; absent when the value at
    // `last` is below it.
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

    // The first position of the child group of the value at position p
    // (p < leaf_base).
    std::uint32_t child_start(std::uint32_t p) const noexcept { return bits.select0(std::uint64_t{p} + 2); }
    // The end (exclusive) of the group that starts at position a.
    std::uint32_t group_end(std::uint32_t a) const noexcept { return bits.next_zero_after(a); }

    // The start of every first-level value's child group, then the end of
    // the last one (first_level_size() + 1 entries), so that the group of
    // first-level position p is [starts[p], starts[p + 1]). Built on first
    // use from the bit vector, then shared by every reader, also across
    // threads and by copies of the trie.
    const std::vector<std::uint32_t>& first_starts() const;

    // Whether first_starts() has built its table.
    bool first_starts_built() const noexcept;
    // The table and the state of its build (compact_trie.cpp).
    struct FirstStarts;
    static std::shared_ptr<FirstStarts> new_first_starts();
    std::shared_ptr<FirstStarts> first_starts_cache = new_first_starts();

    std::uint64_t node_count() const noexcept { return values.size(); }
    // The number of distinct first-level values (D1).
    std::uint32_t first_level_size() const noexcept { return values.empty() ? 0 : group_end(0); }

    // Checks the layout above on parts read from outside: bit count, zero
    // count, the level boundaries and ascending values within every group.
    // `level_bounds[l]` bounds the values of level l (every value is below it).
    std::optional<std::string> check(const std::array<std::uint64_t, 3>& level_bounds) const;

    // Whether the values at positions first .. end - 1 (first a multiple of
    // 64) lie below their level's bound and ascend within their group, each
    // against the value before it as it stands: the check of `check` for a
    // block of values alone. `level_start` is what level_starts gives for
    // the bit vector, which covers every value.
    bool values_in_order(const std::array<std::uint64_t, 4>& level_start,
                         const std::array<std::uint64_t, 3>& level_bounds, std::uint64_t first,
                         std::uint64_t end) const noexcept;

    // Where the three levels of a trie of `total` values over `bits` start,
    // then `total`: {0, D1, leaf_base, total}; or the first layout invariant
    // that the bits and the leaf base break.
    static std::expected<std::array<std::uint64_t, 4>, std::string> level_starts(const SelectBitVec& bits,
                                                                                std::uint64_t total,
                                                                                std::uint64_t leaf_base);
};

// A part of a body read from a triple index file that broke its checks when
// it was first used (its checksum, or an invariant the searches rely on).
// Nothing of the part was given out; the caller drops the index and builds
// a fresh one (see index_source.hpp).
class DamagedIndexFile : public std::runtime_error {
public:
    // `reason` the whole text of the refusal, `detail` what the part breaks;
    // `path` the file, empty for bytes that did not come from one.
    DamagedIndexFile(const std::string& reason, std::string detail, std::string path);
    const std::string& detail() const noexcept { return detail_; }
    const std::string& path() const noexcept { return path_; }

private:
    std::string detail_;
    std::string path_;
};

// The parts of a body read from a triple index file, each checked when it is
// first asked for rather than when the file is read: only the parts a search
// uses are read and checked. Every call may run from any thread; a part is
// checked once, and a part that broke its checks throws DamagedIndexFile at
// every call.
//
// A part once checked is given out inline, from a pointer or a flag set by
// the check, so that a search's steps pay no call for it; the first ask of a
// part, and every ask of an array of which only some blocks were checked,
// runs its check (the private virtual members, which the reader of the file
// gives).
class LoadedBody {
public:
    virtual ~LoadedBody() = default;
    // Trie k, checked.
    const CompactTrie& trie(std::size_t k) const {
        if (const CompactTrie* t = whole_tries_[k].load(std::memory_order_acquire)) [[likely]] return *t;
        return load_trie(k);
    }
    // Trie k with its bit vector checked; its values are checked a block at
    // a time by check_values before they are read.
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
    // The number of edge ids held by the trie 0 leaves at positions
    // first..last - 1 (as CompactTripleIndex::eid_count).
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
    // Whether every key triple holds exactly one edge id, from the lists'
    // lengths (checked when the file was read).
    bool distinct_triples() const noexcept { return distinct_; }

protected:
    // The leaf offsets, which stay in place for as long as the body lives,
    // trie 0's leaf base (a count checked when the file was read), and
    // whether every key triple holds one edge id; set once, before any
    // reader.
    void set_lists(const HeldArray<std::uint32_t>& offsets, std::uint32_t leaf_base, bool distinct) noexcept;

    // Set by the checks, each once its part passed: trie k whole, trie k's
    // bit vector, the edge ids; every block of trie k's values, every block
    // of the leaf offsets.
    mutable std::array<std::atomic<const CompactTrie*>, kOrderCount> whole_tries_{};
    mutable std::array<std::atomic<const CompactTrie*>, kOrderCount> searchable_tries_{};
    mutable std::atomic<const HeldArray<std::uint32_t>*> checked_eids_{nullptr};
    mutable std::array<std::atomic<bool>, kOrderCount> values_whole_{};
    mutable std::atomic<bool> offsets_whole_{false};

private:
    // The checks, run at a part's first ask (and at every ask of a part
    // that broke them, which then throws): load_trie for trie, load_bits
    // for trie_for_search, load_value_blocks for check_values and
    // load_offset_blocks for the leaf offsets (each for the blocks of the
    // positions asked for that were not checked yet), load_eids for
    // leaf_eids.
    virtual const CompactTrie& load_trie(std::size_t k) const = 0;
    virtual const CompactTrie& load_bits(std::size_t k) const = 0;
    virtual void load_value_blocks(std::size_t k, std::uint64_t first, std::uint64_t last) const = 0;
    virtual void load_offset_blocks(std::size_t first, std::size_t last) const = 0;
    virtual const HeldArray<std::uint32_t>& load_eids() const = 0;

    const HeldArray<std::uint32_t>* leaf_offsets_ = nullptr;
    std::uint32_t leaf_base_ = 0;
    bool distinct_ = false;
};

// The key triples of a body that hold more than one edge id (parallel
// edges), ascending, with a bit per source node that has one, so that a
// triple of a source without parallel edges is answered by one bit.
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
    // Trie k holds the (source, label, target) keys permuted by ORDERS[k].
    // Read through trie(k): the tries of a body read from a file are held by
    // `loaded`, not here.
    std::array<CompactTrie, kOrderCount> tries;
    // One entry per distinct (source, label, target) triple, ascending, where
    // its edge ids start in `leaf_eids`, plus a final entry equal to the
    // length of `leaf_eids`. Leaf p of trie 0 owns the entries from
    // leaf_offsets[p - leaf_base] to leaf_offsets[p - leaf_base + 1].
    HeldArray<std::uint32_t> leaf_offsets{std::vector<std::uint32_t>{0}};
    // Every edge id, in (source, label, target, edge) order.
    HeldArray<std::uint32_t> leaf_eids;
    // The number of tuples the index was built from.
    std::uint64_t raw_len = 0;
    // For a body read from a file: its tries and leaf lists, checked as they
    // are first asked for through trie(k), offsets() and eids(); `tries`,
    // `leaf_offsets` and `leaf_eids` then stay empty. Null for a body built
    // in memory.
    std::shared_ptr<const LoadedBody> loaded;

    // A body read from a file checks the values of a trie and the leaf
    // offsets in blocks of this many.
    static constexpr std::size_t kBlockValues = 4096;

    // Trie k (checked first, for a body read from a file).
    const CompactTrie& trie(std::size_t k) const { return loaded ? loaded->trie(k) : tries[k]; }
    // Trie k for a search that reads few of its values: only its bit vector
    // is checked first; values_in checks the values it reads.
    const CompactTrie& trie_for_search(std::size_t k) const {
        return loaded ? loaded->trie_for_search(k) : tries[k];
    }
    // Checks the values at positions first..last (inclusive) of trie k
    // before a search reads them.
    void values_in(std::size_t k, std::uint64_t first, std::uint64_t last) const {
        if (loaded && first <= last) loaded->check_values(k, first, last);
    }
    // The leaf offsets, checked at positions first..last (inclusive).
    const HeldArray<std::uint32_t>& offsets_in(std::size_t first, std::size_t last) const {
        return loaded ? loaded->leaf_offsets_in(first, last) : leaf_offsets;
    }
    // The leaf offsets and the edge ids, likewise.
    const HeldArray<std::uint32_t>& offsets() const { return loaded ? loaded->leaf_offsets() : leaf_offsets; }
    const HeldArray<std::uint32_t>& eids() const { return loaded ? loaded->leaf_eids() : leaf_eids; }

    // The compact form of a build's raw tuple list (source, label, target,
    // edge), duplicates included. Throws std::length_error("bitvector too
    // large") when a trie exceeds the bit vector's limit.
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

    // The key triples with more than one edge id. Built on first use from
    // the leaf offsets and trie 0's bit vector (one pass over each), then
    // shared by every reader, also across threads and by copies.
    const RepeatedTriples& repeated() const;
    struct RepeatedCache;
    std::shared_ptr<RepeatedCache> repeated_cache = new_repeated_cache();
    static std::shared_ptr<RepeatedCache> new_repeated_cache();

    // The edge ids of the triple, ascending; empty when it is not present.
    std::span<const std::uint32_t> eids_for(std::uint32_t source, std::uint32_t label, std::uint32_t target) const;

    // The edge ids of the leaf at position `pos` of trie 0 (leaf_base <= pos
    // < its value count), ascending.
    std::span<const std::uint32_t> eids_at_leaf(std::uint32_t pos) const {
        const auto leaf = static_cast<std::size_t>(pos - trie_for_search(0).leaf_base);
        const HeldArray<std::uint32_t>& at = offsets_in(leaf, leaf + 1);
        return eids().span().subspan(at[leaf], at[leaf + 1] - at[leaf]);
    }

    // Checks every invariant the searches rely on for parts read from outside:
    // each trie's layout, the paired tries' shared first level, leaf offsets
    // against trie 0 and the edge ids, each triple's edge ids strictly
    // ascending, and every node id, label id and edge id below its bound.
    // Gives the first broken invariant. For a body built in memory.
    std::optional<std::string> check(std::uint64_t label_count, std::uint64_t node_count,
                                     std::uint64_t edge_count) const;

    // The checks of `check` a part at a time, for a body whose parts are
    // checked as they are first used.
    // Edge ids below `edge_count`, strictly ascending within each key triple
    // of `offsets` (which passed check_offsets).
    static std::optional<std::string> check_eids(std::span<const std::uint32_t> offsets,
                                                 std::span<const std::uint32_t> eids, std::uint64_t edge_count);
    // Counts that the tries and leaf lists must agree on: every trie holds
    // as many key triples, and there is one leaf offset more than key
    // triples and one edge id per tuple. `leaves[k]` is trie k's number of
    // third-level values.
    static std::optional<std::string> check_counts(const std::array<std::uint64_t, kOrderCount>& leaves,
                                                   std::size_t offset_count, std::size_t eid_count,
                                                   std::uint64_t raw_len);

    // The bounds of the three levels of trie k: node, label or node count
    // as ORDERS[k] lists the components.
    static std::array<std::uint64_t, 3> level_bounds(std::size_t k, std::uint64_t label_count,
                                                     std::uint64_t node_count) noexcept;
};

}  // namespace kelvra::runtime::ltj
