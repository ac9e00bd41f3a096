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

class ArrayLtjIterator;
class CompactLtjIterator;
class DeltaLtjIterator;

// One trie iterator, of the form of the index it was built over. It borrows
// the index, which must outlive it.
class LtjIterator {
public:
    // An iterator with the pattern's constants bound.
    LtjIterator(const TriplePattern& pattern, const TripleIndex& index);
    LtjIterator(LtjIterator&&) noexcept;
    LtjIterator& operator=(LtjIterator&&) noexcept;
    ~LtjIterator();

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
    // Of the compact form without a change layer on top: the body's
    // triples with more than one edge each are known (`repeated_triples`),
    // so a full binding that matches and is not one of them holds exactly
    // one tuple.
    bool knows_repeated_triples() const noexcept;
    // Of an iterator that knows them: whether the bound triple is one with
    // more than one edge (also when a position is unbound or the bound path
    // matches nothing, where `count_matches` answers).
    bool bound_triple_repeated();

private:
    using Form = std::variant<std::unique_ptr<ArrayLtjIterator>, std::unique_ptr<CompactLtjIterator>,
                              std::unique_ptr<DeltaLtjIterator>>;
    static Form make_form(const TriplePattern& pattern, const TripleIndex& index);

    Form form_;
};

}  // namespace kelvra::runtime::ltj
