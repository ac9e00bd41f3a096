// Variable elimination orders: which variable the leapfrog search binds at
// each level. A fixed order (`fixed_veo`) is made from weights
// (`simple_order`), possibly with one variable moved to a chosen level
// (`pin_at`, `pin_at_after`); the adaptive order (`adaptive_veo`) picks the
// next variable while the search runs, from the current sizes of the trie
// iterators. Both stand behind the `Veo` interface.
//
// The search calls, per level: `next(level)`; for each value bound there
// `down(sizes)` before descending and `up()` after; `done()` once when it
// leaves the level. A replayed level is entered with `force(var)` instead of
// `next`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/ltj/trie_iterator.hpp"

namespace kelvra::runtime::ltj {

// One unpinned variable of a decomposition: its weight (the largest value for
// a variable in no triple pattern) and whether it occurs in at most one
// triple pattern.
struct OrderEntry {
    std::uint8_t var = 0;
    std::size_t weight = 0;
    bool lonely = false;
};

// The search's iterators seen per variable: the iterators that mention it and
// its position in each.
class IterSizes {
public:
    IterSizes(std::span<LtjIterator> iterators, std::span<const std::vector<std::uint32_t>> var_iters,
              std::span<const std::vector<SpoPos>> var_positions)
        : iterators_(iterators), var_iters_(var_iters), var_positions_(var_positions) {}

    // The smallest `subtree_size` over the variable's iterators; the largest
    // value when it has none. An iterator without estimate never wins.
    std::size_t min_size(std::uint8_t var) const;

private:
    std::span<LtjIterator> iterators_;
    std::span<const std::vector<std::uint32_t>> var_iters_;
    std::span<const std::vector<SpoPos>> var_positions_;
};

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
    // A fresh copy in the state this one is in, for a search of its own.
    virtual std::unique_ptr<Veo> clone() const = 0;

    // The order as a list: `var_at(0)` to `var_at(size() - 1)`.
    std::vector<std::uint8_t> order_list() const;
};

// A fixed order: `order` as given.
std::unique_ptr<Veo> fixed_veo(std::vector<std::uint8_t> order);

// The entries' variables sorted stably by (group, weight), group 1 for a
// lonely entry whose weight is not 1: joining and equality-fixed variables
// first, cheapest first.
std::vector<std::uint8_t> simple_order(std::span<const OrderEntry> entries);

// The order with `var` moved to position min(level, length - 1); absent when
// the order is empty or lacks var.
std::optional<std::vector<std::uint8_t>> pin_at(std::span<const std::uint8_t> order, std::uint8_t var,
                                                std::size_t level);
// The order with `var` placed after `after` at `level` (see the
// implementation); absent when the order is empty or lacks either variable.
std::optional<std::vector<std::uint8_t>> pin_at_after(std::span<const std::uint8_t> order, std::uint8_t var,
                                                      std::size_t level, std::uint8_t after);
// The position of `var` in the order; absent when it is not there.
std::optional<std::size_t> level_of(std::span<const std::uint8_t> order, std::uint8_t var);
// The number of entries that are not lonely.
std::size_t max_level(std::span<const OrderEntry> entries);

// A NEAREST variable that must follow its anchor variable.
struct VeoConstraint {
    bool enabled = false;
    std::uint8_t nearest = 0;
    std::uint8_t anchor = 0;
};

// The adaptive order. `neighbours`: per variable number, the other variables
// of each triple pattern it occurs in (duplicates allowed).
std::unique_ptr<Veo> adaptive_veo(std::span<const OrderEntry> entries,
                                  std::span<const std::vector<std::uint8_t>> neighbours, std::size_t var_count,
                                  VeoConstraint constraint, const IterSizes& sizes);

// Whether the adaptive order is requested: unless KELVRA_VEO is "simple" in
// any ASCII letter case.
bool adaptive_veo_requested();

}  // namespace kelvra::runtime::ltj
