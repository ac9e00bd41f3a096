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
// Structures loaded from a file pass `check` before any search touches them,
// so every select and group bound stays inside the arrays.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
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

    struct FirstStarts {
        std::once_flag once;
        std::vector<std::uint32_t> starts;
    };
    std::shared_ptr<FirstStarts> first_starts_cache = std::make_shared<FirstStarts>();

    std::uint64_t node_count() const noexcept { return values.size(); }
    // The number of distinct first-level values (D1).
    std::uint32_t first_level_size() const noexcept { return values.empty() ? 0 : group_end(0); }

    // Checks the layout above on parts read from outside: bit count, zero
    // count, the level boundaries and ascending values within every group.
    // `level_bounds[l]` bounds the values of level l (every value is below it).
    // `levels_in_order`, when given, is what a LevelsCheck found of the values
    // as they were read, against the levels level_starts gives.
    std::optional<std::string> check(const std::array<std::uint64_t, 3>& level_bounds,
                                     const bool* levels_in_order = nullptr) const;

    // Where the three levels of a trie of `total` values over `bits` start,
    // then `total`: {0, D1, leaf_base, total}; or the first layout invariant
    // that the bits and the leaf base break.
    static std::expected<std::array<std::uint64_t, 4>, std::string> level_starts(const SelectBitVec& bits,
                                                                                std::uint64_t total,
                                                                                std::uint64_t leaf_base);
};

// Whether every value of a trie lies below its level's bound and ascends
// within its group, checked as the packed value words come in, so that each
// piece is looked at while it is still in the processor's cache.
class LevelsCheck {
public:
    // The levels as level_starts gives them for `bits` (which covers
    // level_start[3] values and one more position), values of `width` bits.
    LevelsCheck(const SelectBitVec& bits, std::uint32_t width, const std::array<std::uint64_t, 4>& level_start,
                const std::array<std::uint64_t, 3>& level_bounds) noexcept;

    // The first `words` value words are in place from `packed` on: checks the
    // whole blocks among them not checked yet.
    void feed(const std::uint64_t* packed, std::size_t words) noexcept;

    // Every value is in place in `values`: checks the rest, and answers
    // whether every value is in order.
    bool finish(const IntSeq& values) noexcept;

private:
    const SelectBitVec& bits_;
    std::uint32_t width_;
    std::array<std::uint64_t, 4> level_start_;
    std::array<std::uint64_t, 3> level_bounds_;
    std::uint64_t next_ = 0;  // the first position not checked yet (a multiple of 64 until finish)
    std::uint32_t previous_ = 0;
    std::uint32_t bad_ = 0;
};

// Whether the edge ids of a compact index ascend strictly within every key
// triple, checked as the leaf offsets and then the ids come in, so that each
// piece is looked at while it is still in the processor's cache: the offsets
// mark, one bit per id, where the ids of a key triple start, and every id
// not above the one before it must stand at such a start. For offsets that
// ascend strictly from 0 to the number of ids, that is the same as checking
// each key triple's ids in turn.
class TripleIdsCheck {
public:
    // No list of ids is longer than `limit`: an offset beyond it leaves the
    // check undecided instead of marking it.
    explicit TripleIdsCheck(std::uint64_t limit) noexcept : limit_(limit) {}

    // The next `n` offsets.
    void feed_offsets(const std::uint32_t* offsets, std::size_t n);

    // The first `in_place` ids are in place from `ids` on: checks the whole
    // blocks among them not checked yet.
    void feed_ids(const std::uint32_t* ids, std::size_t in_place) noexcept;

    // Every id is in place: checks the rest, and answers whether the ids
    // ascend within every key triple; absent when undecided.
    std::optional<bool> finish(std::span<const std::uint32_t> ids) noexcept;

private:
    bool starts_at(std::uint64_t i) const noexcept {
        return i / 64 < starts_.size() && ((starts_[i / 64] >> (i % 64)) & 1) != 0;
    }

    std::uint64_t limit_;
    bool undecided_ = false;
    std::vector<std::uint64_t> starts_;  // bit i set where a key triple's ids start
    std::uint64_t next_ = 1;             // the first id position not checked yet
    std::uint32_t bad_ = 0;
};

// The order statistics (support::order_scan::stats) of a compact index's
// leaf_offsets and leaf_eids, and whether each trie's values are in order
// and whether the edge ids ascend within each key triple (absent where they
// were not checked), as found while reading.
struct CheckedWhileRead {
    support::order_scan::OrderStats offsets;
    support::order_scan::OrderStats eids;
    std::array<std::optional<bool>, kOrderCount> levels_in_order;
    std::optional<bool> ids_ascend_in_triples;
};

struct CompactTripleIndex {
    // Trie k holds the (source, label, target) keys permuted by ORDERS[k].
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

    // The compact form of a build's raw tuple list (source, label, target,
    // edge), duplicates included. Throws std::length_error("bitvector too
    // large") when a trie exceeds the bit vector's limit.
    static CompactTripleIndex from_raw(std::vector<EdgeTuple> tuples);

    // Every key triple holds exactly one edge id.
    bool distinct_triples() const noexcept { return leaf_offsets.size() == leaf_eids.size() + 1; }
    // The number of edge ids held by the trie 0 leaves at positions first..last - 1.
    std::uint32_t eid_count(std::uint32_t first, std::uint32_t last) const noexcept {
        const auto base = static_cast<std::uint32_t>(tries[0].leaf_base);
        return leaf_offsets[last - base] - leaf_offsets[first - base];
    }

    // The edge ids of the triple, ascending; empty when it is not present.
    std::span<const std::uint32_t> eids_for(std::uint32_t source, std::uint32_t label, std::uint32_t target) const noexcept;

    // The edge ids of the leaf at position `pos` of trie 0 (leaf_base <= pos
    // < its value count), ascending.
    std::span<const std::uint32_t> eids_at_leaf(std::uint32_t pos) const noexcept {
        const auto leaf = static_cast<std::size_t>(pos - tries[0].leaf_base);
        return leaf_eids.span().subspan(leaf_offsets[leaf], leaf_offsets[leaf + 1] - leaf_offsets[leaf]);
    }

    // Checks every invariant the searches rely on for parts read from outside:
    // each trie's layout, the paired tries' shared first level, leaf offsets
    // against trie 0 and the edge ids, each triple's edge ids strictly
    // ascending, and every node id, label id and edge id below its bound.
    // Gives the first broken invariant. `known`, when given, holds what was
    // found of the lists while they were read.
    std::optional<std::string> check(std::uint64_t label_count, std::uint64_t node_count, std::uint64_t edge_count,
                                     const CheckedWhileRead* known = nullptr) const;

    // The bounds of the three levels of trie k: node, label or node count
    // as ORDERS[k] lists the components.
    static std::array<std::uint64_t, 3> level_bounds(std::size_t k, std::uint64_t label_count,
                                                     std::uint64_t node_count) noexcept;
};

}  // namespace kelvra::runtime::ltj
