// The body of `count_walks`, for the translation units that instantiate it
// over a host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/engine/repetition_impl.hpp"
#include "runtime/engine/walk_counts.hpp"
#include "support/interrupt.hpp"

namespace kelvra::runtime::engine {

template <class H>
std::int64_t count_walks(H& host, const WalkCountShape& shape) {
    using K = syntax::PathPattern::Kind;
    const auto& g = host.store();
    const model::IdList live = g.nodes();
    if (live.empty() || shape.ub < shape.lb) return 0;
    const std::size_t size = std::size_t{live.back()} + 1;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
    const auto add = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };

    // Walk counts of the current and next level, dense by node id; only the
    // ids listed in `cur_ids` / `next_ids` are nonzero.
    std::vector<std::uint64_t> cur(size, 0);
    std::vector<std::uint64_t> next(size, 0);
    std::vector<std::uint32_t> cur_ids;
    std::vector<std::uint32_t> next_ids;
    // Per node: 0 not yet tested against the end descriptor, 1 passes, 2 fails.
    std::vector<std::uint8_t> end_ok(size, 0);
    std::vector<bool> seen_end;
    if (shape.distinct_ends) seen_end.assign(size, false);
    std::uint64_t total = 0;

    const auto take_level = [&](const std::vector<std::uint32_t>& ids, const std::vector<std::uint64_t>& counts) {
        for (const std::uint32_t v : ids) {
            if (end_ok[v] == 0) end_ok[v] = filter_node(g, v, shape.end) ? 1 : 2;
            if (end_ok[v] != 1) continue;
            if (!shape.distinct_ends) {
                total = add(total, counts[v]);
            } else if (!seen_end[v]) {
                seen_end[v] = true;
                ++total;
            }
        }
    };

    for (const std::uint32_t n : live) {
        if (!filter_node(g, n, shape.start)) continue;
        cur[n] = 1;
        cur_ids.push_back(n);
    }
    if (shape.lb == 0) take_level(cur_ids, cur);

    model::IdList scratch;
    for (std::size_t level = 1; level <= shape.ub && !cur_ids.empty(); ++level) {
        // A chain takes its own edge pattern at each level.
        const syntax::PathPattern& edge = shape.chain.empty() ? *shape.edge : *shape.chain[level - 1].edge;
        const K kind = edge.kind();
        const std::optional<syntax::Descriptor>& d = *edge.element_desc();
        const syntax::Descriptor* edge_desc = d ? &*d : nullptr;
        for (const std::uint32_t u : cur_ids) {
            support::poll_interrupt();
            const std::uint64_t walks = cur[u];
            const auto step = [&](std::uint32_t, std::uint32_t v) {
                // A live edge never has a deleted endpoint, so every id
                // reached is a live node's.
                KELVRA_CHECK(v < size, "a walk reached a node id above every live node's");
                if (next[v] == 0) next_ids.push_back(v);
                next[v] = add(next[v], walks);
            };
            if (kind == K::EdgeRight || kind == K::EdgeAnyDirection) {
                for_each_adjacent(host, u, EdgeDir::Right, false, edge_desc, scratch, step);
            }
            if (kind == K::EdgeLeft || kind == K::EdgeAnyDirection) {
                for_each_adjacent(host, u, EdgeDir::Left, false, edge_desc, scratch, step);
            }
            if (kind == K::EdgeUndirected || kind == K::EdgeAnyDirection) {
                for_each_adjacent(host, u, EdgeDir::Undirected, false, edge_desc, scratch, step);
            }
        }
        // An inner node of a chain outside its label ends the walks there.
        if (!shape.chain.empty() && shape.chain[level - 1].node != nullptr) {
            const syntax::Descriptor* inner = shape.chain[level - 1].node;
            std::size_t kept = 0;
            for (const std::uint32_t v : next_ids) {
                if (filter_node(g, v, inner)) {
                    next_ids[kept++] = v;
                } else {
                    next[v] = 0;
                }
            }
            next_ids.resize(kept);
        }
        if (level >= shape.lb) take_level(next_ids, next);
        for (const std::uint32_t u : cur_ids) cur[u] = 0;
        cur_ids.clear();
        cur.swap(next);
        cur_ids.swap(next_ids);
    }
    return static_cast<std::int64_t>(total);
}

}  // namespace kelvra::runtime::engine
