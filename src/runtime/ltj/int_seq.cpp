#include "runtime/ltj/int_seq.hpp"

#include <algorithm>
#include <bit>

#include "support/format.hpp"

namespace kelvra::runtime::ltj {

IntSeq::IntSeq(std::vector<std::uint64_t> words, std::size_t len, std::uint32_t width) noexcept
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

std::expected<IntSeq, std::string> IntSeq::from_parts(std::vector<std::uint64_t> words, std::uint64_t len,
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
