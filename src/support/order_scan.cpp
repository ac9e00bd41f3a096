/*
 * Computes, for a list of unsigned 32-bit values, its largest value and how many values are not
 * above their predecessor, with one scalar and two vector implementations that must give the same
 * answers. Each level pairs a whole-list pass with a pass over one block of 65 values that returns
 * a 64-bit mask of the offending positions. available asks the processor at run time, kernels maps
 * a level to its pair, and best picks the widest available pair once and hands it out for every
 * later call. The vector whole-list passes run in pieces, folding their lane accumulators into
 * 64-bit totals after each piece, then finish the last few values one at a time.
 */
#include "support/order_scan.hpp"

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KELVRA_ORDER_SCAN_X86 1
#endif

namespace kelvra::support::order_scan {

namespace {

// Lists are taken in pieces of this many values, so that no 32-bit lane
// counter of the vector passes can overflow.
constexpr std::size_t kPiece = std::size_t{1} << 28;

// The maximum starts at v[0] and comparisons start at position 1, since v[0] has no predecessor;
// for [3, 3, 1, 5] the result is most 5, not_above 2.
OrderStats stats_scalar(const std::uint32_t* v, std::size_t n) noexcept {
    OrderStats s;
    if (n == 0) return s;
    std::uint32_t most = v[0];
    std::uint64_t not_above = 0;
    for (std::size_t i = 1; i < n; ++i) {
        most = std::max(most, v[i]);
        not_above += v[i] <= v[i - 1];
    }
    s.most = most;
    s.not_above = not_above;
    return s;
}

// Reads 65 values: bit k compares b[k + 1] with b[k], and m starts at 0, so the maximum covers
// b[1..64] and leaves b[0] out.
std::uint64_t block_scalar(const std::uint32_t* b, std::uint32_t& most) noexcept {
    std::uint64_t mask = 0;
    std::uint32_t m = 0;
    for (unsigned k = 0; k < 64; ++k) {
        mask |= static_cast<std::uint64_t>(b[k + 1] <= b[k]) << k;
        m = std::max(m, b[k + 1]);
    }
    most = m;
    return mask;
}

constexpr Kernels kScalar{&stats_scalar, &block_scalar};

#if defined(KELVRA_ORDER_SCAN_X86)

// Lanes of `cur` not above the matching lane of `prev`, as all-ones lanes
// (unsigned: max(cur, prev) == prev).
__attribute__((target("sse4.1"))) inline __m128i not_above_128(__m128i cur, __m128i prev) noexcept {
    return _mm_cmpeq_epi32(_mm_max_epu32(cur, prev), prev);
}

__attribute__((target("sse4.1"))) std::uint32_t lanes_max_128(__m128i m) noexcept {
    // Two shuffle-and-max steps, first swapping halves and then swapping neighbours, leave the
    // maximum in every lane, so lane 0 is read.
    m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epu32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(m));
}

__attribute__((target("sse4.1"))) std::uint64_t lanes_sum_128(__m128i c) noexcept {
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), c);
    return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

__attribute__((target("sse4.1"))) OrderStats stats_sse41(const std::uint32_t* v, std::size_t n) noexcept {
    if (n == 0) return {};
    std::uint32_t most = v[0];
    std::uint64_t not_above = 0;
    std::size_t i = 1;
    while (n - i >= 4) {
        // A piece takes whole groups of four, up to kPiece values: with n = 11 and i = 1, end is 1
        // + 8 = 9, so positions 1..8 go by vector and 9 and 10 go to the tail loop.
        const std::size_t end = i + std::min(kPiece, (n - i) / 4 * 4);
        // Seeding every lane with the maximum so far carries it across pieces and includes v[0].
        __m128i m = _mm_set1_epi32(static_cast<int>(most));
        __m128i count = _mm_setzero_si128();
        for (; i < end; i += 4) {
            const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
            // Loading from v + i - 1 lines each lane up with its predecessor, using one
            // overlapping unaligned load instead of a shuffle.
            const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i - 1));
            m = _mm_max_epu32(m, cur);
            // A true comparison lane is all ones, which is -1, so subtracting it adds 1 to that
            // lane's count.
            count = _mm_sub_epi32(count, not_above_128(cur, prev));
        }
        most = lanes_max_128(m);
        not_above += lanes_sum_128(count);
    }
    for (; i < n; ++i) {
        most = std::max(most, v[i]);
        not_above += v[i] <= v[i - 1];
    }
    return OrderStats{most, not_above};
}

__attribute__((target("sse4.1"))) std::uint64_t block_sse41(const std::uint32_t* b, std::uint32_t& most) noexcept {
    std::uint64_t mask = 0;
    __m128i m = _mm_setzero_si128();
    for (unsigned k = 0; k < 64; k += 4) {
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k + 1));
        const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        m = _mm_max_epu32(m, cur);
        // movemask takes the sign bit of each 32-bit lane, giving four bits, one per compared
        // position, placed at bits k to k + 3.
        const auto bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(not_above_128(cur, prev))));
        mask |= static_cast<std::uint64_t>(bits) << k;
    }
    most = lanes_max_128(m);
    return mask;
}

