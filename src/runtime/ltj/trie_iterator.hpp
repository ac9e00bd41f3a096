// Trie iterators (`LtjIterator`): one triple pattern walked through the triple
// index as a trie whose levels are the pattern's three positions, in whatever
// order the search binds them. For every question the iterator picks the
// ordering of the index that answers it (`choose_order`), so the search never
// deals with orderings.
//
// Three forms stand behind one type: sorted tuple arrays, compact tries, and
// either of those with the index's delta on top. The search asks `leap`,
// `seek_all` and `subtree_size` only for unbound positions, binds them with
// `down`, unbinds them with `up` in reverse order, and asks
// `current_eids_all` only once all three positions are bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "runtime/ltj/compact_iterator.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/triple_pattern.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj {

// `subtree_size` answer meaning "no estimate".
inline constexpr std::size_t kNoEstimate = std::numeric_limits<std::size_t>::max();

// The ordering whose first levels are the bound positions in binding order and
// whose next level is `querying`: with no fixed position 2 x querying; with
// one, the ordering that starts (fixed, querying); with two or more, the one
// that starts with the first two (querying then ignored). A querying position
// among the fixed ones, or a repeated one, is an internal error.
std::uint8_t choose_order(std::span<const SpoPos> fixed, SpoPos querying);

// The level at which position `p` stands in ordering `n`.
inline std::size_t level_in(std::uint8_t n, SpoPos p) noexcept {
    const auto& o = ORDERS[n];
    const auto c = static_cast<std::uint8_t>(p);
    return o[0] == c ? 0 : (o[1] == c ? 1 : 2);
}

// At most three bindings, in binding order.
class BindingStack {
public:
    void push(Binding b) {
        KELVRA_CHECK(size_ < items_.size(), "a trie iterator binds at most three positions");
        items_[size_++] = b;
    }
    void pop() noexcept {
        if (size_ > 0) --size_;
    }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const Binding& operator[](std::size_t i) const noexcept { return items_[i]; }
    std::span<const Binding> items() const noexcept { return {items_.data(), size_}; }

private:
    std::array<Binding, 3> items_{};
    std::size_t size_ = 0;
};

// The iterator over six sorted ordering lists (a body's, or a delta's added
// tuples). Every question narrows the chosen ordering list by the pattern's
// constants and the stack; the ranges found on the way are kept per depth and
// ordering until a binding above them changes, so a question repeats only the
// narrowing below the deepest range already known.
class ArrayLtjIterator {
public:
    // `distinct`: every (source, label, target) triple of the lists holds one edge.
    ArrayLtjIterator(const TriplePattern& pattern, const OrderingLists& arrays, bool distinct = false);

    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target);
    // Replaces `out` by the values at `pos`, ascending and distinct.
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out);
    void down(SpoPos pos, std::uint32_t value) {
        forget_below(fixed_.size() + stack_.size());
        stack_.push(Binding{pos, value});
    }
    void up() noexcept { stack_.pop(); }
    // The number of tuples matching the bindings; no estimate when nothing is bound.
    std::size_t subtree_size(SpoPos pos);
    bool in_last_level() const noexcept { return fixed_.size() + stack_.size() >= 2; }
    // Replaces `out` by the edge ids of the tuples matching all three bound
    // positions, in ascending order; empty when a position is unbound.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The number of tuples matching the bound positions, the others free.
    std::size_t count_matches();
    // At least the number of distinct values at `pos`.
    std::size_t values_bound(SpoPos pos);
    // Every (source, label, target) triple holds one edge.
    bool distinct_triples() const noexcept { return distinct_; }

