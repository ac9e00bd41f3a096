// Triple patterns (`TriplePattern`: source, label, target, each a variable or a
// constant) and the trie iterators (`LtjIterator`) that walk one through the
// triple index as a trie whose levels are its positions, in any binding order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/ltj/triple_index.hpp"
#include "support/error.hpp"

namespace kelvra::runtime::ltj {

// S source node, P label, O target node: the component numbers of `ORDERS`.
enum class SpoPos : std::uint8_t { S = 0, P = 1, O = 2 };

std::string_view spo_text(SpoPos p) noexcept;

// A variable number or a fixed value.
struct Term {
    bool is_var = false;
    std::uint32_t value = 0;
    static constexpr Term var(std::uint8_t v) noexcept { return Term{true, v}; }
    static constexpr Term constant(std::uint32_t c) noexcept { return Term{false, c}; }
    std::uint8_t var_number() const noexcept { return static_cast<std::uint8_t>(value); }
    friend bool operator==(const Term&, const Term&) = default;
};

// Three terms, in the order S, P, O.
struct TriplePattern {
    std::array<Term, 3> terms;
    const Term& at(SpoPos p) const noexcept { return terms[static_cast<std::size_t>(p)]; }
    Term& at(SpoPos p) noexcept { return terms[static_cast<std::size_t>(p)]; }
    friend bool operator==(const TriplePattern&, const TriplePattern&) = default;
};
// A bound position and its value.
struct Binding {
    SpoPos pos = SpoPos::S;
    std::uint32_t value = 0;
};

// The `subtree_size` of no estimate.
inline constexpr std::size_t kNoEstimate = std::numeric_limits<std::size_t>::max();

// The ordering whose first levels are the bound positions in binding order and
// whose next level is `querying` (see trie_iterator.cpp); a querying position
// among the fixed ones, or a repeated one, is an internal error.
std::uint8_t choose_order(std::span<const SpoPos> fixed, SpoPos querying);

class ArrayLtjIterator;
class CompactLtjIterator;
class DeltaLtjIterator;

// One trie iterator, of the form of the index it was built over, which must
// outlive it. `leap`, `seek_all` and `subtree_size` ask about unbound
// positions; `down` binds one, `up` unbinds the last.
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
    // The same, only the values at or above `from`, or below `to`.
    void seek_all_from(SpoPos pos, std::uint32_t from, std::vector<std::uint32_t>& out);
    void seek_all_below(SpoPos pos, std::uint32_t to, std::vector<std::uint32_t>& out);
    // A hint, with nothing bound, that `bound` is soon bound to `value` and the
    // values at `query` listed (with `values`, the values are fetched too).
    void prefetch(SpoPos bound, std::uint32_t value, SpoPos query, bool values) const;
    void down(SpoPos pos, std::uint32_t value);
    void up();
    // The size of what lies below the current bindings; `kNoEstimate` for none.
    std::size_t subtree_size(SpoPos pos);
    // At least two positions are bound.
    bool in_last_level() const;
    // Replaces `out` by the edge ids of the tuples matching the three bound positions.
    void current_eids_all(std::vector<std::uint32_t>& out);
    // The same ids, in place (valid until the next move) or built in `scratch`.
    std::span<const std::uint32_t> current_eids(std::vector<std::uint32_t>& scratch);
    // The number of tuples matching the bound positions, the unbound ones
    // free; exact when `counts_exactly`.
    std::size_t count_matches();
    // At least the number of distinct values `seek_all` would give at `pos`.
    std::size_t values_bound(SpoPos pos);
    // `count_matches` is exact: no edge removed since the body was built.
    bool counts_exactly() const noexcept;
    // Every full binding that matches holds exactly one tuple.
    bool distinct_triples() const noexcept;
    // The triples with more than one edge are known (compact form, no change
    // layer): a matching full binding that is not one holds one tuple.
    bool knows_repeated_triples() const noexcept;
    // Of an iterator that knows them: whether the bound triple is one (also
    // asked with a position unbound or nothing matching).
    bool bound_triple_repeated();

private:
    using Form = std::variant<std::unique_ptr<ArrayLtjIterator>, std::unique_ptr<CompactLtjIterator>,
                              std::unique_ptr<DeltaLtjIterator>>;
    static Form make_form(const TriplePattern& pattern, const TripleIndex& index);

    Form form_;
};

}  // namespace kelvra::runtime::ltj
