// A least-significant-digit radix sort for the tuples of the triple index.
#pragma once

#include <vector>

#include "runtime/ltj/edge_tuple.hpp"

namespace kelvra::runtime::ltj {

// Sorts `tuples` ascending as they compare (the result is that of any sort).
void radix_sort(std::vector<EdgeTuple>& tuples);

}  // namespace kelvra::runtime::ltj
