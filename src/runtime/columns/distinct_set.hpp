// The values each group of a DISTINCT set function has taken so far
// (`DistinctSet`): of a batch of rows, those whose value is neither null nor
// already taken in its group pass on, in row order. Values compare as
// grouping compares them (group_key.hpp): an integer and a float are never
// the same, all NaNs are one value and -0.0 is 0.0. Integers, floats and
// booleans are kept as bits in an open-addressing table, strings by their
// text (rows of one dictionary looked up by id first), any other value
// through the general group set. Node ids of one group go in a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/columns/column_kernels.hpp"

namespace kelvra::runtime::columns {

class DistinctSet {
public:
    DistinctSet();
    ~DistinctSet();
    DistinctSet(DistinctSet&&) noexcept;
    DistinctSet& operator=(DistinctSet&&) noexcept;

    // Of the m rows sel[i] of `v` (group gid[i]; group 0 for every row when
    // gid is null), the positions i whose value is new to its group, into
    // keep; their count.
    std::size_t admit(const Vec& v, const std::uint32_t* sel, const std::uint32_t* gid, std::size_t m,
                      std::uint32_t* keep);
    // The same over node ids: ids[i] is row i's node.
    std::size_t admit_ids(const std::uint32_t* ids, const std::uint32_t* gid, std::size_t m, std::uint32_t* keep);
    // The rows from now on read other columns: the dictionary met first
    // (which may go away) is no longer looked up by id; the values taken
    // stay.
    void forget_dictionary();

private:
    // The table of bits, the strings, the other values and the bitmaps
    // (distinct_set.cpp).
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::runtime::columns
