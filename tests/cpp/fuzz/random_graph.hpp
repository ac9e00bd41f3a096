// Seeded random graphs for the fuzz tests, written as database files: nodes
// with one or two labels out of a few and some mixed-type properties, edges
// of a few labels, directed or not, with self-loops and parallel edges, so
// that the inferred graph type has many node and edge types.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../lazy_store/lazy_fixture.hpp"
#include "../common/rng.hpp"

namespace kelvra::testing::fuzz {

using kelvra::testing::Rng;

inline Value mixed_value(Rng& rng) {
    switch (rng.below(4)) {
        case 0: return Value(static_cast<std::int64_t>(rng.below(3)));
        case 1: return Value(1.5);
        case 2: return Value(rng.chance(50) ? "v" : "w");
        default: return Value(rng.chance(50));
    }
}

// Writes a graph of `nodes` nodes and `edges` edges at `path`.
inline void write_random_graph(std::uint32_t seed, std::uint32_t nodes, std::uint32_t edges,
                               const std::string& path) {
    Rng rng(seed);
    const std::vector<std::string> node_labels = {"A", "B", "C", "D"};
    const std::vector<std::string> edge_labels = {"R", "S", "T"};
    GraphBuilder g;
    for (std::uint32_t n = 0; n < nodes; ++n) {
        std::vector<std::string> labels{rng.pick(node_labels)};
        if (rng.chance(40)) labels.push_back(rng.pick(node_labels));
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(n))}};
        for (const char* key : {"x", "y", "z"})
            if (rng.chance(40)) props.insert_or_assign(key, mixed_value(rng));
        g.node("n" + std::to_string(n), LabelType::from_list(std::span<const std::string>(labels)), std::move(props));
    }
    for (std::uint32_t e = 0; e < edges; ++e) {
        const std::uint32_t s = rng.below(nodes);
        const std::uint32_t t = rng.chance(10) ? s : rng.below(nodes);
        PropertyMap props{{"k", Value(static_cast<std::int64_t>(100 + e))}};
        if (rng.chance(30)) props.insert_or_assign("w", mixed_value(rng));
        const std::vector<std::string> labels{rng.pick(edge_labels)};
        LabelType type = LabelType::from_list(std::span<const std::string>(labels));
        g.edge("e" + std::to_string(e), s, t, rng.chance(65), std::move(type), std::move(props));
    }
    g.write(path);
}

}  // namespace kelvra::testing::fuzz
