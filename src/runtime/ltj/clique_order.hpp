// Counting a clique once per set of nodes. When a counted pattern is a
// clique whose node variables are interchangeable (the same conditions on
// each, the same anonymous edge pattern between every two, nothing of a
// result read), its matches with pairwise different nodes come in groups of
// k! orderings of one node set, each of the same weight. The search then
// binds the clique's variables in ascending node order only and weighs each
// count by k!. A match with two variables on one node needs a self-loop; an
// index that holds one is left to the plain search.
#pragma once

#include <cstdint>

#include "runtime/ltj/decompose.hpp"
#include "runtime/ltj/ltj_algorithm.hpp"
#include "runtime/ltj/triple_index.hpp"
#include "runtime/ltj/veo.hpp"

namespace kelvra::runtime::ltj {

// Sets `setup.ascending_vars` and `setup.count_factor` when the counting
// search of `d` (set up in `setup`, its order `veo`) has that shape; leaves
// the setup as it is otherwise.
void order_clique(const Decomposition& d, const Veo& veo, const TripleIndex& index, const TripleIndex* anydir,
                  SearchSetup& setup);

// Whether some tuple of the index has the same source and target.
bool holds_self_loop(const TripleIndex& index);

}  // namespace kelvra::runtime::ltj
