// The depth of a path pattern tree, counted without recursion, for tests that
// bound how deep rewrites make a tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "optimizer/pattern_children.hpp"
#include "syntax/path_pattern.hpp"

namespace kelvra::testing {

inline std::size_t pattern_depth(const syntax::PathPattern& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const syntax::PathPattern*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty()) {
        auto [p, d] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, d);
        if (auto [left, right] = optimizer::sides(*p); left) {
            pending.emplace_back(left, d + 1);
            pending.emplace_back(right, d + 1);
        } else if (const syntax::PathPattern* inner = optimizer::only_child(*p)) {
            pending.emplace_back(inner, d + 1);
        }
    }
    return deepest;
}

}  // namespace kelvra::testing
