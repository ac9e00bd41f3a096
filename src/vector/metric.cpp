// Distance functions and norms of vector attributes.
//
// The sums run in a fixed blocked order: 32 partial sums over blocks of 32
// values, folded pairwise (lane i with lane i + 16, then i + 8, i + 4, i + 2,
// i + 1), then the 8-value blocks that remain, folded the same way and added,
// then the last values one by one. Every kernel variant below performs
// exactly these single-precision operations (multiplications and additions,
// never fused), so a distance is the same bit for bit whichever variant the
// processor runs, and vectors shorter than 8 values are summed in plain index
// order.
#include "vector/metric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvra::vector {

std::optional<Metric> metric_from_tag(std::uint8_t tag) noexcept {
    if (tag > 2) return std::nullopt;
    return static_cast<Metric>(tag);
}

namespace {

typedef float Lanes8 __attribute__((vector_size(32)));

// Vector values travel by reference only: the baseline variant has no
// 256-bit registers to pass them in.
[[gnu::always_inline]] inline float fold8(const Lanes8& v) noexcept {
    // Pairwise: lanes i and i + 4, then i and i + 2, then 0 and 1.
    const float a0 = v[0] + v[4], a1 = v[1] + v[5], a2 = v[2] + v[6], a3 = v[3] + v[7];
    const float b0 = a0 + a2, b1 = a1 + a3;
    return b0 + b1;
}

struct SquaredDiff {
    template <class Lanes>
    [[gnu::always_inline]] static void add(Lanes& sum, const float* a, const float* b) noexcept {
        Lanes x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        const Lanes d = x - y;
        sum += d * d;
    }
    static float one(float a, float b) noexcept {
        const float d = a - b;
        return d * d;
    }
};

struct Product {
    template <class Lanes>
    [[gnu::always_inline]] static void add(Lanes& sum, const float* a, const float* b) noexcept {
        Lanes x, y;
        std::memcpy(&x, a, sizeof x);
        std::memcpy(&y, b, sizeof y);
        sum += x * y;
    }
    static float one(float a, float b) noexcept { return a * b; }
};

// Cache lines the processor is asked to fetch while a sum runs (none when
// `lines` is 0): two per block of 32 values, the rest after the blocks, so
// that the requests for the next row a search reads go out spread over the
// current sum instead of all at once.
struct Fetch {
    const char* at = nullptr;
    std::size_t lines = 0;
};

struct FetchRun {
    Fetch fetch;
    std::size_t next = 0;

