// The select bit vector.
//
// Invariants:
// - words.size() == ceil(len_bits / 64); bit i is bit i % 64 of word i / 64.
// - every bit that is not a zero position is 1, the bits of the last word
//   beyond len_bits included; zero_count is the number of zeros.
// - samples[j] is the position of zero number 512*j (zeros counted from 0).
// - succ16 has max(word count, 1) entries: entry w (not the last word) is
//   min(4096, q - (64w + 63)) for q the first zero at or after bit 64(w+1), or
//   len_bits when there is none; the last entry is 0.
// - succ64 has max(ceil(word count / 64), 1) entries: entry b (not the last
//   4096-bit block) is the first zero at or after bit 4096(b+1), or len_bits;
//   the last entry is 0.
// - len_bits is at most 4294967294, so every position fits in 32 bits.
//
// select0 starts from the nearest in-memory sample at or below the k-th zero
// (`fine_`, every kFineStep-th zero; the stored samples are sparser) and
// scans the words that hold zeros: a run of words without one (a large group,
// as under a label of a label-first trie) is crossed in one step through the
// successor tables, so the scan meets at most kFineStep words whatever the
// groups' sizes. select_in_word finds a bit without a loop over the bits:
// per-byte counts summed into per-byte prefix counts find the byte, a table
// (kSelectInByte, 0 where the byte has no such bit) the bit in it.
#include "runtime/ltj/select_bitvec.hpp"

#include <algorithm>
#include <bit>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "support/error.hpp"
#include "support/format.hpp"

namespace kelvra::runtime::ltj {

constinit const std::array<std::uint8_t, 256 * 8> kSelectInByte = [] {
    std::array<std::uint8_t, 256 * 8> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned j = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((b >> i) & 1) t[b * 8 + j++] = static_cast<std::uint8_t>(i);
        }
    }
    return t;
}();

