// Packed values. Value i occupies bits i*width .. i*width+width-1 of the word
// sequence, counted from the least significant bit of word 0 upwards; a value
// may straddle two words. There are exactly ceil(len*width/64) words and every
// bit beyond the last value is zero.
#include "runtime/ltj/select_bitvec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/format.hpp"

namespace kelvra::runtime::ltj {

IntSeq::IntSeq(HeldArray<std::uint64_t> words, std::size_t len, std::uint32_t width) noexcept
    : words_(std::move(words)), len_(len), width_(width), mask_((std::uint64_t{1} << width) - 1) {}

std::uint64_t IntSeq::word_count(std::uint64_t len, std::uint32_t width) noexcept {
    // len * width cannot overflow for the lengths a vector can hold (len < 2^58).
    return (len * width + 63) / 64;
}

IntSeq IntSeq::from_slice(std::span<const std::uint32_t> values) {
    const std::uint32_t max = values.empty() ? 0 : *std::ranges::max_element(values);
    const std::uint32_t width = max == 0 ? 1 : static_cast<std::uint32_t>(32 - std::countl_zero(max));
    std::vector<std::uint64_t> words(word_count(values.size(), width), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::uint64_t bit = static_cast<std::uint64_t>(i) * width;
        const std::size_t word = static_cast<std::size_t>(bit >> 6);
        const unsigned offset = static_cast<unsigned>(bit & 63);
        words[word] |= static_cast<std::uint64_t>(values[i]) << offset;
        if (offset + width > 64) words[word + 1] |= static_cast<std::uint64_t>(values[i]) >> (64 - offset);
    }
    return IntSeq(std::move(words), values.size(), width);
}

void IntSeq::decode(std::size_t first, std::size_t last, std::vector<std::uint32_t>& out) const {
    const std::size_t at = out.size();
    out.resize(at + (last - first + 1));
    std::uint32_t* to = out.data() + at;
    // A value of at most 32 bits starting at bit b lies within the eight
    // bytes from byte b / 8 on; those are read at once while they lie inside
    // the words, the few values nearer the end one by one.
    const auto* bytes = reinterpret_cast<const unsigned char*>(words_.data());
    // (The words' bytes are in value order only on a little-endian machine.)
    const std::uint64_t byte_len =
        std::endian::native == std::endian::little ? static_cast<std::uint64_t>(words_.size()) * 8 : 0;
    std::uint64_t bit = static_cast<std::uint64_t>(first) * width_;
    std::size_t i = first;
    for (; i <= last && (bit >> 3) + 8 <= byte_len; ++i, bit += width_) {
        std::uint64_t w;
        std::memcpy(&w, bytes + (bit >> 3), sizeof w);
        *to++ = static_cast<std::uint32_t>((w >> (bit & 7)) & mask_);
    }
    for (; i <= last; ++i) *to++ = get(i);
}

std::expected<IntSeq, std::string> IntSeq::from_parts(HeldArray<std::uint64_t> words, std::uint64_t len,
                                                      std::uint64_t width) {
    if (width < 1 || width > 32) return std::unexpected(support::format("sequence width {} is not in 1..32", width));
    // A length beyond what the words can hold at the smallest width is refused
    // before the word count is computed, so the product cannot overflow.
    if (len > static_cast<std::uint64_t>(words.size()) * 64)
        return std::unexpected(support::format("sequence length {} exceeds its {} words", len, words.size()));
    const std::uint64_t expected_words = word_count(len, static_cast<std::uint32_t>(width));
    if (expected_words != words.size())
        return std::unexpected(support::format("sequence of {} values at width {} has {} words, not {}", len, width,
                                               words.size(), expected_words));
    return IntSeq(std::move(words), static_cast<std::size_t>(len), static_cast<std::uint32_t>(width));
}

}  // namespace kelvra::runtime::ltj
