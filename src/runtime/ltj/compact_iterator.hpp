// The trie iterator over the compact form of a triple index body
// (`CompactLtjIterator`). It walks the six compact tries: the pattern's
// constants are descended at construction (source, label, target), then the
// search's bindings. The child group starts of the first two levels are kept,
// so every later question starts from them; the third level is never
// descended, since `leap` and `seek_all` already found its value.
//
// Invariants: the stack holds the constants that were descended, then the
// search's bindings, at most three in all. While `dead_depth_` is present and
// the stack holds at least that many bindings, the bound path matches no
// tuple. `empty_` is fixed at construction: the body holds no tuple or a
// constant is not in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/ltj/compact_trie.hpp"
#include "runtime/ltj/triple_pattern.hpp"

namespace kelvra::runtime::ltj {

class CompactLtjIterator {
public:
    // The index must outlive the iterator.
    CompactLtjIterator(const TriplePattern& pattern, const CompactTripleIndex& index);

    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target) const;
    // Replaces `out` by the values at `pos`, ascending and distinct.
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out) const;
    // The same, only the values at or above `from`.
    void seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out) const;
    // The same, only the values below `to`.
    void seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out) const;
    // A hint, with nothing bound, that `bound` is soon bound to `value` and
    // the values at `query` below it listed: the group's start is fetched
    // into the cache, and with `values` (the start then read) its values.
    void prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const;
    void down(SpoPos pos, std::uint32_t value) { descend(pos, value); }
    void up() noexcept;
    // No estimate with nothing bound; else the group's size with two or more
    // bindings, and with one the number of distinct key triples below it.
    std::size_t subtree_size(SpoPos pos) const;
    bool in_last_level() const noexcept { return size_ >= 2; }
    // Replaces `out` by the edge ids of the three bound positions' triple.
    // The walk down trie 0 starts below the longest prefix it shares with the
    // previous triple asked for, or with the iterator's own bound path.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The same ids in place, valid until the iterator moves.
    std::span<const std::uint32_t> current_eids() { return bound_eids(); }
    // The number of tuples (edge ids) matching the bound positions, the
    // others free.
    std::size_t count_matches();
    // The number of distinct values at `pos`.
    std::size_t values_bound(SpoPos pos) const {
        const std::optional<Block> block = child_block(pos);
        return block ? block->last - block->first + 1 : 0;
    }
    bool distinct_triples() const noexcept { return index_->distinct_triples(); }

