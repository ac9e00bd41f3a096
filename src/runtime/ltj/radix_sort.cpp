// The radix sort of the triple index's tuples, ordering them lexicographically
// on all their values, first value most significant; tuples equal on every
// value are interchangeable. Each column is sorted in as few passes of at most
// 16 bits as the column's largest value needs, and a pass in which every
// record falls in one bucket is skipped, so dense node and edge ids take two
// passes each and label ids one; a column the records already ascend on (edge
// ids in id order) takes none.
#include "runtime/ltj/edge_tuple.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace kelvra::runtime::ltj {

namespace {

// Below this many records the comparison sort is as fast.
constexpr std::size_t kRadixMinimum = 1024;

// Sorts `records` ascending; `column(record, c)` gives the c-th of the
// `Columns` values that the records compare on, most significant first.
// Records equal on every column must be interchangeable (the sort is stable,
// but the result is the same as that of any sort only then).
template <std::size_t Columns, class T, class Column>
void sort_on_columns(std::vector<T>& records, Column column) {
    const std::size_t n = records.size();
    if (n < kRadixMinimum || n > UINT32_MAX) {
        std::sort(records.begin(), records.end());
        return;
    }
    std::vector<T> scratch(n);
    std::vector<std::uint32_t> counts;
    T* from = records.data();
    T* to = scratch.data();
    for (std::size_t c = Columns; c-- > 0;) {
        // A column the records already ascend on needs no pass: a stable
        // sort on it would leave them as they are.
        std::uint32_t largest = column(from[0], c);
        bool ascending = true;
        for (std::size_t i = 1; i < n; ++i) {
            const std::uint32_t v = column(from[i], c);
            ascending = ascending && v >= column(from[i - 1], c);
            largest = std::max(largest, v);
        }
        if (ascending) continue;
        const int bits = std::bit_width(largest);
        const int passes = (bits + 15) / 16;
        if (passes == 0) continue;
        const int width = (bits + passes - 1) / passes;
        const std::uint32_t mask = (std::uint32_t{1} << width) - 1;
        counts.resize(std::size_t{1} << width);
        for (int p = 0; p < passes; ++p) {
            const int shift = p * width;
            std::fill(counts.begin(), counts.end(), 0u);
            for (std::size_t i = 0; i < n; ++i) ++counts[(column(from[i], c) >> shift) & mask];
            if (counts[(column(from[0], c) >> shift) & mask] == n) continue;
            std::uint32_t sum = 0;
            for (std::uint32_t& k : counts) {
                const std::uint32_t here = k;
                k = sum;
                sum += here;
            }
            for (std::size_t i = 0; i < n; ++i) to[counts[(column(from[i], c) >> shift) & mask]++] = from[i];
            std::swap(from, to);
        }
    }
    if (from != records.data()) records.swap(scratch);
}

}  // namespace

void radix_sort(std::vector<EdgeTuple>& tuples) {
    sort_on_columns<4>(tuples, [](const EdgeTuple& t, std::size_t c) { return t.v[c]; });
}

}  // namespace kelvra::runtime::ltj
