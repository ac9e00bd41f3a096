// Variable elimination orders (`Veo`): which variable the leapfrog search binds
// at each level, fixed before the search or chosen as it runs (adaptive).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/ltj/trie_iterator.hpp"

namespace kelvra::runtime::ltj {

// An unpinned variable: its weight (the largest value when in no triple
// pattern) and whether it occurs in at most one triple pattern.
struct OrderEntry {
    std::uint8_t var = 0;
    std::size_t weight = 0;
    bool lonely = false;
};

// The search's iterators per variable: those that mention it, its position in each.
class IterSizes {
public:
    IterSizes(std::span<LtjIterator> iterators, std::span<const std::vector<std::uint32_t>> var_iters,
              std::span<const std::vector<SpoPos>> var_positions)
        : iterators_(iterators), var_iters_(var_iters), var_positions_(var_positions) {}
    // The smallest `subtree_size` over the variable's iterators (the largest
    // value when it has none; kNoEstimate never wins).
    std::size_t min_size(std::uint8_t var) const;

private:
    std::span<LtjIterator> iterators_;
    std::span<const std::vector<std::uint32_t>> var_iters_;
    std::span<const std::vector<SpoPos>> var_positions_;
};

// Per level the search calls `next(level)`; for each value bound there
// `down(sizes)` before descending and `up()` after; `done()` once on leaving the
// level. A replayed level is entered with `force(var)` instead of `next`.
class Veo {
public:
    virtual ~Veo() = default;
    virtual std::uint8_t var_at(std::size_t i) const = 0;
    virtual std::size_t size() const = 0;
    virtual std::uint8_t next(std::size_t level) = 0;
    virtual void down(const IterSizes& sizes) = 0;
    virtual void up() = 0;
    virtual void done() = 0;
    virtual void force(std::uint8_t var) = 0;
    virtual bool is_adaptive() const = 0;
    // A copy in this one's state, for a search of its own.
    virtual std::unique_ptr<Veo> clone() const = 0;
    // `var_at(0)` to `var_at(size() - 1)`.
    std::vector<std::uint8_t> order_list() const;
};

std::unique_ptr<Veo> fixed_veo(std::vector<std::uint8_t> order);

// The entries' variables, joining and equality-fixed ones first, cheapest first.
std::vector<std::uint8_t> simple_order(std::span<const OrderEntry> entries);
// The order with `var` moved to position min(level, length - 1); absent when
// the order is empty or lacks var.
std::optional<std::vector<std::uint8_t>> pin_at(std::span<const std::uint8_t> order, std::uint8_t var,
                                                std::size_t level);
// The order with `var` placed after `after` near `level`; absent when the
// order is empty or lacks either variable.
std::optional<std::vector<std::uint8_t>> pin_at_after(std::span<const std::uint8_t> order, std::uint8_t var,
                                                      std::size_t level, std::uint8_t after);
std::optional<std::size_t> level_of(std::span<const std::uint8_t> order, std::uint8_t var);
// The number of entries that are not lonely.
std::size_t max_level(std::span<const OrderEntry> entries);

// A NEAREST variable that must follow its anchor variable.
struct VeoConstraint {
    bool enabled = false;
    std::uint8_t nearest = 0;
    std::uint8_t anchor = 0;
};

// The adaptive order. `neighbours`: per variable, the other variables of each
// triple pattern it occurs in (duplicates allowed).
std::unique_ptr<Veo> adaptive_veo(std::span<const OrderEntry> entries,
                                  std::span<const std::vector<std::uint8_t>> neighbours, std::size_t var_count,
                                  VeoConstraint constraint, const IterSizes& sizes);

// Unless KELVRA_VEO is "simple" in any ASCII letter case.
bool adaptive_veo_requested();

}  // namespace kelvra::runtime::ltj