    [[gnu::always_inline]] void step() noexcept {
        if (next < fetch.lines) __builtin_prefetch(fetch.at + 64 * next);
        if (next + 1 < fetch.lines) __builtin_prefetch(fetch.at + 64 * (next + 1));
        next += 2;
    }
    [[gnu::always_inline]] void rest() noexcept {
        for (; next < fetch.lines; ++next) __builtin_prefetch(fetch.at + 64 * next);
    }
};

// The 8-value blocks after the 32-value ones (from `i`) and the last values,
// added to `sum`, the folded 32 partial sums.
template <class Op>
[[gnu::always_inline]] inline float finish_sum(const float* a, const float* b, std::size_t n, std::size_t i,
                                               float sum) noexcept {
    if (i + 8 <= n) {
        Lanes8 s = {};
        for (; i + 8 <= n; i += 8) Op::add(s, a + i, b + i);
        sum += fold8(s);
    }
    for (; i < n; ++i) sum += Op::one(a[i], b[i]);
    return sum;
}

template <class Op>
[[gnu::always_inline]] inline float blocked_sum(const float* a, const float* b, std::size_t n, Fetch to_fetch) noexcept {
    FetchRun fetch{to_fetch};
    std::size_t i = 0;
    float sum = 0.0f;
    if (n >= 32) {
        Lanes8 s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (; i + 32 <= n; i += 32) {
            fetch.step();
            Op::add(s0, a + i, b + i);
            Op::add(s1, a + i + 8, b + i + 8);
            Op::add(s2, a + i + 16, b + i + 16);
            Op::add(s3, a + i + 24, b + i + 24);
        }
        // Lane i with lane i + 16, then with i + 8: the first two steps of
        // the pairwise fold of the 32 partial sums.
        const Lanes8 folded = (s0 + s2) + (s1 + s3);
        sum = fold8(folded);
    }
    fetch.rest();
    return finish_sum<Op>(a, b, n, i, sum);
}

#if defined(__x86_64__) && defined(__GNUC__)
typedef float Lanes16 __attribute__((vector_size(64)));

// blocked_sum with the 32 partial sums in two 16-lane registers: `lo` holds
// the sums of blocked_sum's s0 and s1, `hi` those of s2 and s3, so the same
// additions happen in the same order.
template <class Op>
[[gnu::always_inline]] inline float blocked_sum_wide(const float* a, const float* b, std::size_t n,
                                                     Fetch to_fetch) noexcept {
    FetchRun fetch{to_fetch};
    std::size_t i = 0;
    float sum = 0.0f;
    if (n >= 32) {
        Lanes16 lo = {}, hi = {};
        for (; i + 32 <= n; i += 32) {
            fetch.step();
            Op::add(lo, a + i, b + i);
            Op::add(hi, a + i + 16, b + i + 16);
        }
        const Lanes16 pairs = lo + hi;  // s0 + s2, then s1 + s3
        Lanes8 first, second;
        std::memcpy(&first, &pairs, sizeof first);
        std::memcpy(&second, reinterpret_cast<const char*>(&pairs) + sizeof first, sizeof second);
        const Lanes8 folded = first + second;
        sum = fold8(folded);
    }
    fetch.rest();
    return finish_sum<Op>(a, b, n, i, sum);
}
#endif

float squared_diff_base(const float* a, const float* b, std::size_t n, Fetch fetch) noexcept {
    return blocked_sum<SquaredDiff>(a, b, n, fetch);
}
float dot_base(const float* a, const float* b, std::size_t n, Fetch fetch) noexcept {
    return blocked_sum<Product>(a, b, n, fetch);
}

using Kernel = float (*)(const float*, const float*, std::size_t, Fetch) noexcept;

#if defined(__x86_64__) && defined(__GNUC__)
#define KELVRA_X86_DISPATCH 1
// The same operations on 256-bit (or 512-bit) registers; no FMA, so the
// results match the baseline variant exactly.
[[gnu::target("avx2")]] float squared_diff_avx2(const float* a, const float* b, std::size_t n, Fetch fetch) noexcept {
    return blocked_sum<SquaredDiff>(a, b, n, fetch);
}
[[gnu::target("avx2")]] float dot_avx2(const float* a, const float* b, std::size_t n, Fetch fetch) noexcept {
    return blocked_sum<Product>(a, b, n, fetch);
}
[[gnu::target("avx512f")]] float squared_diff_avx512(const float* a, const float* b, std::size_t n,
                                                     Fetch fetch) noexcept {
    return blocked_sum_wide<SquaredDiff>(a, b, n, fetch);
}
[[gnu::target("avx512f")]] float dot_avx512(const float* a, const float* b, std::size_t n, Fetch fetch) noexcept {
    return blocked_sum_wide<Product>(a, b, n, fetch);
}
#endif

struct Kernels {
    Kernel squared_diff = squared_diff_base;
    Kernel dot = dot_base;
};

Kernels choose_kernels() noexcept {
    Kernels k;
#ifdef KELVRA_X86_DISPATCH
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        k.squared_diff = squared_diff_avx2;
        k.dot = dot_avx2;
    }
    if (__builtin_cpu_supports("avx512f")) {
        k.squared_diff = squared_diff_avx512;
        k.dot = dot_avx512;
    }
#endif
    return k;
}

const Kernels kKernels = choose_kernels();

}  // namespace

namespace {

float distance_fetching(Metric metric, std::span<const float> query, std::span<const float> row, float query_norm,
                        float row_norm, Fetch fetch) noexcept {
    const std::size_t n = std::min(query.size(), row.size());
    switch (metric) {
        case Metric::SquaredEuclidean: return kKernels.squared_diff(query.data(), row.data(), n, fetch);
        case Metric::Cosine: {
            const float d = kKernels.dot(query.data(), row.data(), n, fetch);
            if (query_norm == 0.0f || row_norm == 0.0f) return 1.0f;
            return 1.0f - d / (query_norm * row_norm);
        }
        case Metric::NegativeDot: return -kKernels.dot(query.data(), row.data(), n, fetch);
    }
    return 0.0f;
}

}  // namespace

float squared_l2(std::span<const float> a, std::span<const float> b) noexcept {
    return kKernels.squared_diff(a.data(), b.data(), std::min(a.size(), b.size()), Fetch{});
}

float dot(std::span<const float> a, std::span<const float> b) noexcept {
    return kKernels.dot(a.data(), b.data(), std::min(a.size(), b.size()), Fetch{});
}

float dist(Metric metric, std::span<const float> query, std::span<const float> row, float query_norm,
           float row_norm) noexcept {
    return distance_fetching(metric, query, row, query_norm, row_norm, Fetch{});
}

float dist_fetching(Metric metric, std::span<const float> query, std::span<const float> row, float query_norm,
                    float row_norm, std::span<const float> fetch) noexcept {
    const std::size_t lines = (fetch.size() * sizeof(float) + 63) / 64;
    return distance_fetching(metric, query, row, query_norm, row_norm,
                             Fetch{reinterpret_cast<const char*>(fetch.data()), lines});
}

float norm(std::span<const float> values) noexcept { return std::sqrt(dot(values, values)); }

}  // namespace kelvra::vector
