// The parts of a compact trie: arrays owned or read in place from a mapped file
// (HeldArray), 32-bit values packed at one bit width (IntSeq), and the bit
// vector of group boundaries with select and successor tables (SelectBitVec).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvra::runtime::ltj {
// A read-only array of a triple index body, owned (built in memory) or read in
// place from a mapped file that a shared holder keeps mapped while any array
// over it lives; a copy of a mapped array shares the mapping.
template <class T>
class HeldArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    HeldArray() = default;
    HeldArray(std::vector<T> owned) noexcept : owned_(std::move(owned)), view_(owned_) {}  // NOLINT: implicit
    // The elements `mapped`, which `holder` keeps valid.
    HeldArray(std::span<const T> mapped, std::shared_ptr<const void> holder) noexcept
        : view_(mapped), holder_(std::move(holder)) {}
    HeldArray(const HeldArray& other);
    HeldArray(HeldArray&& other) noexcept;
    HeldArray& operator=(HeldArray&& other) noexcept;
    HeldArray& operator=(const HeldArray& other);
    ~HeldArray() = default;

    const T* data() const noexcept { return view_.data(); }
    std::size_t size() const noexcept { return view_.size(); }
    bool empty() const noexcept { return view_.empty(); }
    const T& operator[](std::size_t i) const noexcept { return view_[i]; }
    const T& front() const noexcept { return view_.front(); }
    const T& back() const noexcept { return view_.back(); }
    const T* begin() const noexcept { return view_.data(); }
    const T* end() const noexcept { return view_.data() + view_.size(); }
    std::span<const T> span() const noexcept { return view_; }
    operator std::span<const T>() const noexcept { return view_; }  // NOLINT: implicit
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }  // NOLINT: implicit (a copy)
    // Whether the elements are read in place from a mapped file.
    bool mapped() const noexcept { return holder_ != nullptr; }

    friend bool operator==(const HeldArray& a, const HeldArray& b) noexcept { return std::ranges::equal(a, b); }
    friend bool operator==(const HeldArray& a, const std::vector<T>& b) noexcept { return std::ranges::equal(a, b); }

private:
    std::vector<T> owned_;
    std::span<const T> view_;
    std::shared_ptr<const void> holder_;
};

extern template class HeldArray<std::uint32_t>;
extern template class HeldArray<std::uint64_t>;

// Unsigned 32-bit values packed at one fixed bit width into 64-bit words.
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

inline constexpr std::uint64_t kMaxBitvecLen = 4294967294;

// Nanoseconds spent building successor tables since the process started.
std::uint64_t succ_table_nanos() noexcept;

// [b * 8 + j]: the position of the set bit of byte b with j set bits below it.
extern const std::array<std::uint8_t, 256 * 8> kSelectInByte;

// Zeros mark the group boundaries; a sampled select over the zeros and successor
// tables find the next zero without scanning (invariants in select_bitvec.cpp).
class SelectBitVec {
public:
    SelectBitVec() = default;
    // The vector of `len_bits` bits with zeros at the ascending positions
    // `zeros`. Throws std::length_error("bitvector too large") past kMaxBitvecLen.
    static SelectBitVec from_zero_positions(std::uint64_t len_bits, std::span<const std::uint32_t> zeros);
    // Takes the words of a vector built in memory (which keep the invariants)
    // and derives the rest; throws as from_zero_positions.
    static SelectBitVec from_words(std::vector<std::uint64_t> words, std::uint64_t len_bits);
    // Takes stored words and samples (owned or mapped) once they keep every
    // invariant; else the first invariant they break.
    static std::expected<SelectBitVec, std::string> from_parts(HeldArray<std::uint64_t> words, std::uint64_t len_bits,
                                                               HeldArray<std::uint32_t> samples,
                                                               std::uint64_t zero_count);

