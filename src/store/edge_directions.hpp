// EdgeDirections: whether each stored edge is directed, by edge id, one bit
// per edge in 64-bit words (edge e in bit e % 64 of word e / 64). Every bit
// past the last edge is zero. Filled a word at a time as the edge topology
// is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvra::store {

class EdgeDirections {
public:
    bool operator[](std::size_t e) const noexcept { return ((words_[e >> 6] >> (e & 63)) & 1) != 0; }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    void reserve(std::size_t count) { words_.reserve((count + 63) / 64); }

    void push_back(bool directed) { append(directed ? 1 : 0, 1); }

    // Appends `count` (1..64) flags: flag i is bit i of `bits`, whose bits
    // from `count` up are zero.
    void append(std::uint64_t bits, unsigned count) {
        const unsigned used = static_cast<unsigned>(size_ & 63);
        if (used == 0) {
            words_.push_back(bits);
        } else {
            words_.back() |= bits << used;
            if (used + count > 64) words_.push_back(bits >> (64 - used));
        }
        size_ += count;
    }

    // The number of directed edges.
    std::size_t count() const noexcept;

    // Whether no directed edge follows an undirected one.
    bool directed_first() const noexcept;

    // The flags as a list of their own.
    std::vector<bool> to_vector() const;

    bool operator==(const EdgeDirections&) const = default;

private:
    std::vector<std::uint64_t> words_;
    std::size_t size_ = 0;
};

}  // namespace kelvra::store