__attribute__((target("avx2"))) inline __m256i not_above_256(__m256i cur, __m256i prev) noexcept {
    return _mm256_cmpeq_epi32(_mm256_max_epu32(cur, prev), prev);
}

__attribute__((target("avx2"))) std::uint32_t lanes_max_256(__m256i m) noexcept {
    __m128i h = _mm_max_epu32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epu32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
    h = _mm_max_epu32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(h));
}

__attribute__((target("avx2"))) std::uint64_t lanes_sum_256(__m256i c) noexcept {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), c);
    std::uint64_t sum = 0;
    for (const std::uint32_t lane : lanes) sum += lane;
    return sum;
}

__attribute__((target("avx2"))) OrderStats stats_avx2(const std::uint32_t* v, std::size_t n) noexcept {
    if (n == 0) return {};
    std::uint32_t most = v[0];
    std::uint64_t not_above = 0;
    std::size_t i = 1;
    // Two vectors a step, with their own accumulators, so that the steps
    // do not wait on each other.
    while (n - i >= 16) {
        // The same piece rule as the SSE4.1 pass, here in groups of sixteen.
        const std::size_t end = i + std::min(kPiece, (n - i) / 16 * 16);
        __m256i m0 = _mm256_set1_epi32(static_cast<int>(most));
        __m256i m1 = m0;
        __m256i c0 = _mm256_setzero_si256();
        __m256i c1 = _mm256_setzero_si256();
        for (; i < end; i += 16) {
            const auto* p = reinterpret_cast<const __m256i*>(v + i);
            const auto* q = reinterpret_cast<const __m256i*>(v + i - 1);
            const __m256i cur0 = _mm256_loadu_si256(p);
            const __m256i cur1 = _mm256_loadu_si256(p + 1);
            const __m256i prev0 = _mm256_loadu_si256(q);
            // v + i + 7 is the predecessor of the second vector's first value at v + i + 8.
            const __m256i prev1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i + 7));
            m0 = _mm256_max_epu32(m0, cur0);
            m1 = _mm256_max_epu32(m1, cur1);
            c0 = _mm256_sub_epi32(c0, not_above_256(cur0, prev0));
            c1 = _mm256_sub_epi32(c1, not_above_256(cur1, prev1));
        }
        most = lanes_max_256(_mm256_max_epu32(m0, m1));
        not_above += lanes_sum_256(c0) + lanes_sum_256(c1);
    }
    for (; i < n; ++i) {
        most = std::max(most, v[i]);
        not_above += v[i] <= v[i - 1];
    }
    return OrderStats{most, not_above};
}

__attribute__((target("avx2"))) std::uint64_t block_avx2(const std::uint32_t* b, std::uint32_t& most) noexcept {
    std::uint64_t mask = 0;
    __m256i m = _mm256_setzero_si256();
    for (unsigned k = 0; k < 64; k += 8) {
        const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k + 1));
        const __m256i prev = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        m = _mm256_max_epu32(m, cur);
        // Eight sign bits come out per step, so eight steps fill the 64-bit mask.
        const auto bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(not_above_256(cur, prev))));
        mask |= static_cast<std::uint64_t>(bits) << k;
    }
    most = lanes_max_256(m);
    return mask;
}

constexpr Kernels kSse41{&stats_sse41, &block_sse41};
constexpr Kernels kAvx2{&stats_avx2, &block_avx2};

#endif

}  // namespace

bool available(Level level) noexcept {
    switch (level) {
        case Level::Scalar: return true;
#if defined(KELVRA_ORDER_SCAN_X86)
        // Checked against the running processor, not the build target, so one binary picks its
        // level where it runs.
        case Level::Sse41: return __builtin_cpu_supports("sse4.1");
        case Level::Avx2: return __builtin_cpu_supports("avx2");
#else
        case Level::Sse41:
        case Level::Avx2: return false;
#endif
    }
    // Reached only for a value outside the three named levels.
    return false;
}

const Kernels& kernels(Level level) noexcept {
#if defined(KELVRA_ORDER_SCAN_X86)
    // The level is not checked against available here; that check is the caller's part.
    if (level == Level::Avx2) return kAvx2;
    if (level == Level::Sse41) return kSse41;
#else
    (void)level;
#endif
    // Any other level, and every level off x86, gets the scalar passes.
    return kScalar;
}

const Kernels& best() noexcept {
    // A function-local static is initialised once even with concurrent first callers, so the
    // processor is queried a single time.
    static const Kernels& chosen = available(Level::Avx2)    ? kernels(Level::Avx2)
                                   : available(Level::Sse41) ? kernels(Level::Sse41)
                                                             : kernels(Level::Scalar);
    return chosen;
}

}  // namespace kelvra::support::order_scan
