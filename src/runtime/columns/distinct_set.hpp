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
#include <string>
#include <vector>

#include "runtime/columns/column_kernels.hpp"
#include "runtime/group_key.hpp"
#include "support/hash_map.hpp"

namespace kelvra::runtime::columns {

class DistinctSet {
public:
    // Of the m rows sel[i] of `v` (group gid[i]; group 0 for every row when
    // gid is null), the positions i whose value is new to its group, into
    // keep; their count.
    std::size_t admit(const Vec& v, const std::uint32_t* sel, const std::uint32_t* gid, std::size_t m,
                      std::uint32_t* keep);
    // The same over node ids: ids[i] is row i's node.
    std::size_t admit_ids(const std::uint32_t* ids, const std::uint32_t* gid, std::size_t m, std::uint32_t* keep);

private:
    enum Tag : std::uint8_t { kEmpty = 0, kInt, kFloat, kBool, kStr, kNode };
    struct Slot {
        std::uint64_t bits = 0;
        std::uint32_t gid = 0;
        std::uint8_t tag = kEmpty;
    };
    // Whether (gid, tag, bits) is new, taking it.
    bool take(std::uint32_t gid, Tag tag, std::uint64_t bits);
    bool take_str(std::uint32_t gid, const std::string& text);
    // An integer of group `gid`: of group 0, in the bitmap when it covers
    // it.
    bool take_int(std::uint32_t gid, std::int64_t x);
    bool take_value(std::uint32_t gid, const model::Value& value);
    void grow();

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
    // Strings by their group's four bytes and their text; the ids of the
    // first dictionary met are kept in `slots_` too, so that a row of it
    // seen before is found without its text.
    support::HashSet<std::string> strings_;
    std::string scratch_;
    const std::vector<std::string>* dict_ = nullptr;
    // Values of other kinds, keyed by their group and value.
    GroupSet others_;
    std::vector<model::Value> key_;
    // Node ids of group 0 without groups.
    std::vector<std::uint64_t> bitmap_;
    // Integers of group 0 in [int_base_, int_base_ + 64 * size) are bits of
    // `int_bits_` (set up only for a run without groups), the rest in
    // `slots_`; the range only widens while no integer of group 0 is in
    // `slots_` (`hashed_ints_`).
    std::size_t admit_ints(const Vec& v, const std::uint32_t* sel, std::size_t m, std::uint32_t* keep);
    std::vector<std::uint64_t> int_bits_;
    std::uint64_t int_base_ = 0;
    std::size_t hashed_ints_ = 0;
};

}  // namespace kelvra::runtime::columns
