// NearestSpec: a NEAREST clause resolved for execution (the clause of one query,
// its vector and its k), owned by the strategy that runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::runtime::vsearch {

struct NearestSpec {
    std::string var;                     // the NEAREST node variable
    std::string attr;                    // the vector attribute
    std::optional<std::string> dist_var; // receives the distance
    std::vector<float> query;            // the query vector; empty when anchored
    std::optional<std::string> anchor;   // the anchor variable of an anchored search
    std::uint32_t k = 0;
    bool rows = false;                   // ROWS: k rows instead of k distinct nodes
};

}  // namespace kelvra::runtime::vsearch