private:
    struct Range {
        const std::vector<EdgeTuple>* list;
        std::size_t start;
        std::size_t end;
        std::size_t level;
    };
    Range compute_range(SpoPos pos);
    // The range of ordering list n whose tuples match the first `depth`
    // bindings (the constants, then the stack).
    std::pair<std::size_t, std::size_t> narrowed(std::uint8_t n, std::size_t depth);
    // Binding `i` (the constants first) changes: every range narrowed by it is stale.
    void forget_below(std::size_t i) noexcept {
        for (std::size_t d = i + 1; d < known_.size(); ++d) known_[d] = 0;
    }

    static constexpr std::size_t kMaxDepth = 6;  // three constants and three stacked bindings at most

    BindingStack fixed_;
    BindingStack stack_;
    const OrderingLists* arrays_;
    bool distinct_ = false;
    // ranges_[d][n]: the range of ordering list n narrowed by the first d
    // bindings, valid while bit n of known_[d] is set.
    std::array<std::array<std::pair<std::size_t, std::size_t>, kOrderCount>, kMaxDepth + 1> ranges_{};
    std::array<std::uint8_t, kMaxDepth + 1> known_{};
};

// A base iterator over the body and an array iterator over the delta's added
// tuples, bound alike; removed edge ids are dropped from the edge lists only.
class DeltaLtjIterator {
public:
    using Base = std::variant<ArrayLtjIterator, CompactLtjIterator>;

    DeltaLtjIterator(Base base, ArrayLtjIterator delta, const EdgeIdSet& removed)
        : base_(std::move(base)), delta_(std::move(delta)), removed_(&removed) {}

    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target);
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out);
    void down(SpoPos pos, std::uint32_t value);
    void up();
    std::size_t subtree_size(SpoPos pos);
    bool in_last_level() const;
    void current_eids_all(std::vector<std::uint32_t>& out);
    // Exact only while no edge is removed (`counts_exactly`).
    std::size_t count_matches();
    std::size_t values_bound(SpoPos pos);
    bool counts_exactly() const noexcept { return removed_->empty(); }

private:
    Base base_;
    ArrayLtjIterator delta_;
    const EdgeIdSet* removed_;
    std::vector<std::uint32_t> scratch_;
};

// One trie iterator, of the form of the index it was built over. It borrows
// the index, which must outlive it.
class LtjIterator {
public:
    // An iterator with the pattern's constants bound.
    LtjIterator(const TriplePattern& pattern, const TripleIndex& index);

    // The smallest value at or above `target` at `pos` under the current
    // bindings, or absent.
    std::optional<std::uint32_t> leap(SpoPos pos, std::uint32_t target);
    // Replaces `out` by every value at `pos` under the current bindings,
    // ascending, without duplicates.
    void seek_all(SpoPos pos, std::vector<std::uint32_t>& out);
    // The same, only the values at or above `from`.
    void seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out);
    // The same, only the values below `to`.
    void seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out);
    // A hint, with nothing bound, that `bound` is soon bound to `value` and
    // the values at `query` listed: what they need is fetched into the cache
    // ahead (with `values`, the values too, once their place is known).
    void prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const;
    void down(SpoPos pos, std::uint32_t value);
    void up();
    // The size of what lies below the current bindings; `kNoEstimate` for none.
    std::size_t subtree_size(SpoPos pos);
    // At least two positions are bound.
    bool in_last_level() const;
    // Replaces `out` by the edge ids of the tuples matching the three bound positions.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The same ids, read in place where the index holds them together (until
    // the next move of the iterator), else built in `scratch`.
    std::span<const std::uint32_t> current_eids(std::vector<std::uint32_t>& scratch);
    // The number of tuples matching the bound positions, the unbound ones
    // free; exact when `counts_exactly`.
    std::size_t count_matches();
    // At least the number of distinct values `seek_all` would give at `pos`.
    std::size_t values_bound(SpoPos pos);
    // `count_matches` is exact: no edge removed since the body was built.
    bool counts_exactly() const noexcept;
    // Every full binding that matches holds exactly one tuple: the body's
    // triples hold one edge each and no change layer is on top.
    bool distinct_triples() const noexcept;

private:
    using Form = std::variant<ArrayLtjIterator, CompactLtjIterator, std::unique_ptr<DeltaLtjIterator>>;
    static Form make_form(const TriplePattern& pattern, const TripleIndex& index);

    Form form_;
};

}  // namespace kelvra::runtime::ltj