    // The position of the k-th zero, k counted from 1; 1 <= k <= zero_count().
    std::uint32_t select0(std::uint64_t k) const noexcept {
        // From the in-memory sample below; a run of words without a zero is
        // crossed in one step, so the scan meets at most kFineStep words.
        const std::uint32_t s = fine_[(k - 1) / kFineStep];
        std::uint32_t r = static_cast<std::uint32_t>((k - 1) % kFineStep);
        if (r == 0) return s;
        const std::uint64_t start = std::uint64_t{s} + 1;
        std::size_t w = static_cast<std::size_t>(start / 64);
        std::uint64_t x = ~words_[w] & (~std::uint64_t{0} << (start % 64));
        for (auto c = static_cast<std::uint32_t>(std::popcount(x)); c < r; c = static_cast<std::uint32_t>(std::popcount(x))) {
            r -= c;
            x = ~words_[++w];
            if (x == 0) {
                // The first zero after word w; the k-th zero exists, so it does too.
                const std::uint64_t z = next_zero_after(64 * w + 63);
                w = static_cast<std::size_t>(z / 64);
                x = ~words_[w] & (~std::uint64_t{0} << (z % 64));
            }
        }
        return static_cast<std::uint32_t>(64 * w + select_in_word(x, r - 1));
    }

    // The position of the set bit of `x` with `k` set bits below it (k below
    // popcount(x)): per-byte prefix counts find the byte, a table the bit.
    static unsigned select_in_word(std::uint64_t x, unsigned k) noexcept {
        constexpr std::uint64_t kOnes = 0x0101010101010101;
        std::uint64_t c = x - ((x >> 1) & 0x5555555555555555);
        c = (c & 0x3333333333333333) + ((c >> 2) & 0x3333333333333333);
        // Byte i of `prefix`: the set bits in bytes 0..i (at most 64).
        const std::uint64_t prefix = (((c + (c >> 4)) & 0x0F0F0F0F0F0F0F0F) * kOnes);
        // A byte's top bit survives where its prefix is at most k; the
        // number of such bytes is the target byte's index.
        const std::uint64_t at_most = ((k * kOnes | 0x8080808080808080) - prefix) & 0x8080808080808080;
        const auto byte = static_cast<unsigned>(std::popcount(at_most));
        const unsigned below = byte == 0 ? 0 : static_cast<unsigned>((prefix >> (8 * byte - 8)) & 0xFF);
        return 8 * byte + kSelectInByte[((x >> (8 * byte)) & 0xFF) * 8 + (k - below)];
    }

    // The first zero strictly after p, or len_bits() when there is none.
    std::uint32_t next_zero_after(std::uint64_t p) const noexcept {
        const std::uint64_t e = p + 1;
        if (e >= len_bits_) return static_cast<std::uint32_t>(len_bits_);
        const std::size_t w = static_cast<std::size_t>(e / 64);
        const std::uint64_t x = ~words_[w] & (~std::uint64_t{0} << (e % 64));
        if (x != 0) return static_cast<std::uint32_t>(64 * w + static_cast<std::uint64_t>(std::countr_zero(x)));
        if (w + 1 == words_.size()) return static_cast<std::uint32_t>(len_bits_);
        const std::uint16_t g = succ16_[w];
        if (g <= 4095) return static_cast<std::uint32_t>(64 * w + 63 + g);
        return static_cast<std::uint32_t>(succ64_[static_cast<std::size_t>(e / 4096)]);
    }

    // Bit i (i < len_bits()).
    bool bit(std::uint64_t i) const noexcept { return (words_[static_cast<std::size_t>(i / 64)] >> (i % 64)) & 1; }

    std::uint64_t len_bits() const noexcept { return len_bits_; }
    std::uint64_t zero_count() const noexcept { return zero_count_; }
    const HeldArray<std::uint64_t>& words() const noexcept { return words_; }
    const HeldArray<std::uint32_t>& samples() const noexcept { return samples_; }
    const std::vector<std::uint16_t>& succ16() const noexcept { return succ16_; }
    const std::vector<std::uint64_t>& succ64() const noexcept { return succ64_; }

private:
    static constexpr std::uint64_t kFineStep = 32;  // zeros between two in-memory samples
    // Rebuilds `fine_` and the successor tables; gives the number of zeros.
    std::uint64_t build_directories();

    HeldArray<std::uint64_t> words_;
    std::uint64_t len_bits_ = 0;
    std::vector<std::uint32_t> fine_{0};  // every kFineStep-th zero; not stored
    std::uint64_t zero_count_ = 0;
    HeldArray<std::uint32_t> samples_;
    std::vector<std::uint16_t> succ16_{0};
    std::vector<std::uint64_t> succ64_{0};
};
}  // namespace kelvra::runtime::ltj