private:
    // One child group of one trie: positions first..last of trie `order`,
    // and whether its values were checked (see `read`).
    struct Block {
        std::uint8_t order;
        std::uint32_t first;
        std::uint32_t last;
        bool checked = true;
    };
    std::optional<Block> child_block(SpoPos pos) const;
    std::optional<Block> compute_block(SpoPos pos) const;
    // The first position at or after `from` in `block` (a first-level group
    // when `first_level`) whose value is at least `key`.
    std::optional<CompactTrie::Found> seek_in(const Block& block, std::uint32_t key, std::uint32_t from,
                                              bool first_level) const;
    // A binding at depth `size_` is about to change: the groups below it
    // are stale.
    void forget_below() const noexcept {
        for (std::size_t d = size_ + 1; d < blocks_.size(); ++d) {
            blocks_[d].reset();
            landings_[d].reset();
        }
    }
    bool dead() const noexcept { return dead_depth_ && size_ >= *dead_depth_; }
    // Binds the position; reports whether the bound path still matches.
    bool descend(SpoPos pos, std::uint32_t value);
    void push(Binding b);
    // The edge ids of the three bound positions' triple (empty when it is
    // absent or a position is unbound), through the walk cache.
    std::span<const std::uint32_t> bound_eids();
    // The edge ids below the source and label of `key` in trie 0.
    std::size_t count_below_spo(const std::array<std::uint32_t, 3>& key) const;
    // The edge ids below position `pos` of trie `order` at `level` (0 to 2),
    // whose path so far is `key` (in source, label, target terms).
    std::size_t count_subtree(std::uint8_t order, std::uint32_t pos, std::size_t level,
                              std::array<std::uint32_t, 3>& key);

    const CompactTripleIndex* index_;
    // Per depth (number of bindings): the child group last asked for, at
    // `block_pos_`, kept while the bindings above it stay (so also across a
    // binding below it and its undoing); and where the last `leap` landed in it.
    mutable std::array<std::optional<Block>, 4> blocks_{};
    mutable std::array<SpoPos, 4> block_pos_{};
    mutable std::array<std::optional<CompactTrie::Found>, 4> landings_{};
    std::array<Binding, 3> stack_{};
    std::size_t size_ = 0;
    std::optional<std::size_t> dead_depth_;
    // Where the bound first-level value stands (in both tries of the pair
    // `level1_pair_`, which share the first level) and where the bound
    // second-level value stands in trie `level2_order_`. The child group
    // starts below them are found when first asked for (kUnknown until then).
    static constexpr std::uint32_t kUnknown = UINT32_MAX;
    // Per trie: its first level holds exactly the values 0 .. n - 1 (this n),
    // so a value there stands at its own position; 0 when it does not.
    // Found when first asked for (kUnknown until then).
    std::uint32_t dense_first(std::size_t k) const;
    mutable std::array<std::uint32_t, kOrderCount> dense_first_{kUnknown, kUnknown, kUnknown,
                                                                kUnknown, kUnknown, kUnknown};
    // Trie k of the index, looked up once: of a trie read from a file, the
    // bit vector is checked at its first use, and the values of every group
    // before it is searched (`checked`).
    const CompactTrie& trie(std::size_t k) const {
        if (tries_[k] == nullptr) tries_[k] = &index_->trie_for_search(k);
        return *tries_[k];
    }
    Block checked(Block b) const {
        index_->values_in(b.order, b.first, b.last);
        return b;
    }
    // The group of trie `order` that starts at `start`: checked, but for the
    // first level of a dense trie, where a search reads one value and checks
    // it alone (seek_in).
    Block group_block(std::uint8_t order, std::uint32_t start, bool first_level) const {
        const Block b{order, start, trie(order).group_end(start) - 1, false};
        if (first_level && dense_first(order) != 0) return b;
        return checked(b);
    }
    // Before the values of a block are read.
    void read(const Block& b) const {
        if (!b.checked) index_->values_in(b.order, b.first, b.last);
    }
    mutable std::array<const CompactTrie*, kOrderCount> tries_{};
    std::uint32_t level1_pos_ = 0;
    std::uint8_t level1_pair_ = 0;
    std::uint32_t level2_pos_ = 0;
    std::uint8_t level2_order_ = 0;
    mutable std::array<std::uint32_t, 2> level1_start_{kUnknown, kUnknown};
    mutable std::uint32_t level2_start_ = kUnknown;
    // The child group start of the bound first-level value in the even (0)
    // or odd (1) trie of its pair; of the bound second-level value.
    std::uint32_t level1_start(std::size_t odd) const {
        if (level1_start_[odd] == kUnknown) level1_start_[odd] = first_start(level1_pair_ | odd, level1_pos_);
        return level1_start_[odd];
    }
    // Where the child group of first-level position p (p at most the
    // first-level size) of trie k starts: from the trie's table, or, while
    // few have been asked for and no table is built, by a select (a search
    // of one value then builds no table of them all).
    std::uint32_t first_start(std::size_t k, std::uint32_t p) const {
        if (first_starts_[k] == nullptr && selects_ < kSelectsBeforeTable && !trie(k).first_starts_built()) {
            ++selects_;
            return trie(k).child_start(p);
        }
        return first_starts(k)[p];
    }
    static constexpr std::uint32_t kSelectsBeforeTable = 64;
    mutable std::uint32_t selects_ = 0;
    // Trie k's table of first-level child group starts, looked up once.
    const std::vector<std::uint32_t>& first_starts(std::size_t k) const {
        if (first_starts_[k] == nullptr) first_starts_[k] = &trie(k).first_starts();
        return *first_starts_[k];
    }
    mutable std::array<const std::vector<std::uint32_t>*, kOrderCount> first_starts_{};
    std::uint32_t level2_start() const {
        if (level2_start_ == kUnknown) level2_start_ = trie(level2_order_).child_start(level2_pos_);
        return level2_start_;
    }
    bool empty_ = false;

    // The last (source, label, target) looked up in trie 0 by
    // `current_eids_all`: its first `depth` components were found, with the
    // child group start of the first (level1) and of the first two (level2),
    // and with all three found, the leaf's edge ids.
    struct LeafWalk {
        std::array<std::uint32_t, 3> key{};
        std::uint8_t depth = 0;
        std::uint32_t level1 = 0;
        std::uint32_t level2 = 0;
        std::span<const std::uint32_t> eids;
    };
    LeafWalk walk_;
};

}  // namespace kelvra::runtime::ltj
