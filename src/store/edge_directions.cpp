/*
 * Counts the set direction flags, tells whether they all come before any clear one, and copies
 * them out as a plain bool list, reading the 64-bit words EdgeDirections keeps.
 */
#include "store/edge_directions.hpp"

#include <bit>

namespace kelvra::store {

std::size_t EdgeDirections::count() const noexcept {
    std::size_t set = 0;
    for (const std::uint64_t w : words_) set += static_cast<std::size_t>(std::popcount(w));
    return set;
}

bool EdgeDirections::directed_first() const noexcept {
    // With d flags set, they come first exactly when the first d are set.
    const std::size_t set = count();
    // With 70 flags set: word 0 must be all ones, then the low 6 bits of word 1.
    const std::size_t full = set / 64;
    for (std::size_t i = 0; i < full; ++i)
        if (words_[i] != ~std::uint64_t{0}) return false;
    const unsigned rest = static_cast<unsigned>(set % 64);
    // When the set flags fill whole words, words_[full] may lie past the last word, so it is not
    // read.
    if (rest == 0) return true;
    const std::uint64_t low = (std::uint64_t{1} << rest) - 1;
    return (words_[full] & low) == low;
}

std::vector<bool> EdgeDirections::to_vector() const {
    std::vector<bool> out(size_);
    for (std::size_t e = 0; e < size_; ++e)
        if ((*this)[e]) out[e] = true;
    return out;
}

}  // namespace kelvra::store
