// IntSeq: unsigned 32-bit values packed at one fixed bit width into 64-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "runtime/ltj/held_array.hpp"

namespace kelvra::runtime::ltj {

class IntSeq {
public:
    IntSeq() = default;
    // Packs the values at the bit length of the largest one (at least 1).
    static IntSeq from_slice(std::span<const std::uint32_t> values);
    // Takes stored words as they are (owned or mapped) once the width lies in
    // 1..32 and the words hold exactly `len` values of it; else what does not fit.
    static std::expected<IntSeq, std::string> from_parts(HeldArray<std::uint64_t> words, std::uint64_t len,
                                                         std::uint64_t width);
    // Value i; i must be below size().
    std::uint32_t get(std::size_t i) const noexcept {
        const std::uint64_t bit = static_cast<std::uint64_t>(i) * width_;
        const std::size_t word = static_cast<std::size_t>(bit >> 6);
        const unsigned offset = static_cast<unsigned>(bit & 63);
        std::uint64_t v = words_[word] >> offset;
        if (offset + width_ > 64) v |= words_[word + 1] << (64 - offset);
        return static_cast<std::uint32_t>(v & mask_);
    }
    // Appends values first .. last (inclusive; last below size()) to `out`.
    void decode(std::size_t first, std::size_t last, std::vector<std::uint32_t>& out) const;
    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    std::uint32_t width() const noexcept { return width_; }
    const HeldArray<std::uint64_t>& words() const noexcept { return words_; }
    // The number of words that `len` values of `width` bits occupy.
    static std::uint64_t word_count(std::uint64_t len, std::uint32_t width) noexcept;

private:
    IntSeq(HeldArray<std::uint64_t> words, std::size_t len, std::uint32_t width) noexcept;
    HeldArray<std::uint64_t> words_;
    std::size_t len_ = 0;
    std::uint32_t width_ = 1;
    std::uint64_t mask_ = 1;
};

}  // namespace kelvra::runtime::ltj