namespace {

// The process-wide counter behind succ_table_nanos(); only ever added to.
std::atomic<std::uint64_t>& succ_nanos_counter() noexcept {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

std::size_t words_for(std::uint64_t len_bits) noexcept { return static_cast<std::size_t>((len_bits + 63) / 64); }

}  // namespace

std::uint64_t succ_table_nanos() noexcept { return succ_nanos_counter().load(std::memory_order_relaxed); }

struct SuccTables {
    std::vector<std::uint16_t> succ16;
    std::vector<std::uint64_t> succ64;
};

// The successor tables of the words; adds the time spent to the process-wide
// counter read by succ_table_nanos().
SuccTables build_succ_tables(std::span<const std::uint64_t> words, std::uint64_t len_bits) {
    const auto started = std::chrono::steady_clock::now();
    const std::size_t word_count = words.size();
    SuccTables t;
    t.succ16.assign(std::max<std::size_t>(word_count, 1), 0);
    t.succ64.assign(std::max<std::size_t>((word_count + 63) / 64, 1), 0);
    std::uint64_t q = len_bits;
    for (std::size_t f = word_count; f-- > 1;) {
        if (words[f] != ~std::uint64_t{0}) q = 64 * f + static_cast<std::uint64_t>(std::countr_zero(~words[f]));
        t.succ16[f - 1] = static_cast<std::uint16_t>(std::min<std::uint64_t>(q - 64 * (f - 1) - 63, 4096));
        if (f % 64 == 0) t.succ64[f / 64 - 1] = q;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    succ_nanos_counter().fetch_add(static_cast<std::uint64_t>(elapsed.count()), std::memory_order_relaxed);
    return t;
}

SelectBitVec SelectBitVec::from_zero_positions(std::uint64_t len_bits, std::span<const std::uint32_t> zeros) {
    if (len_bits > kMaxBitvecLen) throw std::length_error("bitvector too large");
    SelectBitVec v;
    v.len_bits_ = len_bits;
    v.zero_count_ = zeros.size();
    std::vector<std::uint64_t> words(words_for(len_bits), ~std::uint64_t{0});
    for (std::uint32_t z : zeros) words[z / 64] &= ~(std::uint64_t{1} << (z % 64));
    std::vector<std::uint32_t> samples;
    samples.reserve((zeros.size() + 511) / 512);
    for (std::size_t i = 0; i < zeros.size(); i += 512) samples.push_back(zeros[i]);
    v.words_ = std::move(words);
    v.samples_ = std::move(samples);
    v.build_directories();
    return v;
}

SelectBitVec SelectBitVec::from_words(std::vector<std::uint64_t> words, std::uint64_t len_bits) {
    if (len_bits > kMaxBitvecLen) throw std::length_error("bitvector too large");
    KELVRA_CHECK(words.size() == words_for(len_bits), "bit vector words do not match its length");
    SelectBitVec v;
    // Word by word, as build_directories samples: a word holds fewer than
    // 512 zeros, so at most one sampled zero.
    std::vector<std::uint32_t> samples;
    std::uint64_t seen = 0;
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::uint64_t x = ~words[w];
        const auto here = static_cast<std::uint64_t>(std::popcount(x));
        const std::uint64_t sampled = (seen + 511) / 512 * 512;
        if (sampled < seen + here)
            samples.push_back(static_cast<std::uint32_t>(64 * w + select_in_word(x, static_cast<unsigned>(sampled - seen))));
        seen += here;
    }
    v.samples_ = std::move(samples);
    v.words_ = std::move(words);
    v.len_bits_ = len_bits;
    v.zero_count_ = seen;
    v.build_directories();
    return v;
}

std::expected<SelectBitVec, std::string> SelectBitVec::from_parts(HeldArray<std::uint64_t> words,
                                                                  std::uint64_t len_bits,
                                                                  HeldArray<std::uint32_t> samples,
                                                                  std::uint64_t zero_count) {
    using Fail = std::unexpected<std::string>;
    if (len_bits > kMaxBitvecLen) return Fail(support::format("bit vector length {} is too large", len_bits));
    if (words.size() != words_for(len_bits))
        return Fail(support::format("bit vector of {} bits has {} words", len_bits, words.size()));
    if (len_bits % 64 != 0 && !words.empty()) {
        const std::uint64_t tail = ~std::uint64_t{0} << (len_bits % 64);
        if ((words.back() & tail) != tail) return Fail(std::string("bit vector has a zero beyond its length"));
    }
    if (samples.size() != (zero_count + 511) / 512)
        return Fail(support::format("bit vector with {} zeros has {} select samples", zero_count, samples.size()));
    // The directories are built in one pass over the words, which counts
    // the zeros too; a stored sample (zero number 512 j) is then the
    // directories' entry for zero number 32 (16 j).
    SelectBitVec v;
    v.words_ = std::move(words);
    v.len_bits_ = len_bits;
    v.zero_count_ = zero_count;
    const std::uint64_t seen = v.build_directories();
    if (seen != zero_count) return Fail(support::format("bit vector holds {} zeros, not {}", seen, zero_count));
    static_assert(512 % kFineStep == 0);
    for (std::size_t j = 0; j < samples.size(); ++j) {
        if (samples[j] != v.fine_[j * (512 / kFineStep)])
            return Fail(support::format("select sample {} does not match the bit vector", j));
    }
    v.samples_ = std::move(samples);
    return v;
}

std::uint64_t SelectBitVec::build_directories() {
    SuccTables t = build_succ_tables(words_.span(), len_bits_);
    succ16_ = std::move(t.succ16);
    succ64_ = std::move(t.succ64);
    fine_.clear();
    // (A stored zero count is not known to be right yet: the bit count bounds it.)
    fine_.reserve(static_cast<std::size_t>(std::min(zero_count_, len_bits_) / kFineStep + 1));
    // Word by word: only a word that holds the next sampled zero is looked
    // into, and at most three of them fit in one word.
    std::uint64_t seen = 0;
    std::uint64_t next = 0;  // the number of the next zero to sample
    for (std::size_t w = 0; w < words_.size(); ++w) {
        std::uint64_t x = ~words_[w];
        if (64 * w + 64 > len_bits_) x &= (std::uint64_t{1} << (len_bits_ - 64 * w)) - 1;  // the last, partial word
        const auto here = static_cast<std::uint64_t>(std::popcount(x));
        for (; next < seen + here; next += kFineStep)
            fine_.push_back(static_cast<std::uint32_t>(64 * w + select_in_word(x, static_cast<unsigned>(next - seen))));
        seen += here;
    }
    if (fine_.empty()) fine_.push_back(0);
    return seen;
}

}  // namespace kelvra::runtime::ltj
