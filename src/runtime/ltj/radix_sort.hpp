// A least-significant-digit radix sort for the tuples of the triple index,
// ordering them lexicographically on all their values, as they compare.
// Each column is sorted
// in as few passes of at most 16 bits as the column's largest value needs,
// and a pass in which every record falls in one bucket is skipped, so dense
// node and edge ids take two passes each and label ids one; a column the
// records already ascend on (edge ids in id order) takes none.
#pragma once

#include <vector>

#include "runtime/ltj/edge_tuple.hpp"

namespace kelvra::runtime::ltj {

// Sorts `tuples` ascending on their four values, first value most
// significant. Tuples equal on every value are interchangeable, so the
// result is that of any sort.
void radix_sort(std::vector<EdgeTuple>& tuples);

}  // namespace kelvra::runtime::ltj
