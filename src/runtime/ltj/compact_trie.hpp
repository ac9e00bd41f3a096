// The compact form of a triple index body: six packed three-level tries and
// the edge ids of each distinct (source, label, target) triple.
//
// Only the surface the rest of the engine relies on stands here so far;
// `kCompactFormBuilt` stays false until the tries exist, and until then every
// build takes the array form.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/ltj/edge_tuple.hpp"

namespace kelvra::runtime::ltj {

inline constexpr bool kCompactFormBuilt = false;

class CompactTripleIndex {
public:
    // The compact form of a build's raw tuple list (source, label, target,
    // edge), duplicates included.
    static CompactTripleIndex from_raw(std::vector<EdgeTuple> tuples);

    // The number of tuples the index was built from.
    std::uint64_t raw_len = 0;
};

}  // namespace kelvra::runtime::ltj
